// A host whose seccomp profile refuses pidfd_send_signal (EPERM or ENOSYS)
// while clone() with CLONE_PIDFD works: every kill step, and the teardown's
// SIGKILL, goes by process id instead, told once in a WARN line.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "Fds.h"
#include "KillerSupport.h"
#include "LaunchHelper.h"
#include "LibraryTest.h"
#include "SyscallFilter.h"
#include "Wardkeeper.h"
#include "WardkeeperTestPeer.h"

#ifndef __NR_pidfd_send_signal
#define __NR_pidfd_send_signal 424
#endif

using namespace NsWardkeeper;
using ::testing::ElementsAre;
using wktest::str;

namespace {

struct RefusalCase {
    const char* name;
    int error;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// What one kill under the filter came to.
struct KillOutcome {
    bool launched = false;
    bool hadPidfd = false;
    pid_t pid = -1;
    std::vector<int> statuses;
    std::vector<std::string> caught;
};

class RefusedPidfdSignalTest : public wktest::LibraryTest,
                               public ::testing::WithParamInterface<RefusalCase> {
  protected:
    RefusedPidfdSignalTest() {
        Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
        wktest::warmThreads();
        mThreadsBefore = wktest::threadCount();
        mFdsBefore = wktest::openFds();
    }

    int mThreadsBefore = 0;
    std::vector<int> mFdsBefore;
};

// Both steps reach the child (it reports each), the profiles run out, and
// the teardown's SIGKILL ends it: the Killer's -1, the padding, then 137.
TEST_P(RefusedPidfdSignalTest, StepsAndTheTeardownStillReachTheChild) {
    ASSERT_TRUE(wktest::syscallFiltersWork());
    const RefusalCase& c = GetParam();
    KillOutcome outcome;
    wktest::filteredThread({{__NR_pidfd_send_signal, c.error}}, [&outcome] {
        wktest::Pipe report;
        Wardkeeper keeper;
        outcome.launched =
            wktest::launchHelper(keeper, "record_signals", {}, report.write.get()) != -1;
        report.write.reset();
        if (!outcome.launched || wktest::readLine(report.read.get()) != "ready") {
            return;
        }
        outcome.pid = keeper.getChildPid();
        outcome.hadPidfd = WardkeeperTestPeer::childPidFd(keeper) != -1;
        const KILL_PROFILE_T profiles[] = {{"FIRST", SIGUSR1, wktest::kCatchStep},
                                           {"SECOND", SIGUSR2, wktest::kCatchStep},
                                           {nullptr, 0, {0, 0}}};
        keeper.killChild(profiles);
        for (int i = 0; i < 3; ++i) {
            outcome.statuses.push_back(keeper.waitChildExitStatus());
        }
        outcome.caught = wktest::linesUntilEof(report.read.get());
    });
    ASSERT_TRUE(outcome.launched);
    EXPECT_TRUE(outcome.hadPidfd) << "the filter refuses the signal only, not the pidfd";
    EXPECT_THAT(outcome.statuses, ElementsAre(-1, -1, 128 + SIGKILL));
    EXPECT_THAT(outcome.caught, ElementsAre(str(SIGUSR1), str(SIGUSR2)));
    EXPECT_EQ(mLog.count("pidfd_send_signal() failed; errno=" + str(c.error) +
                         "; signalling by process id"),
              1);
    EXPECT_EQ(mLog.count(wktest::teardownKill(outcome.pid)), 1);
    // Nothing is left: the Killer's and the Reaper's threads and descriptors,
    // or a zombie.
    EXPECT_TRUE(wktest::waitForThreadCount(mThreadsBefore)) << wktest::threadCount();
    EXPECT_TRUE(wktest::waitForOpenFds(mFdsBefore))
        << ::testing::PrintToString(wktest::openFds()) << " against "
        << ::testing::PrintToString(mFdsBefore);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

INSTANTIATE_TEST_SUITE_P(Profiles, RefusedPidfdSignalTest,
                         ::testing::Values(RefusalCase{"Eperm", EPERM},
                                           RefusalCase{"Enosys", ENOSYS}),
                         [](const ::testing::TestParamInfo<RefusalCase>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
