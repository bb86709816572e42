#include "Threads.h"

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <thread>

namespace wktest {

int threadCount() {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

std::vector<pid_t> threadIds() {
    std::vector<pid_t> ids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return ids;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ids.push_back(static_cast<pid_t>(atoi(entry->d_name)));
        }
    }
    closedir(dir);
    std::sort(ids.begin(), ids.end());
    return ids;
}

void warmThreads() {
    std::thread([] {}).join();
}

bool waitForThreadCountWithin(int count, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return threadCount() <= count; }, timeout);
}

}  // namespace wktest
