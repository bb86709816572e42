#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "LibraryTest.h"
#include "Wardkeeper.h"
#include "WardkeeperTestPeer.h"

using namespace NsWardkeeper;
using Peer = NsWardkeeper::WardkeeperTestPeer;

namespace {

class SupervisorObjectTest : public wktest::LibraryTest {};

TEST_F(SupervisorObjectTest, EveryFieldStartsAtItsDefaultEvenOverDirtyMemory) {
    // Construct over 0xFF bytes so that a field the constructor forgets shows.
    alignas(Wardkeeper) unsigned char storage[sizeof(Wardkeeper)];
    memset(storage, 0xFF, sizeof(storage));
    Wardkeeper* keeper = new (storage) Wardkeeper();
    EXPECT_EQ(Peer::childPid(*keeper), -1);
    EXPECT_EQ(Peer::killerFromReaperFd(*keeper), -1);
    EXPECT_EQ(Peer::userFromReaperFd(*keeper), -1);
    EXPECT_EQ(Peer::killerToUserFd(*keeper), -1);
    EXPECT_FALSE(Peer::setUmaskFlag(*keeper));
    EXPECT_EQ(Peer::umaskValue(*keeper), 0u);
    EXPECT_EQ(Peer::parentDeathSignal(*keeper), SIGKILL);
    EXPECT_EQ(Peer::environment(*keeper), nullptr);
    EXPECT_EQ(Peer::workingDirectory(*keeper), nullptr);
    EXPECT_EQ(Peer::defaultSignals(*keeper), 0u);
    keeper->~Wardkeeper();
}

TEST_F(SupervisorObjectTest, SettersChangeOnlyTheLaunchSettings) {
    Wardkeeper keeper;
    keeper.setUmask(022);
    keeper.setParentDeathSignal(-1);
    EXPECT_TRUE(Peer::setUmaskFlag(keeper));
    EXPECT_EQ(Peer::umaskValue(keeper), 022u);
    EXPECT_EQ(Peer::parentDeathSignal(keeper), -1);
    EXPECT_EQ(Peer::childPid(keeper), -1);
}

TEST_F(SupervisorObjectTest, ConstructorsSetTheProcessWideLogSettings) {
    { Wardkeeper both("First", LOG_PRI_ERROR); }
    EXPECT_STREQ(Utils::mLogTag.load(), "First");
    EXPECT_EQ(Utils::mMinLogPri.load(), LOG_PRI_ERROR);
    { Wardkeeper tagOnly("Second"); }
    EXPECT_STREQ(Utils::mLogTag.load(), "Second");
    EXPECT_EQ(Utils::mMinLogPri.load(), LOG_PRI_ERROR);
    { Wardkeeper neither; }
    EXPECT_STREQ(Utils::mLogTag.load(), "Second");
    EXPECT_EQ(Utils::mMinLogPri.load(), LOG_PRI_ERROR);
}

TEST_F(SupervisorObjectTest, DestroyingAnUnusedSupervisorLogsAndClosesNothing) {
    Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
    wktest::startCloseLog();
    { Wardkeeper keeper; }
    EXPECT_TRUE(wktest::stopCloseLog().empty());
    EXPECT_TRUE(mLog.records().empty());
}

TEST_F(SupervisorObjectTest, DestructorClosesHeldDescriptorsInOrder) {
    int first[2];
    int second[2];
    ASSERT_EQ(pipe(first), 0);
    ASSERT_EQ(pipe(second), 0);
    close(second[1]);
    Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
    wktest::startCloseLog();
    {
        Wardkeeper keeper;
        Peer::killerFromReaperFd(keeper) = first[0];
        Peer::userFromReaperFd(keeper) = first[1];
        Peer::killerToUserFd(keeper) = second[0];
    }
    EXPECT_EQ(wktest::stopCloseLog(), (std::vector<int>{first[0], first[1], second[0]}));
    EXPECT_EQ(mLog.texts(), (std::vector<std::string>{
                                "close(mKillerFromReaperFd=" + std::to_string(first[0]) + ")",
                                "close(mUserFromReaperFd=" + std::to_string(first[1]) + ")",
                                "close(mKillerToUserFd=" + std::to_string(second[0]) + ")"}));
}

TEST_F(SupervisorObjectTest, SigpipeIsIgnoredFromTheFirstConstructionOn) {
    Wardkeeper keeper;
    struct sigaction current;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}

TEST(SupervisorObjectDeathTest, FailedSigactionIsFatal) {
    EXPECT_EXIT(
        {
            wktest::injectFault("sigaction", EINVAL);
            Wardkeeper keeper;
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
