#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "Fds.h"
#include "Helpers.h"
#include "LaunchSupport.h"
#include "LibraryTest.h"
#include "Wardkeeper.h"
#include "util/Syscalls.h"

using namespace NsWardkeeper;
using wktest::clearFaults;

// await_orphaning FD PARENT: writes "ready\n", waits until its parent PARENT
// has ended, writes "orphaned\n" and exits 0. A parent-death signal ends it in
// between. Started after PARENT has already gone, it says so and exits 4.
WK_TEST_HELPER(await_orphaning) {
    const int out = atoi(argv[0]);
    if (getppid() != atoi(argv[1])) {
        return write(out, "started-orphaned\n", 17) == 17 ? 4 : 3;
    }
    const int parent = sys::pidfdOpen(getppid(), 0);
    if (write(out, "ready\n", 6) != 6) {
        return 2;
    }
    struct pollfd ended = {parent, POLLIN, 0};
    while (parent >= 0 && poll(&ended, 1, -1) == -1 && errno == EINTR) {
    }
    return write(out, "orphaned\n", 9) == 9 ? 0 : 3;
}

namespace {

// A caller process (forked by the test) launches await_orphaning and dies;
// the test, a child subreaper, inherits the orphan and sees how it ended.
class ParentDeathTest : public wktest::LibraryTest {
  protected:
    ParentDeathTest() {
        clearFaults();
        prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    }

    struct Orphan {
        int waitStatus = -1;
        std::string report;  // after the caller consumed "ready\n"
    };

    // With `parentDiesFirst`, the child's death-signal request waits until
    // the caller has ended, so the caller never waits for "ready".
    Orphan orphan(int deathSignal, bool parentDiesFirst) {
        wktest::Pipe report;
        const int reportFd = report.write.get();
        fflush(stdout);
        const pid_t caller = fork();
        if (caller == 0) {
            Wardkeeper keeper;
            keeper.setParentDeathSignal(deathSignal);
            // This process's Reaper must not reap the orphan: the signal goes
            // out as soon as the launching thread ends, while the Reaper's
            // thread may still run, and the status would never reach the test.
            wktest::injectFault("waitpid", ECHILD, 1, 1 << 20);
            if (parentDiesFirst) {
                // The launch holds this thread until the child has run its
                // program, so another thread ends the process once the child
                // waits before its request.
                const int self = sys::pidfdOpen(getpid(), 0);
                int held[2];
                if (self < 0 || pipe2(held, O_CLOEXEC) != 0) {
                    _exit(91);
                }
                wktest::holdParentDeathRequestsUntilExitOf(self, held[1]);
                std::thread([readFd = held[0]] {
                    char byte;
                    while (read(readFd, &byte, 1) == -1 && errno == EINTR) {
                    }
                    _exit(0);
                }).detach();
            }
            wktest::HelperCommand cmd("await_orphaning",
                                      {std::to_string(reportFd), std::to_string(getpid())});
            const int keep[] = {reportFd, -1};
            if (keeper.createChild(cmd.file(), cmd.argv(), nullptr, keep) == -1) {
                _exit(90);
            }
            char ready[6];
            if (!parentDiesFirst && read(report.read.get(), ready, sizeof(ready)) != 6) {
                _exit(92);
            }
            _exit(0);
        }
        report.write.reset();
        int callerStatus = -1;
        EXPECT_EQ(waitpid(caller, &callerStatus, 0), caller);
        EXPECT_TRUE(WIFEXITED(callerStatus) && WEXITSTATUS(callerStatus) == 0) << callerStatus;

        Orphan result;
        // Reparented to this process before the caller's end was reported.
        EXPECT_GT(waitpid(-1, &result.waitStatus, 0), 0);
        result.report = wktest::readAll(report.read.get());
        return result;
    }
};

struct DeathCase {
    const char* name;
    int signal;
    bool parentDiesFirst;
};
void PrintTo(const DeathCase& c, std::ostream* os) {
    *os << c.name;
}

class ParentDeathSignalTest : public ParentDeathTest,
                              public ::testing::WithParamInterface<DeathCase> {};

TEST_P(ParentDeathSignalTest, OrphanEndsByTheSignal) {
    const Orphan got = orphan(GetParam().signal, GetParam().parentDiesFirst);
    ASSERT_TRUE(WIFSIGNALED(got.waitStatus)) << got.waitStatus;
    EXPECT_EQ(WTERMSIG(got.waitStatus), GetParam().signal);
    EXPECT_EQ(got.report, "");
}

INSTANTIATE_TEST_SUITE_P(Signals, ParentDeathSignalTest,
                         ::testing::Values(DeathCase{"DefaultKill", SIGKILL, false},
                                           DeathCase{"User1", SIGUSR1, false},
                                           DeathCase{"KillParentGoneFirst", SIGKILL, true},
                                           DeathCase{"User1ParentGoneFirst", SIGUSR1, true}),
                         [](const ::testing::TestParamInfo<DeathCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(ParentDeathTest, SignalThatWouldNotEndTheProgramEndsItWithStatusOneWhenParentIsGone) {
    const Orphan got = orphan(SIGCHLD, true);
    ASSERT_TRUE(WIFEXITED(got.waitStatus)) << got.waitStatus;
    EXPECT_EQ(WEXITSTATUS(got.waitStatus), 1);
}

TEST_F(ParentDeathTest, NoSignalWhenItIsMinusOne) {
    const Orphan got = orphan(-1, false);
    ASSERT_TRUE(WIFEXITED(got.waitStatus)) << got.waitStatus;
    EXPECT_EQ(WEXITSTATUS(got.waitStatus), 0);
    EXPECT_EQ(got.report, "orphaned\n");
}

// Linux ties the request to the thread that forked: that thread's end sends
// the signal although the process lives on. (The thread waits until the
// program runs: had it ended before the request, nothing would come.)
TEST_F(ParentDeathTest, EndOfTheLaunchingThreadSendsTheSignal) {
    Wardkeeper keeper;
    keeper.setParentDeathSignal(SIGUSR1);
    wktest::Pipe report;
    wktest::HelperCommand cmd("await_orphaning",
                              {std::to_string(report.write.get()), std::to_string(getpid())});
    const int keep[] = {report.write.get(), -1};
    int fd = -1;
    std::string ready;
    std::thread launcher([&] {
        fd = keeper.createChild(cmd.file(), cmd.argv(), nullptr, keep);
        char text[6];
        if (fd != -1 && read(report.read.get(), text, sizeof(text)) == 6) {
            ready.assign(text, sizeof(text));
        }
    });
    launcher.join();
    ASSERT_NE(fd, -1);
    EXPECT_EQ(ready, "ready\n");
    EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGUSR1);
}

}  // namespace
