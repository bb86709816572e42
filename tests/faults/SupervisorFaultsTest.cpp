// The supervisor object and the sleep helpers: a failed sigaction, failed
// closes in the destructor, interrupted and failed sleeps.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include "FaultTable.h"
#include "Fds.h"
#include "WardkeeperTestPeer.h"

using namespace NsWardkeeper;
using Peer = NsWardkeeper::WardkeeperTestPeer;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::IsEmpty;
using wktest::isOpen;

namespace wkrel {
namespace {

// Checks the supervisor's construction and destruction and its two sleep calls when the system
// calls beneath them fail. A constructor that cannot set its signal action ends the process, so
// those cases run in child processes; the others run here and read the captured log. Call counts
// are part of the result, which is why rows clear the counters just before the calls they measure.
// runRow() then compares the process with its baseline.
class SupervisorFaults : public FaultTest {};

TEST_P(SupervisorFaults, ResultAndMessagesThenNothingLeftOver) {
    runRow();
}

const FaultRow kRows[] = {
    {"SigactionFailsInEveryConstructor",
     [](FaultTest&) {
         // The new tag and priority already apply to the FATAL message.
         EXPECT_EXIT(
             {
                 logToStderr();
                 wktest::injectFault("sigaction", EINVAL);
                 Wardkeeper keeper("FaultTag", LOG_PRI_WARN);
             },
             ExitedWithCode(1), "LOGGED prio=6 tag=FaultTag text=sigaction\\(\\) failed; errno=22");
         EXPECT_EXIT(
             {
                 logToStderr();
                 wktest::injectFault("sigaction", EPERM);
                 Wardkeeper keeper;
             },
             ExitedWithCode(1),
             "LOGGED prio=6 tag=Wardkeeper text=sigaction\\(\\) failed; errno=1");
     }},
    {"DestructorClosesAlthoughCloseFails",
     [](FaultTest& t) {
         // Copies of the descriptor numbers, because the supervisor can no longer be asked once it
         // is destroyed.
         int fds[4];
         {
             Wardkeeper keeper;
             ASSERT_NE(launchHelper(keeper, "exit", {"0"}), -1);
             EXPECT_EQ(keeper.waitChildExitStatus(), 0);
             fds[0] = Peer::killerFromReaperFd(keeper);
             fds[1] = Peer::userFromReaperFd(keeper);
             fds[2] = Peer::killerToUserFd(keeper);
             fds[3] = Peer::childPidFd(keeper);
             ASSERT_NE(fds[3], -1);
             // The library's threads close descriptors as they end. They must be gone before the
             // count restarts, or their closes would use up the four failures meant for the
             // destructor.
             t.settleThreads();
             wktest::clearFaults();
             wktest::injectFault("close", EIO, 1, 4);
         }
         // Four descriptors and four calls: a close that reports EIO is not tried again.
         EXPECT_EQ(wktest::callCount("close"), 4);
         for (int fd : fds) {
             EXPECT_FALSE(isOpen(fd)) << fd;
         }
         EXPECT_THAT(t.problems(), IsEmpty());
     }},
    {"SleepResumesAfterEveryInterruption",
     [](FaultTest& t) {
         // The EINTR messages are below WARN, so the threshold is lowered to let them into the
         // log.
         Utils::mMinLogPri.store(LOG_PRI_DEBUG);
         // The count starts here: the set-up's wait for its warm-up thread
         // to leave may have slept through nanosleep() too.
         wktest::clearFaults();
         wktest::injectFault("nanosleep", EINTR, 1, 3);
         EXPECT_TRUE(Wardkeeper::nSleep({0, 20000000}));
         // Three interrupted calls and the one that completes.
         EXPECT_EQ(wktest::callCount("nanosleep"), 4);
         EXPECT_EQ(t.log().count("nanosleep() got EINTR"), 3);
         // Each retry asks for what is left.
         EXPECT_EQ(wktest::lastNanosleepRequest().tv_nsec, 20000000);
         wktest::injectFault("nanosleep", EINTR, 1, 2);
         EXPECT_TRUE(Wardkeeper::mSleep(5));
         // The log still holds the first three, so two more make five.
         EXPECT_EQ(t.log().count("nanosleep() got EINTR"), 5);
         EXPECT_THAT(t.problems(), IsEmpty());
     }},
    {"SleepFailsOnOtherErrors",
     [](FaultTest& t) {
         // Only the next call fails with EFAULT (14); the two after it reach the real check of
         // their arguments.
         wktest::injectFault("nanosleep", EFAULT);
         EXPECT_FALSE(Wardkeeper::nSleep({0, 1000000}));
         // Nanoseconds may go up to 999999999, so this is one too many and gives EINVAL (22), as
         // do the negative seconds below.
         EXPECT_FALSE(Wardkeeper::nSleep({0, 1000000000}));
         EXPECT_FALSE(Wardkeeper::nSleep({-1, 0}));
         EXPECT_THAT(t.problems(),
                     ElementsAre("nanosleep() failed; errno=14", "nanosleep() failed; errno=22",
                                 "nanosleep() failed; errno=22"));
     }},
};

INSTANTIATE_TEST_SUITE_P(Supervisor, SupervisorFaults, ::testing::ValuesIn(kRows), rowName);

}  // namespace
}  // namespace wkrel
