// The group half of a kill step, on a real process group: a member stopped
// by SIGSTOP, the SIGCONT that follows a step, and the ids never signalled.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Helpers.h"
#include "KillerSupport.h"
#include "LibraryTest.h"
#include "killer/ChildGroup.h"
#include "util/Syscalls.h"

extern char** environ;

using namespace NsWardkeeper;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// A helper child that leads a process group of its own, stopped.
class StoppedGroupLeader {
  public:
    StoppedGroupLeader() {
        wktest::HelperCommand command("sleep", {"60000"});
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawn(&mPid, command.file(), nullptr, &attributes, command.argv(), environ) !=
            0) {
            mPid = -1;
        }
        posix_spawnattr_destroy(&attributes);
        if (mPid > 0) {
            mPidFd = sys::pidfdOpen(mPid, 0);
            kill(mPid, SIGSTOP);
            int status = 0;
            waitpid(mPid, &status, WUNTRACED);
        }
    }
    ~StoppedGroupLeader() {
        if (mPid > 0 && !mReaped) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        if (mPidFd != -1) {
            close(mPidFd);
        }
    }
    StoppedGroupLeader(const StoppedGroupLeader&) = delete;
    StoppedGroupLeader& operator=(const StoppedGroupLeader&) = delete;

    pid_t pid() const { return mPid; }
    // Waits (with the tests' patience) for the process to end; its status.
    int end() { return wktest::reapWhenEnded(mPid, mPidFd, &mReaped); }
    // Waits for it to continue after a stop.
    bool continued() {
        siginfo_t info;
        return waitid(P_PID, static_cast<id_t>(mPid), &info, WCONTINUED) == 0 &&
               info.si_code == CLD_CONTINUED;
    }

  private:
    pid_t mPid = -1;
    int mPidFd = -1;
    bool mReaped = false;
};

class ChildGroupTest : public wktest::LibraryTest {};

struct StepCase {
    const char* name;
    int signal;
    bool followedByCont;
    int memberStatus;  // -1: the member lives on, continued
};

void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.name;
}

class GroupStepTest : public ChildGroupTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(GroupStepTest, ReachesAStoppedMemberAndContinuesItUnlessKillOrCont) {
    const StepCase& tc = GetParam();
    StoppedGroupLeader leader;
    ASSERT_GT(leader.pid(), 0);
    ASSERT_TRUE(groupHasLiveMembers(leader.pid()));
    signalGroup(leader.pid(), tc.signal, "STEP");

    std::vector<std::string> expected = {wktest::groupLine(leader.pid(), tc.signal, "STEP")};
    if (tc.followedByCont) {
        expected.push_back(wktest::groupLine(leader.pid(), SIGCONT, "STEP"));
    }
    EXPECT_THAT(mLog.texts(), ElementsAreArray(expected));
    if (tc.memberStatus == -1) {
        EXPECT_TRUE(leader.continued());
    } else {
        EXPECT_EQ(leader.end(), tc.memberStatus);
        EXPECT_FALSE(groupHasLiveMembers(leader.pid()));
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, GroupStepTest,
                         ::testing::Values(StepCase{"Term", SIGTERM, true, 128 + SIGTERM},
                                           StepCase{"Kill", SIGKILL, false, 128 + SIGKILL},
                                           StepCase{"Cont", SIGCONT, false, -1}),
                         [](const ::testing::TestParamInfo<StepCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(ChildGroupTest, IdsThatWouldAddressOtherProcessesAreNeverSignalled) {
    // Armed so that a mistake here cannot reach the test's own group or every
    // process it may signal.
    wktest::injectFault("kill", EPERM, 1, 100);
    for (pid_t group : {0, 1, -1, -42}) {
        EXPECT_FALSE(groupHasLiveMembers(group)) << group;
        signalGroup(group, SIGKILL, "FINAL");
        killGroupIfMembersLeft(group);
        EXPECT_THAT(mLog.texts(),
                    ::testing::ElementsAre("kill(childGroup=" + std::to_string(group) +
                                           ", signal=9) refused"))
            << group;
        mLog.clear();
    }
    EXPECT_EQ(wktest::callCount("kill"), 0);
}

}  // namespace
