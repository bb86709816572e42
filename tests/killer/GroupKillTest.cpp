// Killing a child that leads a process group of its own: what it started is
// killed with it, also after the child itself has ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "Fds.h"
#include "Helpers.h"
#include "KillerSupport.h"
#include "LaunchHelper.h"
#include "LibraryTest.h"
#include "Wardkeeper.h"
#include "killer/ChildGroup.h"
#include "util/Syscalls.h"

using namespace NsWardkeeper;
using ::testing::Contains;
using ::testing::Not;
using wktest::groupLine;
using wktest::str;

// leave_grandchild stay|exit [mortal]: starts a grandchild that ignores
// SIGTERM (unless "mortal": then SIGTERM ends it), writes "PID PGID\n" to
// descriptor 3 and waits to be killed; then waits to be killed too ("stay",
// SIGTERM ends it) or exits 0 at once ("exit").
WK_TEST_HELPER(leave_grandchild) {
    const bool stay = argc > 0 && strcmp(argv[0], "stay") == 0;
    const bool mortal = argc > 1 && strcmp(argv[1], "mortal") == 0;
    const pid_t grandchild = fork();
    if (grandchild == 0) {
        if (!mortal) {
            signal(SIGTERM, SIG_IGN);
        }
        const std::string line = std::to_string(getpid()) + " " + std::to_string(getpgid(0)) + "\n";
        if (!wktest::writeAll(3, line)) {
            _exit(2);
        }
        for (;;) {
            pause();
        }
    }
    if (grandchild < 0) {
        return 2;
    }
    while (stay) {
        pause();
    }
    return 0;
}

namespace {

constexpr timespec kStep = {0, 200000000};  // 200 ms

// The test process is the subreaper of what its children leave behind, so
// that an orphaned grandchild is its to wait for (and no zombie of it keeps
// the group from emptying).
class GroupKillTest : public wktest::LibraryTest {
  protected:
    GroupKillTest() {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        wktest::warmThreads();
        mThreadsBefore = wktest::threadCount();
    }
    ~GroupKillTest() override {
        if (mGrandchild > 0 && !mGrandchildReaped) {
            kill(mGrandchild, SIGKILL);
            waitpid(mGrandchild, nullptr, 0);
        }
        if (mGrandchildPidFd != -1) {
            close(mGrandchildPidFd);
        }
        wktest::waitForThreadCount(mThreadsBefore);
    }

    // Launches leave_grandchild and waits for its grandchild's report;
    // returns the grandchild's process group.
    pid_t launch(Wardkeeper& keeper, const char* mode, const char* grandchild = "ignores-term") {
        EXPECT_NE(wktest::launchHelper(keeper, "leave_grandchild", {mode, grandchild},
                                       mReport.write.get()),
                  -1);
        mReport.write.reset();
        pid_t group = -1;
        std::istringstream(wktest::readLine(mReport.read.get())) >> mGrandchild >> group;
        EXPECT_GT(mGrandchild, 0);
        mGrandchildPidFd = sys::pidfdOpen(mGrandchild, 0);
        EXPECT_NE(mGrandchildPidFd, -1);
        return group;
    }

    // The grandchild's status once it has ended; -1 if it does not end.
    int grandchildEnd() {
        return wktest::reapWhenEnded(mGrandchild, mGrandchildPidFd, &mGrandchildReaped);
    }

    bool killerEnded() { return wktest::waitForThreadCount(mThreadsBefore); }

    const KILL_PROFILE_T mTermThenKill[3] = {
        {"SOFT", SIGTERM, wktest::kCatchStep}, {"FINAL", SIGKILL, kStep}, {nullptr, 0, {0, 0}}};
    wktest::Pipe mReport;
    int mThreadsBefore = 0;
    pid_t mGrandchild = -1;
    int mGrandchildPidFd = -1;
    bool mGrandchildReaped = false;
};

TEST_F(GroupKillTest, TermThenKillEndTheChildAndTheGrandchildThatIgnoresTerm) {
    Wardkeeper keeper;
    keeper.setNewProcessGroup(true);
    const pid_t group = launch(keeper, "stay");
    ASSERT_EQ(group, keeper.getChildPid());
    keeper.killChild(mTermThenKill);
    EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGTERM);
    EXPECT_EQ(grandchildEnd(), 128 + SIGKILL);
    EXPECT_TRUE(killerEnded());
    EXPECT_FALSE(groupHasLiveMembers(group));
    EXPECT_THAT(mLog.texts(), Contains(groupLine(group, SIGTERM, "SOFT")));
    EXPECT_THAT(mLog.texts(), Contains(groupLine(group, SIGCONT, "SOFT")));
    EXPECT_THAT(mLog.texts(), Contains(groupLine(group, SIGKILL, "FINAL")));
}

