#include "Threads.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

namespace wktest {

int threadCount() {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (struct dirent* entry = readdir(dir)) {
        // Skips "." and ".."; the other names are thread ids.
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
    // readdir promises no order; sorting lets two snapshots be compared directly.
    std::sort(ids.begin(), ids.end());
    return ids;
}

void warmThreads() {
    pid_t warm = 0;
    std::thread([&warm] { warm = static_cast<pid_t>(syscall(SYS_gettid)); }).join();
    // join() returns once the thread's id is cleared, which can come before
    // the thread leaves /proc/self/task (often under qemu-user, which clears
    // it itself): a count taken then would hold it.
    const std::string task = "/proc/self/task/" + std::to_string(warm);
    waitUntil([&task] { return access(task.c_str(), F_OK) != 0; }, kPatience);
}

bool waitForThreadCountWithin(int count, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return threadCount() <= count; }, timeout);
}

}  // namespace wktest
