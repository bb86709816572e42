// The threads of the calling process, read from /proc/self/task.
#ifndef WARDKEEP_TESTS_SUPPORT_THREADS_H
#define WARDKEEP_TESTS_SUPPORT_THREADS_H

#include <chrono>

namespace wktest {

// Threads of this process, or -1 if /proc/self/task cannot be read.
int threadCount();
// Waits until threadCount() is at most `count`; false on time-out.
bool waitForThreadCountWithin(int count, std::chrono::milliseconds timeout);

}  // namespace wktest

#endif  // WARDKEEP_TESTS_SUPPORT_THREADS_H
