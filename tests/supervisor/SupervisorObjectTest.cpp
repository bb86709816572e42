/*
 * Exercises a single Wardkeeper without launching a child: what its constructors and setters leave
 * behind, what its destructor closes and logs, and how construction treats SIGPIPE. The test peer
 * reaches the object's fields, the close log records descriptors as they are closed, and the
 * fixture's mLog holds the messages. The log settings in Utils and the SIGPIPE action belong to
 * the whole process, so they outlast the object that set them.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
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
    // Placement new took no heap memory, so the destructor is called by hand and nothing is
    // deleted.
    keeper->~Wardkeeper();
}

TEST_F(SupervisorObjectTest, SettersChangeOnlyTheLaunchSettings) {
    Wardkeeper keeper;
    keeper.setUmask(022);
    // Differs from the default SIGKILL, so the check below can tell that the setter took effect.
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
    // The tag-only constructor leaves the priority alone: ERROR still stands from the first
    // object, which is already destroyed.
    EXPECT_EQ(Utils::mMinLogPri.load(), LOG_PRI_ERROR);
    { Wardkeeper neither; }
    EXPECT_STREQ(Utils::mLogTag.load(), "Second");
    EXPECT_EQ(Utils::mMinLogPri.load(), LOG_PRI_ERROR);
}

TEST_F(SupervisorObjectTest, DestroyingAnUnusedSupervisorLogsAndClosesNothing) {
    // Lets verbose messages through; with a higher minimum, an empty record list could merely mean
    // that they were filtered out.
    Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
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
    // Recording starts once the pipes exist and stops before the remaining write end of the second
    // one closes, so that end stays out of the list.
    wktest::startCloseLog();
    {
        Wardkeeper keeper;
        Peer::killerFromReaperFd(keeper) = held[0];
        Peer::userFromReaperFd(keeper) = held[1];
        Peer::killerToUserFd(keeper) = held[2];
    }
    // Comparing whole vectors checks the order too, and that no descriptor is closed twice.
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
    // With no reader left, the write raises SIGPIPE. Its default action would end the test
    // process; ignored, it leaves only the EPIPE failure.
    unread.read.reset();
    EXPECT_EQ(write(unread.write.get(), "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
}

void onSigpipe(int) {}

// A failed ASSERT here returns from this helper only; the calling test goes on.
void setSigpipe(void (*handler)(int)) {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &action, nullptr), 0);
}

TEST_F(SupervisorObjectTest, SigpipeIsIgnoredAfterConstructionFromADefaultOrAHandler) {
    // The action is set anew on each pass, because the constructor of the pass before has left
    // SIG_IGN.
    for (void (*before)(int) : {SIG_DFL, onSigpipe}) {
        setSigpipe(before);
        Wardkeeper keeper;
        struct sigaction current;
        ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
        EXPECT_EQ(current.sa_handler, SIG_IGN);
    }
}

// Setting SIG_IGN again would have the kernel drop a pending SIGPIPE (which it
// does for every thread of the process): when it is ignored already, the
// constructor leaves it as it is.
TEST_F(SupervisorObjectTest, AlreadyIgnoredSigpipeIsNotSetAgain) {
    setSigpipe(SIG_IGN);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t saved;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved), 0);
    // Blocked, so held pending although ignored.
    ASSERT_EQ(raise(SIGPIPE), 0);
    { Wardkeeper keeper; }
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    // Still a member means that the constructor only read the action.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 1);
    // Delivered on unblocking, and dropped: it is ignored.
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &saved, nullptr), 0);
}

// Each statement runs in a child process, so neither the fault nor the exit reaches the other
// tests. The second case starts from SIG_DFL because an already ignored SIGPIPE would make the
// constructor skip the setting call, the second one, at which the fault is aimed.
TEST(SupervisorObjectDeathTest, FailedSigactionIsFatal) {
    // Reading the action fails.
    EXPECT_EXIT(
        {
            wktest::injectFault("sigaction", EINVAL);
            Wardkeeper keeper;
        },
        ::testing::ExitedWithCode(1), "");
    // Setting it fails.
    EXPECT_EXIT(
        {
            setSigpipe(SIG_DFL);
            wktest::injectFault("sigaction", EINVAL, 2);
            Wardkeeper keeper;
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
