/*
 * Pins down what constructing, configuring and destroying a supervisor does to its own fields and
 * to the process around it. The peer class reads and writes the object's fields directly, so no
 * child has to be launched. Side effects are observed through the recorded close calls, the
 * captured log and the SIGPIPE action. The log tag and threshold are static and outlive each
 * object, so the order of constructions within a test matters.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "LibraryTest.h"
#include "Pipe.h"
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
    // Placement new runs the constructor on the dirty bytes without clearing them, so a field left
    // unset would read as 0xFF bytes. For an int that is -1, the same as some defaults, but the
    // flag, the umask and the pointers would differ.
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
    // Placement new has no matching automatic destruction, so the destructor is called by hand
    // while the storage still exists.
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
    // A constructor changes just the settings it is given: the tag alone leaves the threshold at
    // the value from the first object, and no arguments leave both alone.
    EXPECT_STREQ(Utils::mLogTag.load(), "Second");
    EXPECT_EQ(Utils::mMinLogPri.load(), LOG_PRI_ERROR);
    { Wardkeeper neither; }
    EXPECT_STREQ(Utils::mLogTag.load(), "Second");
    EXPECT_EQ(Utils::mMinLogPri.load(), LOG_PRI_ERROR);
}

TEST_F(SupervisorObjectTest, DestroyingAnUnusedSupervisorLogsAndClosesNothing) {
    Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
    // Recording starts before the object exists and stops after its block ends, so it covers both
    // constructor and destructor.
    wktest::startCloseLog();
    { Wardkeeper keeper; }
    EXPECT_TRUE(wktest::stopCloseLog().empty());
    EXPECT_TRUE(mLog.records().empty());
}

TEST_F(SupervisorObjectTest, DestructorClosesHeldDescriptorsInOrder) {
    wktest::Pipe first;
    wktest::Pipe second;
    // Handed to the supervisor, which closes them.
    const int held[] = {first.read.release(), first.write.release(), second.read.release()};
    Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
    wktest::startCloseLog();
    {
        Wardkeeper keeper;
        // The peer hands out references, so these assignments plant real descriptors in the object
        // as if a launch had stored them.
        Peer::killerFromReaperFd(keeper) = held[0];
        Peer::userFromReaperFd(keeper) = held[1];
        Peer::killerToUserFd(keeper) = held[2];
    }
    // Order is part of the expectation: the vectors compare element by element, for the closes and
    // for their messages.
    EXPECT_EQ(wktest::stopCloseLog(), (std::vector<int>{held[0], held[1], held[2]}));
    EXPECT_EQ(mLog.texts(), (std::vector<std::string>{
                                "close(mKillerFromReaperFd=" + std::to_string(held[0]) + ")",
                                "close(mUserFromReaperFd=" + std::to_string(held[1]) + ")",
                                "close(mKillerToUserFd=" + std::to_string(held[2]) + ")"}));
}

TEST_F(SupervisorObjectTest, SigpipeIsIgnoredFromTheFirstConstructionOn) {
    Wardkeeper keeper;
    struct sigaction current;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);

    wktest::Pipe unread;
    // With no reader left, a write raises SIGPIPE, which would end the test process by default.
    // Ignored, it turns into a failed write with EPIPE.
    unread.read.reset();
    EXPECT_EQ(write(unread.write.get(), "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
}

// The statement runs in a child process, so neither the injected fault nor the exit with status 1
// reaches the other tests.
TEST(SupervisorObjectDeathTest, FailedSigactionIsFatal) {
    EXPECT_EXIT(
        {
            wktest::injectFault("sigaction", EINVAL);
            Wardkeeper keeper;
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
