// Shared pieces of the killer tests: waiting on descriptors,
// counting threads, children that report the signals they receive.
#ifndef WARDKEEP_TESTS_KILLER_KILLERSUPPORT_H
#define WARDKEEP_TESTS_KILLER_KILLERSUPPORT_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "Fds.h"
#include "Threads.h"

namespace wktest {

// Generous bound for anything that should happen within a few seconds.
constexpr std::chrono::milliseconds kPatience{20000};

// Waits until `fd` is readable (data or end of file). False on time-out.
inline bool waitReadable(int fd, std::chrono::milliseconds timeout = kPatience) {
    return wktest::waitReadableFor(fd, timeout);
}
// Reads one line ("...\n") from `fd`, waiting at most `timeout` in all;
// "" on end of file or time-out.
inline std::string readLine(int fd, std::chrono::milliseconds timeout = kPatience) {
    return wktest::readLineWithin(fd, timeout);
}

// Creates and joins one thread, so that what a runtime starts along with a
// process's first thread (ThreadSanitizer's background thread) is part of
// thread counts taken afterwards.
void warmThreads();

// Waits until threadCount() is at most `count`; false on time-out. Thread
// ends cannot be waited for on a descriptor, so this polls.
inline bool waitForThreadCount(int count, std::chrono::milliseconds timeout = kPatience) {
    return wktest::waitForThreadCountWithin(count, timeout);
}

// Waits until this process has exactly the descriptors `fds` open (a Killer
// between two expiries has no thread, only its descriptors); false on
// time-out.
bool waitForOpenFds(const std::vector<int>& fds, std::chrono::milliseconds timeout = kPatience);

// A pipe; both ends close-on-exec, closed by the destructor unless taken.
struct Pipe {
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int take(int* end);  // hands the descriptor over and forgets it
    int readFd = -1;
    int writeFd = -1;
};

// A helper child of the test binary, started with posix_spawn. With
// `reportFd` != -1, that descriptor becomes the child's descriptor 3.
pid_t spawnHelper(const std::string& name, const std::vector<std::string>& args, int reportFd = -1);

// The exit status (0-255, 128 + signal) of a reaped child, or -1.
int exitStatusOf(int waitStatus);

// The record the caller of a Wardkeeper reads: the first record in the pipe.
int readRecord(int fd);

// For death tests, which run in a fresh process: every message that reaches
// liblog is printed to stderr as "LOGGED prio=P text=T".
void logToStderr();

}  // namespace wktest

#endif  // WARDKEEP_TESTS_KILLER_KILLERSUPPORT_H