TEST_F(GroupKillTest, WithoutTheSettingTheGrandchildIsInTheCallersGroupAndNotReached) {
    Wardkeeper keeper;
    const pid_t group = launch(keeper, "stay");
    EXPECT_EQ(group, getpgrp());
    keeper.killChild(mTermThenKill);
    EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGTERM);
    ASSERT_TRUE(killerEnded());
    // Still running: not even a zombie of ours.
    EXPECT_EQ(waitpid(mGrandchild, nullptr, WNOHANG), 0);
    for (const std::string& text : mLog.texts()) {
        EXPECT_EQ(text.find("childGroup"), std::string::npos) << text;
    }
}

TEST_F(GroupKillTest, AKillAfterTheChildEndedStillEndsWhatItLeftInItsGroup) {
    Wardkeeper keeper;
    keeper.setNewProcessGroup(true);
    const pid_t group = launch(keeper, "exit");
    EXPECT_EQ(keeper.waitChildExitStatus(), 0);
    ASSERT_TRUE(groupHasLiveMembers(group));
    keeper.killChild(mTermThenKill);
    EXPECT_EQ(grandchildEnd(), 128 + SIGKILL);
    EXPECT_TRUE(killerEnded());
    EXPECT_THAT(mLog.texts(), Contains(groupLine(group, SIGTERM, "SOFT")));
    EXPECT_THAT(mLog.texts(), Contains(groupLine(group, SIGKILL, "FINAL")));
    // The child's status came from the Reaper; the Killer wrote none.
    EXPECT_THAT(mLog.texts(), Not(Contains("No profiles left for killing; giving up")));
}

// The profiles run out with a member left: the teardown's SIGKILL reaches the
// group, and no -1 is written (the child's own status came first).
TEST_F(GroupKillTest, AMemberThatOutlivesTheProfilesGetsTheTeardownsSigkill) {
    Wardkeeper keeper;
    keeper.setNewProcessGroup(true);
    const pid_t group = launch(keeper, "exit");
    EXPECT_EQ(keeper.waitChildExitStatus(), 0);
    const KILL_PROFILE_T termOnly[] = {{"SOFT", SIGTERM, kStep}, {nullptr, 0, {0, 0}}};
    keeper.killChild(termOnly);
    EXPECT_EQ(grandchildEnd(), 128 + SIGKILL);
    EXPECT_TRUE(killerEnded());
    EXPECT_THAT(mLog.texts(),
                Contains("No profiles left for killing childGroup=" + str(group) + "; giving up"));
    EXPECT_THAT(mLog.texts(), Contains("kill(childGroup=" + str(group) + ", signal=9)"));
    EXPECT_THAT(mLog.texts(), Not(Contains("No profiles left for killing; giving up")));
}

// The grandchild ends of the first step, but its parent (the test, its
// subreaper) does not reap it: its zombie holds the group, which has no live
// member left. The kill ends within that step, not after the profiles.
TEST_F(GroupKillTest, AMemberThatEndedUnreapedDoesNotKeepTheKillGoing) {
    Wardkeeper keeper;
    keeper.setNewProcessGroup(true);
    const pid_t group = launch(keeper, "stay", "mortal");
    const KILL_PROFILE_T termThenLongKill[] = {
        {"SOFT", SIGTERM, wktest::kCatchStep}, {"FINAL", SIGKILL, {600, 0}}, {nullptr, 0, {0, 0}}};
    keeper.killChild(termThenLongKill);
    EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGTERM);
    ASSERT_TRUE(wktest::waitReadable(mGrandchildPidFd));
    EXPECT_TRUE(killerEnded());
    EXPECT_EQ(kill(-group, 0), 0) << "the zombie no longer holds the group";
    EXPECT_FALSE(groupHasLiveMembers(group));
    EXPECT_THAT(mLog.texts(), Not(Contains(groupLine(group, SIGKILL, "FINAL"))));
    EXPECT_THAT(mLog.texts(), Not(Contains("kill(childGroup=" + str(group) + ", signal=9)")));
    EXPECT_EQ(grandchildEnd(), 128 + SIGTERM);
}

}  // namespace
