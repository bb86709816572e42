// A host that refuses clone()'s optional flags (a seccomp profile answering
// EPERM or ENOSYS, a user-mode emulator EINVAL) gets its launch without them:
// the pidfd is opened after the clone, the kill lands, and the process's
// later launches leave the flags out at once. Each case runs in a process of
// its own, which keeps what the launch learnt.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Faults.h"
#include "Fds.h"
#include "Helpers.h"
#include "LaunchSupport.h"
#include "LibraryTest.h"
#include "SyscallFilter.h"
#include "Threads.h"
#include "Wardkeeper.h"
#include "WardkeeperTestPeer.h"

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

using namespace NsWardkeeper;
using Peer = NsWardkeeper::WardkeeperTestPeer;
using ::testing::Contains;

namespace {

constexpr int kOptionalFlags = CLONE_PIDFD | CLONE_FILES;

struct RefusalCase {
    const char* name;
    int error;
    unsigned int refusedFlag;  // clone() carrying it (and not CLONE_THREAD) fails
    const char* expected;      // the report of launchKillAndLaunchAgain()
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

bool optionalFlagsAsked() {
    return (wktest::lastCloneFlags() & kOptionalFlags) != 0;
}

// One launch: how many clone() calls it made, and whether the last of them
// asked for the optional flags.
std::string launchLine(Wardkeeper& keeper, const char* file, char* const* argv) {
    const int clonesBefore = wktest::callCount("clone");
    const int fd = keeper.createChild(file, argv, nullptr, nullptr);
    return "clones=" + std::to_string(wktest::callCount("clone") - clonesBefore) +
           " optional=" + std::to_string(optionalFlagsAsked()) +
           (fd == -1                         ? " failed"
            : Peer::childPidFd(keeper) != -1 ? " pidfd"
                                             : " no-pidfd");
}

// Under the filter: a launch of a program that only a signal ends, and its
// kill; then a second launch. Then one from an unfiltered thread, and what
// is left once everything has ended.
std::string launchKillAndLaunchAgain(const wktest::SyscallFault& fault) {
    wktest::warmThreads();
    const int threadsBefore = wktest::threadCount();
    const std::vector<int> fdsBefore = wktest::openFds();
    std::string report;
    wktest::filteredThread({fault}, [&] {
        {
            Wardkeeper keeper;
            wktest::HelperCommand sleeper("sleep", {"60000"});
            report += "launch: " + launchLine(keeper, sleeper.file(), sleeper.argv());
            if (Peer::userFromReaperFd(keeper) != -1) {
                const KILL_PROFILE_T term[] = {{"TERM", SIGTERM, {60, 0}}, {nullptr, 0, {0, 0}}};
                keeper.killChild(term);
                report += " killed=" + std::to_string(keeper.waitChildExitStatus());
            }
        }
        Wardkeeper again;
        // Not the test binary: the filter stays with the program, and a
        // sanitizer's runtime clones with CLONE_FILES when the program ends.
        char sh[] = "sh", c[] = "-c", exit7[] = "exit 7";
        char* const shellArgv[] = {sh, c, exit7, nullptr};
        report += "\nagain: " + launchLine(again, "/bin/sh", shellArgv);
        if (Peer::userFromReaperFd(again) != -1) {
            report += " status=" + std::to_string(again.waitChildExitStatus());
        }
    });
    {
        Wardkeeper unfiltered;
        wktest::HelperCommand exit0("exit", {"0"});
        report += "\nunfiltered: " + launchLine(unfiltered, exit0.file(), exit0.argv());
        report += " status=" + std::to_string(unfiltered.waitChildExitStatus());
    }
    const bool threadsEnded = wktest::waitForThreadCount(threadsBefore);
    int waitStatus;
    const bool noZombie = waitpid(-1, &waitStatus, WNOHANG) == -1 && errno == ECHILD;
    report += std::string("\nthreads ended=") + (threadsEnded ? "yes" : "no") +
              " fds as before=" + (wktest::openFds() == fdsBefore ? "yes" : "no") +
              " zombie=" + (noZombie ? "none" : "left");
    return report;
}

class RefusedCloneFlagsTest : public wktest::LibraryTest,
                              public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedCloneFlagsTest, LaunchAndKillGoOnWithoutTheRefusedFlags) {
    ASSERT_TRUE(wktest::syscallFiltersWork());
    const RefusalCase& c = GetParam();
    const wktest::SyscallFault fault = {__NR_clone, c.error, 0, 0, c.refusedFlag, CLONE_THREAD};
    const wktest::ProcessOutcome outcome = wktest::runInProcess([&] {
        wktest::clearFaults();
        const std::string report = launchKillAndLaunchAgain(fault);
        fputs(report.c_str(), stdout);
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(outcome.waitStatus) && WEXITSTATUS(outcome.waitStatus) == 0);
    EXPECT_EQ(outcome.output, c.expected);
    if (c.error == EAGAIN) {
        EXPECT_THAT(mLog.childTexts(), Contains("fork() failed; errno=11"));
    }
}

constexpr char kGoesOnWithoutThem[] =
    "launch: clones=2 optional=0 pidfd killed=143\n"
    "again: clones=1 optional=0 pidfd status=7\n"
    "unfiltered: clones=1 optional=0 pidfd status=0\n"
    "threads ended=yes fds as before=yes zombie=none";

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedCloneFlagsTest,
    ::testing::Values(RefusalCase{"PidfdFlagEperm", EPERM, CLONE_PIDFD, kGoesOnWithoutThem},
                      RefusalCase{"PidfdFlagEnosys", ENOSYS, CLONE_PIDFD, kGoesOnWithoutThem},
                      RefusalCase{"PidfdFlagEinval", EINVAL, CLONE_PIDFD, kGoesOnWithoutThem},
                      RefusalCase{"FilesFlagEperm", EPERM, CLONE_FILES, kGoesOnWithoutThem},
                      RefusalCase{"FilesFlagEnosys", ENOSYS, CLONE_FILES, kGoesOnWithoutThem},
                      // Not about the flags: no retry, and nothing kept for later launches.
                      RefusalCase{"NoProcessesLeft", EAGAIN, CLONE_PIDFD,
                                  "launch: clones=1 optional=1 failed\n"
                                  "again: clones=1 optional=1 failed\n"
                                  "unfiltered: clones=1 optional=1 pidfd status=0\n"
                                  "threads ended=yes fds as before=yes zombie=none"}),
    [](const ::testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });

}  // namespace
