// Killing: every allocation, thread start, death check, record write and signal
// of a kill that can fail, and the fatal misuses.
#include <errno.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <unistd.h>

#include <memory>

#include "FaultTable.h"
#include "WardkeeperTestPeer.h"
#include "killer/Killer.h"

using namespace NsWardkeeper;
using Peer = NsWardkeeper::WardkeeperTestPeer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::ExitedWithCode;
using ::testing::IsEmpty;
using ::testing::Not;

namespace wkrel {
namespace {

// Breaks one step of a kill at a time and checks the exit status the caller still gets, together
// with the messages logged. The usual course of a row is to launch a child, arm a fault, call
// killChild(), collect the status, destroy the supervisor and settle() before reading the log.
// That order matters: a fault armed before the launch could be used up by the launch, and a thread
// that has not ended could still log. Children that ignore SIGTERM show what happens when the kill
// itself never gets going, while plain sleepers show which signal reached them.
const KILL_PROFILE_T kEmpty[] = {{nullptr, SIGTERM, {1, 0}}};
// One SIGTERM step of 30 ms and then the terminator. Against a child that ignores SIGTERM the
// Killer soon runs out of profiles and gives up.
const KILL_PROFILE_T kOneTerm[] = {{"SOFT", SIGTERM, {0, 30000000}}, {nullptr, 0, {0, 0}}};

// Builds the text logged for one profile's signal. That line is below WARN, so problems() does not
// return it and rows must look for it through log().
std::string profileKill(pid_t pid, int signal, const char* profile) {
    return "kill(childPid=" + str(pid) + ", signal=" + str(signal) + "); profile=" + profile;
}

// A child that ignores SIGTERM and SIGQUIT, launched and ready.
struct StubbornChild {
    // Returns only once the helper has said "ready", which it does after setting both signals to
    // be ignored; a SIGTERM sent earlier could still end it. This process's copy of the write end
    // is closed before the read, so a helper that dies early gives end of file instead of a read
    // that blocks.
    explicit StubbornChild(Wardkeeper& keeper) {
        wktest::Pipe ready;
        fd = launchHelper(keeper, "ignore_term_ready", {}, ready.write.get());
        ready.write.reset();
        said = readLine(ready.read.get());
        pid = Peer::childPid(keeper);
    }
    int fd = -1;
    pid_t pid = -1;
    // Rows compare this with "ready" themselves, because a fatal gtest assertion cannot be used
    // inside a constructor.
    std::string said;
};

// A fault in the kill of a child that ignores SIGTERM: only the teardown's
// SIGKILL ends it. `messages` are the problems before that SIGKILL's line.
FaultRow endsWithTeardownKill(const char* name, const char* function, int nth, int err,
                              std::vector<std::string> messages) {
    // Captures by copy, since the row runs long after this function has returned and its
    // parameters are gone.
    return {name, [=](FaultTest& t) {
                pid_t pid;
                {
                    // The inner scope destroys the supervisor before settle() waits for its
                    // threads and descriptors to go.
                    Wardkeeper keeper;
                    StubbornChild child(keeper);
                    ASSERT_EQ(child.said, "ready");
                    pid = child.pid;
                    // The nth call is counted from here, so whatever the launch allocated does not
                    // shift it: "new" with nth 3 is the third allocation of the kill, the first
                    // profile.
                    wktest::injectFault(function, err, nth);
                    keeper.killChild(kTermThenKill);
                    // The child ignores SIGTERM and the kill never started, so the wait can only
                    // end through the teardown's SIGKILL: 128 + 9 = 137.
                    EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGKILL);
                }
                t.settle();
                std::vector<std::string> expected = messages;
                expected.push_back(teardownKill(pid));
                EXPECT_THAT(t.problems(), ElementsAreArray(expected));
                // No line with "profile=" means that the failed kill sent none of its steps, not
                // even when only the second profile could not be allocated.
                EXPECT_THAT(t.log().texts(), Not(Contains(::testing::HasSubstr("profile="))));
            }};
}

class KillerFaults : public FaultTest {};

TEST_P(KillerFaults, ResultAndMessagesThenNothingLeftOver) {
    // Runs the row, clears any fault still armed, and only then compares threads, descriptors,
    // children and leaks with the baseline, so that a leftover fault cannot disturb the check.
    runRow();
}

// The nothrow allocations of one kill, in order: the Killer, the list, then
// one profile each; then the Killer's thread.
const FaultRow kRows[] = {
    endsWithTeardownKill("NewKiller", "new", 1, ENOMEM, {"new Killer failed"}),
    endsWithTeardownKill("NewList", "new", 2, ENOMEM, {"new List failed"}),
    endsWithTeardownKill("FirstKillProfile", "new", 3, ENOMEM, {"new KillProfile failed"}),
    endsWithTeardownKill("SecondKillProfile", "new", 4, ENOMEM, {"new KillProfile failed"}),
    endsWithTeardownKill("ThreadAttributes", "pthread_attr_init", 1, ENOMEM,
                         {"pthread_attr_init() failed; errno=12"}),
    endsWithTeardownKill("Thread", "pthread_create", 1, EAGAIN,
                         {"pthread_create() failed; errno=11"}),
    {"ProfileNameCopy",
     [](FaultTest& t) {
         // Held by pointer so that reset() can destroy the supervisor in mid-row, before settle().
         // The pid is read before that, while the supervisor still exists.
         auto owned = std::make_unique<Wardkeeper>();
         Wardkeeper& keeper = *owned;
         ASSERT_NE(launchHelper(keeper, "sleep", {"30000"}), -1);
         // Losing the copy of the name costs only the name: the SOFT step still sends its SIGTERM,
         // logged as "<unnamed>", and the status is 128 + 15 = 143.
         wktest::injectFault("strdup", ENOMEM, 1);
         keeper.killChild(kTermThenKill);
         const pid_t pid = Peer::childPid(keeper);
         EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGTERM);
         owned.reset();
         t.settle();
         EXPECT_TRUE(t.log().contains(profileKill(pid, SIGTERM, "<unnamed>")));
         EXPECT_THAT(t.problems(), ElementsAre("strdup(SOFT) failed"));
     }},
    {"DeathCheckInterrupted",
     [](FaultTest& t) {
         auto owned = std::make_unique<Wardkeeper>();
         Wardkeeper& keeper = *owned;
         ASSERT_NE(launchHelper(keeper, "sleep", {"30000"}), -1);
         // Fails two reads in a row, starting with the next one. An interrupted read is logged but
         // is not taken for death, so the SIGTERM still goes out.
         wktest::injectFault("read", EINTR, 1, 2);
         keeper.killChild(kTermThenKill);
         EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGTERM);
         owned.reset();
         t.settle();
         EXPECT_THAT(t.problems(), ElementsAre("read() failed; errno=4", "read() failed; errno=4"));
     }},
    {"DeathCheckFails",
     [](FaultTest& t) {
         // An unreadable pipe counts as death: nothing is signalled.
         auto owned = std::make_unique<Wardkeeper>();
         Wardkeeper& keeper = *owned;
         ASSERT_NE(launchHelper(keeper, "sleep", {"30000"}), -1);
         const pid_t pid = Peer::childPid(keeper);
         wktest::injectFault("read", EIO);
         keeper.killChild(kTermThenKill);
         // A zero timeout asks about this moment only. False shows that the child is still running
         // after killChild(), and the call logs the "Timed out" message expected below.
         EXPECT_FALSE(keeper.watchChild(timeval{0, 0}));
         // The row has to end the child itself, as the Killer will not. A status of 137 rather
         // than 143 then confirms that no SIGTERM from the profiles got there first.
         kill(pid, SIGKILL);
         EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGKILL);
         owned.reset();
         t.settle();
         EXPECT_THAT(t.problems(), ElementsAre("read() failed; errno=5",
                                               "Timed out waiting for childPid=" + str(pid) +
                                                   " to exit on its own"));
     }},
    {"GiveUpRecordWriteFails",
     [](FaultTest& t) {
         // The Killer's -1 is lost; the caller gets the Reaper's record of
         // the teardown's SIGKILL.
         auto owned = std::make_unique<Wardkeeper>();
         Wardkeeper& keeper = *owned;
         StubbornChild child(keeper);
         ASSERT_EQ(child.said, "ready");
         keeper.killChild(kOneTerm);
         // Has to be armed before the 30 ms of the SOFT step run out, because the Killer writes
         // its -1 after them.
         wktest::injectFault("write", EIO);
         EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGKILL);
         owned.reset();
         t.settle();
         EXPECT_THAT(t.problems(), ElementsAre("No profiles left for killing; giving up",
                                               "write() failed; errno=5", teardownKill(child.pid)));
     }},
    {"SignalRefused",
     [](FaultTest& t) {
         // The pidfd refuses (as under a seccomp profile): the signal goes by
         // id, the child dies of the first step, and one WARN says why.
         auto owned = std::make_unique<Wardkeeper>();
         Wardkeeper& keeper = *owned;
         ASSERT_NE(launchHelper(keeper, "sleep", {"30000"}), -1);
         const pid_t pid = Peer::childPid(keeper);
         // Covers ten calls, so a second try through the pidfd would be refused as well.
         wktest::injectFault("pidfd_send_signal", EPERM, 1, 10);
         // The second step is there to expose a lost signal: if FIRST did not reach the child,
         // SECOND would be logged 30 seconds later.
         const KILL_PROFILE_T twice[] = {
             {"FIRST", SIGTERM, {30, 0}}, {"SECOND", SIGTERM, {30, 0}}, {nullptr, 0, {0, 0}}};
         keeper.killChild(twice);
         EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGTERM);
         owned.reset();
         t.settle();
         EXPECT_TRUE(t.log().contains(profileKill(pid, SIGTERM, "FIRST")));
         EXPECT_FALSE(t.log().contains(profileKill(pid, SIGTERM, "SECOND")));
         EXPECT_THAT(t.problems(),
                     ElementsAre("pidfd_send_signal() failed; errno=1; signalling by process id"));
     }},
    {"NoPidfds",
     [](FaultTest& t) {
         auto owned = std::make_unique<Wardkeeper>();
         Wardkeeper& keeper = *owned;
         // A launch without a pidfd, as on a kernel without them.
         wktest::cloneDropsPidfdFlag(true);
         // Closes the other way to a pidfd too, so the supervisor has only the process id to work
         // with.
         wktest::injectFault("pidfd_open", ENOSYS, 1, 10);
         ASSERT_NE(launchHelper(keeper, "sleep", {"30000"}), -1);
         wktest::cloneDropsPidfdFlag(false);
         keeper.killChild(kTermThenKill);
         EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGTERM);
         owned.reset();
         t.settle();
         // The signal went through kill(). In contrast to a pidfd that refuses, having none at all
         // is no reason for a warning.
         EXPECT_GE(wktest::callCount("kill"), 1);
         EXPECT_THAT(t.problems(), IsEmpty());
     }},
    {"KillTwiceSignalsNothingMore",
     [](FaultTest& t) {
         auto owned = std::make_unique<Wardkeeper>();
         Wardkeeper& keeper = *owned;
         ASSERT_NE(launchHelper(keeper, "sleep", {"30000"}), -1);
         keeper.killChild(kTermThenKill);
         keeper.killChild(kTermThenKill);
         const pid_t pid = Peer::childPid(keeper);
         EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGTERM);
         owned.reset();
         t.settle();
         // Of the two kills only one gets as far as signalling. The other's death check fails with
         // errno 9 (EBADF), and an unreadable pipe counts as death, as in DeathCheckFails.
         EXPECT_EQ(t.log().count(profileKill(pid, SIGTERM, "SOFT")), 1);
         EXPECT_THAT(t.problems(), ElementsAre("read() failed; errno=9"));
     }},
    {"FatalMisuse",
     [](FaultTest&) {
         // EXPECT_EXIT runs its statement in a child process and matches only that child's
         // standard error, so each block sends the log there first. The exit does not end the test
         // process.
         EXPECT_EXIT(
             {
                 logToStderr();
                 Wardkeeper keeper;
                 keeper.killChild(nullptr);
             },
             ExitedWithCode(1), "LOGGED prio=6 tag=Wardkeeper text=killProfiles is NULL");
         // A null name ends the list whatever the other fields hold, so kEmpty counts as empty
         // although it names a signal and a wait.
         EXPECT_EXIT(
             {
                 logToStderr();
                 Wardkeeper keeper;
                 keeper.killChild(kEmpty);
             },
             ExitedWithCode(1), "LOGGED prio=6 tag=Wardkeeper text=killProfiles is empty");
         // Calls the thread's entry function directly, on the calling thread. The parentheses in
         // the expected text are escaped because it is a regular expression.
         EXPECT_EXIT(
             {
                 logToStderr();
                 killerThread(nullptr);
             },
             ExitedWithCode(1),
             "LOGGED prio=6 tag=Wardkeeper text=killerThread\\(\\) params is NULL");
     }},
};

// rowName makes each row's name part of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Killer, KillerFaults, ::testing::ValuesIn(kRows), rowName);

}  // namespace
}  // namespace wkrel
