// Who the launched child is to the caller: its id, the pidfd held from its
// birth, and the process group it runs in.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "Fds.h"
#include "Helpers.h"
#include "LaunchSupport.h"
#include "LibraryTest.h"
#include "SyscallFilter.h"
#include "Wardkeeper.h"
#include "WardkeeperTestPeer.h"
#include "util/Syscalls.h"

using namespace NsWardkeeper;
using Peer = NsWardkeeper::WardkeeperTestPeer;
using ::testing::Contains;

// report_ids FD: writes "PID PGID" of the process to FD.
WK_TEST_HELPER(report_ids) {
    const std::string report = std::to_string(getpid()) + " " + std::to_string(getpgid(0));
    return wktest::writeAll(atoi(argv[0]), report) ? 0 : 2;
}

namespace {

constexpr int kReportFd = 60;

struct Ids {
    pid_t pid = -1;
    pid_t group = -1;
};

class ChildIdentityTest : public wktest::LibraryTest {
  protected:
    ChildIdentityTest() : mReport(kReportFd) { wktest::clearFaults(); }

    // Launches report_ids with `keeper`; its ids, and its status in *status.
    Ids launchReporter(Wardkeeper& keeper, int* status) {
        wktest::HelperCommand cmd("report_ids", {std::to_string(kReportFd)});
        const int keep[] = {kReportFd, -1};
        const wktest::LaunchOutcome outcome =
            wktest::launchAndCollect(keeper, cmd.file(), cmd.argv(), nullptr, keep, mReport);
        *status = outcome.status;
        Ids ids;
        std::istringstream(outcome.report) >> ids.pid >> ids.group;
        return ids;
    }

    wktest::Pipe mReport;
};

TEST_F(ChildIdentityTest, ChildPidIsMinusOneBeforeAndTheChildsOwnAfterItEnded) {
    Wardkeeper keeper;
    EXPECT_EQ(keeper.getChildPid(), -1);
    int status = -2;
    const Ids ids = launchReporter(keeper, &status);
    ASSERT_EQ(status, 0);
    EXPECT_GT(ids.pid, 0);
    EXPECT_EQ(keeper.getChildPid(), ids.pid);

    // A child killed at once because its Reaper could not be started was
    // never the caller's (the Reaper's is the launch's one pthread_create).
    Wardkeeper failed;
    wktest::HelperCommand cmd("exit", {"0"});
    wktest::injectFault("pthread_create", EAGAIN, 1);
    ASSERT_EQ(failed.createChild(cmd.file(), cmd.argv(), nullptr, nullptr), -1);
    EXPECT_GT(Peer::childPid(failed), 0);
    EXPECT_EQ(failed.getChildPid(), -1);
}

// However the kernel provides it, the pidfd is taken at the launch, refers to
// the child, is close-on-exec, and is closed once, by the destructor.
struct PidFdCase {
    const char* name;
    bool cloneGivesNone;    // a kernel before 5.2
    bool pidfdOpenMissing;  // a kernel before 5.3
    int pidfdOpenCalls;
};

void PrintTo(const PidFdCase& c, std::ostream* os) {
    *os << c.name;
}

class PidFdFromBirthTest : public ChildIdentityTest,
                           public ::testing::WithParamInterface<PidFdCase> {};

TEST_P(PidFdFromBirthTest, IsHeldFromTheLaunchAndClosedByTheDestructor) {
    const PidFdCase& tc = GetParam();
    Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
    wktest::cloneDropsPidfdFlag(tc.cloneGivesNone);
    if (tc.pidfdOpenMissing) {
        wktest::injectFault("pidfd_open", ENOSYS, 1, 100);
    }
    const bool expectPidFd = !(tc.cloneGivesNone && tc.pidfdOpenMissing);
    wktest::HelperCommand cmd("sleep", {"60000"});
    int pidFd = -1;
    {
        Wardkeeper keeper;
        ASSERT_NE(keeper.createChild(cmd.file(), cmd.argv(), nullptr, nullptr), -1);
        wktest::cloneDropsPidfdFlag(false);
        EXPECT_EQ(wktest::callCount("pidfd_open"), tc.pidfdOpenCalls);
        pidFd = Peer::childPidFd(keeper);
        if (!expectPidFd) {
            EXPECT_EQ(pidFd, -1);
            kill(keeper.getChildPid(), SIGKILL);
            EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGKILL);
            return;
        }
        ASSERT_NE(pidFd, -1);
        EXPECT_EQ(fcntl(pidFd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        // It is the child's: a signal through it ends the child.
        ASSERT_EQ(sys::pidfdSendSignal(pidFd, SIGKILL), 0);
        EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGKILL);
        mLog.clear();
        wktest::startCloseLog();
    }
    const std::vector<int> closed = wktest::stopCloseLog();
    EXPECT_EQ(std::count(closed.begin(), closed.end(), pidFd), 1);
    EXPECT_THAT(mLog.texts(), Contains("close(mChildPidFd=" + std::to_string(pidFd) + ")"));
}

INSTANTIATE_TEST_SUITE_P(Kernels, PidFdFromBirthTest,
                         ::testing::Values(PidFdCase{"FromTheClone", false, false, 0},
                                           PidFdCase{"OpenedRightAfterTheClone", true, false, 1},
                                           PidFdCase{"NoneWithoutPidfds", true, true, 1}),
                         [](const ::testing::TestParamInfo<PidFdCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(ChildIdentityTest, NewProcessGroupMakesTheChildItsLeaderAndOnlyWhenAsked) {
    Wardkeeper inCallersGroup;
    int status = -2;
    const Ids inherited = launchReporter(inCallersGroup, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(inherited.group, getpgrp());

    Wardkeeper leader;
    leader.setNewProcessGroup(true);
    mReport = wktest::Pipe(kReportFd);
    const Ids own = launchReporter(leader, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(own.group, own.pid);
    EXPECT_NE(own.group, getpgrp());
}

TEST_F(ChildIdentityTest, FailingToMakeTheGroupEndsTheChildWithStatusOneAfterItsFatalLine) {
    ASSERT_TRUE(wktest::syscallFiltersWork());
    wktest::HelperCommand cmd("exit", {"0"});
    Wardkeeper keeper;
    keeper.setNewProcessGroup(true);
    int status = -2;
    wktest::filteredThread({{__NR_setpgid, EPERM}}, [&] {
        if (keeper.createChild(cmd.file(), cmd.argv(), nullptr, nullptr) != -1) {
            status = keeper.waitChildExitStatus();
        }
    });
    EXPECT_EQ(status, 1);
    EXPECT_THAT(mLog.texts(), Contains("setpgid() failed; errno=1"));
}

}  // namespace
