#include "Reliability.h"

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Fds.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define WKREL_LSAN 1
#endif

namespace wkrel {
namespace {}  // namespace

std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> children;
    const pid_t self = getpid();
    DIR* dir = opendir("/proc");
    if (dir == nullptr) {
        return children;
    }
    while (struct dirent* entry = readdir(dir)) {
        // Process directories have numeric names without a leading zero; entries such as "self" or
        // "net" are skipped.
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') {
            continue;
        }
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        // A process can end between the directory read and this one, so an unreadable entry is
        // passed over.
        if (!std::getline(stat, line)) {
            continue;
        }
        // "pid (comm) state ppid ...": the name may hold spaces and brackets.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        // For "42 (a) b) S 7" the last bracket is the one before " S 7", so the state is S and the
        // parent 7.
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        if (parent == self) {
            children.push_back(static_cast<pid_t>(atol(entry->d_name)));
        }
    }
    closedir(dir);
    return children;
}

bool noLeaks() {
#ifdef WKREL_LSAN
    return __lsan_do_recoverable_leak_check() == 0;
#else
    return true;
#endif
}

bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

bool underThreadSanitizer() {
#if defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

Baseline::Baseline() : mFds(wktest::openFds()), mThreads(threadCount()) {}

void Baseline::expectBack() const {
    // A Killer's or Reaper's thread, and the descriptors it closes as it
    // ends, go a moment after its work is seen done, and a child may be dead
    // but not yet reaped: wait for all three.
    wktest::waitUntil([&] {
        return threadCount() <= mThreads && wktest::openFds() == mFds &&
               childrenOfThisProcess().empty();
    });
    EXPECT_LE(threadCount(), mThreads);
    EXPECT_EQ(wktest::openFds(), mFds);
    EXPECT_EQ(childrenOfThisProcess(), std::vector<pid_t>());
    EXPECT_TRUE(noLeaks());
}

}  // namespace wkrel
