// Shared pieces of the killer tests: waiting on descriptors,
// counting threads, children that report the signals they receive.
#ifndef WARDKEEP_TESTS_KILLER_KILLERSUPPORT_H
#define WARDKEEP_TESTS_KILLER_KILLERSUPPORT_H

#include <gtest/gtest.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "Fds.h"
#include "Helpers.h"
#include "LogLines.h"
#include "Patience.h"
#include "Pipe.h"
#include "Stderr.h"
#include "Threads.h"

namespace wktest {

// The wait of a kill step in a test that reads what the child made of the
// signal: the child must be able to act on it (report it, or die of it)
// before the next step's signal (or the teardown's SIGKILL) arrives, however
// loaded the host; two signals pending at once are even reported in reverse.
// Steps that only the log is read for stay short.
constexpr timespec kCatchStep = {1, 0};

// Waits until this process has exactly the descriptors `fds` open, and those
// of `alsoOpen` that are not -1 (a Killer or Reaper closes its own as its
// thread ends, a moment after its work is seen done). A failure after
// `timeout` names what was open against what was expected.
::testing::AssertionResult waitForOpenFds(std::vector<int> fds,
                                          std::initializer_list<int> alsoOpen = {},
                                          std::chrono::milliseconds timeout = kPatience);

// A helper child of the test binary, started with posix_spawn. With
// `reportFd` != -1, that descriptor becomes the child's descriptor 3.
pid_t spawnHelper(const std::string& name, const std::vector<std::string>& args, int reportFd = -1);

// The signals of the kill profiles acted on for `pid`, in the order of the
// INFO lines among `texts`: "SIGNAL); profile=NAME".
std::vector<std::string> profileSignals(const std::vector<std::string>& texts, pid_t pid);
// The line of a Killer that learns from the Reaper that `pid` is reaped.
std::string reapedNotice(pid_t pid);

// The line of a kill step's signal `signal` to process group `group`, in
// profile `profile`.
std::string groupLine(pid_t group, int signal, const char* profile);

// Waits (with the tests' patience) for process `pid`, whose pidfd is `pidFd`,
// to end, and reaps it, setting *reaped; its exit status, or -1 if it does not
// end.
int reapWhenEnded(pid_t pid, int pidFd, bool* reaped);

// The record the caller of a Wardkeeper reads: the first record in the pipe.
int readRecord(int fd);

}  // namespace wktest

#endif  // WARDKEEP_TESTS_KILLER_KILLERSUPPORT_H
