// The threads of the calling process, read from /proc/self/task.
#ifndef WARDKEEP_TESTS_SUPPORT_THREADS_H
#define WARDKEEP_TESTS_SUPPORT_THREADS_H

#include <sys/types.h>

#include <chrono>
#include <vector>

#include "Patience.h"

namespace wktest {

// Threads of this process, or -1 if /proc/self/task cannot be read.
int threadCount();
// The ids of this process's threads, ascending; none if /proc/self/task cannot
// be read.
std::vector<pid_t> threadIds();
// Creates and joins one thread, so that what a runtime starts along with a
// process's first thread (ThreadSanitizer's background thread) is part of
// thread counts taken afterwards.
void warmThreads();
// Waits until threadCount() is at most `count`; false on time-out.
bool waitForThreadCountWithin(int count, std::chrono::milliseconds timeout);
// The same, waiting up to the tests' patience. Thread ends cannot be waited
// for on a descriptor, so this polls.
inline bool waitForThreadCount(int count, std::chrono::milliseconds timeout = kPatience) {
    return waitForThreadCountWithin(count, timeout);
}

}  // namespace wktest

#endif  // WARDKEEP_TESTS_SUPPORT_THREADS_H
