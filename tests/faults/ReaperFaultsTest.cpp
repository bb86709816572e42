// Exit reporting and watching: every failure of the watchers' set-up through
// a real launch (the pipes before the clone, the Reaper after it), interrupted and failed polls,
// reads, waits and record writes, and a record written after the supervisor is gone.
#include <errno.h>
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "FaultTable.h"
#include "WardkeeperTestPeer.h"
#include "reaper/Reaper.h"

using namespace NsWardkeeper;
using Peer = NsWardkeeper::WardkeeperTestPeer;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace wkrel {
namespace {

// A watcher's pipe or descriptor cannot be made. They are made before the
// clone: -1, no child, and the object launches afterwards. `message` is the
// one ERROR, "" for none; the failing call is the `nth` of `function` in a
// launch.
FaultRow pipeFailure(const char* name, const char* function, int nth, int err,
                     const char* message) {
    // The row only stores this lambda and runs it later, after pipeFailure has returned, so
    // everything is captured by copy. The pointers stay valid because the table passes string
    // literals.
    return {name, [=](FaultTest& t) {
                Wardkeeper keeper;
                wktest::injectFault(function, err, nth);
                EXPECT_EQ(launchHelper(keeper, "exit", {"0"}), -1);
                // No clone was attempted, so the failure came before a child could exist. A set-up
                // step moved behind the clone would break this.
                EXPECT_EQ(wktest::callCount("clone"), 0);
                EXPECT_EQ(Peer::childPid(keeper), -1);
                EXPECT_EQ(childrenOfThisProcess(), std::vector<pid_t>());
                if (*message == '\0') {
                    EXPECT_THAT(t.problems(), IsEmpty());
                } else {
                    EXPECT_THAT(t.problems(), ElementsAre(message));
                }
                // The fault is withdrawn so that the second launch meets only real calls. Its
                // status 7 differs from the 0 asked for first, so it can only come from the second
                // child.
                wktest::clearFaults();
                ASSERT_NE(launchHelper(keeper, "exit", {"7"}), -1);
                EXPECT_EQ(keeper.waitChildExitStatus(), 7);
            }};
}

// The Reaper cannot be started: -1, the child killed and reaped (no zombie),
// the object refuses to launch again. `message` is the one ERROR, "" for none.
// The Reaper is the last thing a launch sets up: the failing call is the
// `fromEnd`-th last call of `function` that a successful launch makes.
FaultRow watcherFailure(const char* name, const char* function, int fromEnd, int err,
                        const char* message) {
    return {name, [=](FaultTest& t) {
                // A first, undisturbed launch measures how often `function` is called, because
                // that number depends on the build. The faulted launches below count back from it.
                int calls = 0;
                {
                    Wardkeeper probe;
                    wktest::clearFaults();
                    ASSERT_NE(launchHelper(probe, "exit", {"0"}), -1);
                    // Read before the wait, so that calls made by the wait itself do not move the
                    // index.
                    calls = wktest::callCount(function);
                    EXPECT_EQ(probe.waitChildExitStatus(), 0);
                }
                // Call numbers start at 1, so calls - fromEnd must be at least 1 for the first
                // attempt to name a real call.
                ASSERT_GT(calls, fromEnd);
                t.settle();
                // A sanitizer's runtime may make calls of its own after the
                // library's (ThreadSanitizer's pthread_create does): the
                // library's is among the last few.
                std::unique_ptr<Wardkeeper> owned;
                // With calls = 5 and fromEnd = 0 the attempts fail call 5, then 4, then 3. With
                // calls = 1 the second condition ends the loop after one attempt.
                for (int skip = 0; skip < 3 && calls - fromEnd - skip > 0; ++skip) {
                    // Each attempt starts with an empty log, so the messages checked at the end
                    // belong to the launch that failed and not to an earlier one that succeeded.
                    t.log().clear();
                    owned = std::make_unique<Wardkeeper>();
                    // Cleared after the object is built, as for the probe. Otherwise the
                    // allocation made by make_unique could count as a call of "new" and shift the
                    // index.
                    wktest::clearFaults();
                    wktest::injectFault(function, err, calls - fromEnd - skip);
                    // The break leaves `owned` holding the object whose launch failed. The child
                    // is a long sleeper, so if it is gone afterwards the launch must have ended
                    // it, not its own exit.
                    if (launchHelper(*owned, "sleep", {"30000"}) == -1) {
                        break;
                    }
                    // This launch succeeded, so the fault did not hit the library's call. It is
                    // withdrawn before the child is ended, and SIGTERM, signal 15, gives status
                    // 143.
                    wktest::clearFaults();
                    owned->killChild(kTermThenKill);
                    EXPECT_EQ(owned->waitChildExitStatus(), 128 + SIGTERM);
                    // Resetting the pointer marks the attempt as unsuccessful: if no attempt
                    // breaks out of the loop, the null check after it reports that.
                    owned.reset();
                    t.settle();
                }
                ASSERT_NE(owned, nullptr) << "no failing call made the launch fail";
                Wardkeeper& keeper = *owned;
                wktest::clearFaults();
                // Unlike after a failed pipe, the pid is kept although the child is already killed
                // and reaped. The object counts as used, and the second launch below is refused.
                EXPECT_NE(Peer::childPid(keeper), -1);
                EXPECT_EQ(childrenOfThisProcess(), std::vector<pid_t>());
                // This refusal and the one from watchChild each add one message. They are checked
                // as the last two entries and cut off, which leaves only what the failed launch
                // reported.
                EXPECT_EQ(launchHelper(keeper, "exit", {"0"}), -1);
                EXPECT_FALSE(keeper.watchChild(timeval{0, 0}));
                std::vector<std::string> problems = t.problems();
                // Guards the index below: size() is unsigned, and size() - 2 would wrap round with
                // fewer than two messages.
                ASSERT_GE(problems.size(), 2u);
                EXPECT_EQ(problems[problems.size() - 2], kReuse);
                EXPECT_EQ(problems.back(), "Invalid attempt to watch an unwatchable child");
                problems.resize(problems.size() - 2);
                if (*message == '\0') {
                    EXPECT_THAT(problems, IsEmpty());
                } else {
                    // Only the start of the text is compared, but ElementsAre still demands
                    // exactly one message.
                    EXPECT_THAT(problems, ElementsAre(StartsWith(message)));
                }
            }};
}

class ReaperFaults : public FaultTest {};

TEST_P(ReaperFaults, ResultAndMessagesThenNothingLeftOver) {
    runRow();
}

// The third argument of pipeFailure is a position within the launch: pipe2 call 1 makes the user's
// pipe and call 2 the Killer's, while fcntl call 1 duplicates and calls 2 and 3 get and set the
// flags. A new pipe2 or fcntl call earlier in the launch shifts these numbers. The messages hold
// Linux errno values, such as 24 for EMFILE and 23 for ENFILE.
const FaultRow kRows[] = {
    pipeFailure("UserPipe", "pipe2", 1, EMFILE, "pipe() failed; errno=24"),
    pipeFailure("WriteEndDuplicate", "fcntl", 1, EMFILE, "dup() failed; errno=24"),
    pipeFailure("KillerPipe", "pipe2", 2, ENFILE, "pipe() failed; errno=23"),
    pipeFailure("NonBlockingGet", "fcntl", 2, EBADF, ""),
    pipeFailure("NonBlockingSet", "fcntl", 3, EINVAL, ""),
    watcherFailure("NewReaper", "new", 0, ENOMEM, "new Reaper failed"),
    watcherFailure("ThreadAttributes", "pthread_attr_init", 0, ENOMEM,
                   "pthread_attr_init() failed; errno=12"),
    watcherFailure("ReaperThread", "pthread_create", 0, EAGAIN,
                   "pthread_create() failed; errno=11"),
    {"WatchInterrupted",
     [](FaultTest& t) {
         Wardkeeper keeper;
         ASSERT_NE(launchHelper(keeper, "exit", {"3"}), -1);
         // Polls 1 to 3 are interrupted and the fourth is real, hence three messages and a
         // successful watch.
         wktest::injectFault("poll", EINTR, 1, 3);
         EXPECT_TRUE(keeper.watchChild(timeval{30, 0}));
         EXPECT_EQ(keeper.waitChildExitStatus(), 3);
         EXPECT_THAT(t.problems(), ElementsAre("Got EINTR", "Got EINTR", "Got EINTR"));
     }},
    {"WatchFails",
     [](FaultTest& t) {
         Wardkeeper keeper;
         ASSERT_NE(launchHelper(keeper, "exit", {"4"}), -1);
         // Without a position or count only the next call fails. The first watch therefore gives
         // up at once without an ERROR, and the second one works on the same object.
         wktest::injectFault("poll", ENOMEM);
         EXPECT_FALSE(keeper.watchChild());
         EXPECT_TRUE(keeper.watchChild());
         EXPECT_EQ(keeper.waitChildExitStatus(), 4);
         EXPECT_THAT(t.problems(), IsEmpty());
     }},
    {"WatchTimesOut",
     [](FaultTest& t) {
         Wardkeeper keeper;
         wktest::Pipe gate;
         ASSERT_NE(launchHelper(keeper, "wait_eof", {"5"}, gate.read.get()), -1);
         gate.read.reset();
         // The child cannot exit while the write end of the gate is open, so the 20 ms run out
         // however fast the machine is. Closing that end then lets it exit with 5.
         EXPECT_FALSE(keeper.watchChild(timeval{0, 20000}));
         gate.write.reset();
         EXPECT_EQ(keeper.waitChildExitStatus(), 5);
         EXPECT_THAT(t.problems(),
                     ElementsAre("Timed out waiting for childPid=" + str(Peer::childPid(keeper)) +
                                 " to exit on its own"));
     }},
    {"ReadInterrupted",
     [](FaultTest& t) {
         Wardkeeper keeper;
         ASSERT_NE(launchHelper(keeper, "exit", {"3"}), -1);
         // Once the watch succeeds the record is already in the pipe, so the faults armed next
         // meet the reads of the wait.
         ASSERT_TRUE(keeper.watchChild());
         wktest::injectFault("read", EINTR, 1, 2);
         EXPECT_EQ(keeper.waitChildExitStatus(), 3);
         EXPECT_THAT(t.problems(), ElementsAre("read() failed; errno=4", "read() failed; errno=4"));
     }},
    {"ReadFails",
     [](FaultTest& t) {
         Wardkeeper keeper;
         ASSERT_NE(launchHelper(keeper, "exit", {"3"}), -1);
         ASSERT_TRUE(keeper.watchChild());
         // EIO is not retried as EINTR is: one failed read ends the call with -1.
         wktest::injectFault("read", EIO);
         EXPECT_EQ(keeper.waitChildExitStatus(), -1);
         // The record stays in the pipe.
         EXPECT_EQ(keeper.waitChildExitStatus(), 3);
         EXPECT_THAT(t.problems(),
                     ElementsAre("read() failed; errno=5",
                                 "User got empty exitStatus from Reaper or Killer; childPid=" +
                                     str(Peer::childPid(keeper))));
     }},
    {"StatusWaitInterrupted",
     [](FaultTest& t) {
         Utils::mMinLogPri.store(LOG_PRI_DEBUG);
         Wardkeeper keeper;
         // Armed before the launch, because the Reaper's thread may reach waitid before
         // launchHelper returns.
         wktest::injectFault("waitid", EINTR, 1, 2);
         ASSERT_NE(launchHelper(keeper, "raise", {str(SIGTERM)}), -1);
         EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGTERM);
         // One line per attempt: two interrupted and one that reaps the child.
         EXPECT_EQ(t.log().count("Waiting to reap childPid=" + str(Peer::childPid(keeper))), 3);
         EXPECT_THAT(t.problems(), IsEmpty());
     }},
    {"StatusWaitFails",
     [](FaultTest& t) {
         Wardkeeper keeper;
         // The faked ECHILD keeps the real wait from happening, so the child stays a zombie and
         // the caller gets -1.
         wktest::injectFault("waitid", ECHILD);
         ASSERT_NE(launchHelper(keeper, "exit", {"7"}), -1);
         EXPECT_EQ(keeper.waitChildExitStatus(), -1);
         const pid_t pid = Peer::childPid(keeper);
         EXPECT_THAT(t.problems(),
                     ElementsAre("waitpid(childPid=" + str(pid) + ") failed; errno=10"));
         // Nobody else reaps it.
         int status = 0;
         // Proves that the child was left unreaped with its true status 7, and removes it so that
         // no child is left over after the row.
         ASSERT_EQ(waitpid(pid, &status, 0), pid);
         EXPECT_EQ(exitStatusOf(status), 7);
     }},
    {"RecordWriteInterrupted",
     [](FaultTest& t) {
         Wardkeeper keeper;
         // The Reaper writes from its own thread, so the fault must be in place before the child
         // can exit. The third attempt delivers the 9.
         wktest::injectFault("write", EINTR, 1, 2);
         ASSERT_NE(launchHelper(keeper, "exit", {"9"}), -1);
         EXPECT_EQ(keeper.waitChildExitStatus(), 9);
         EXPECT_THAT(t.problems(),
                     ElementsAre("write() failed; errno=4", "write() failed; errno=4"));
     }},
    {"RecordWriteFails",
     [](FaultTest& t) {
         // The record is lost: the caller learns nothing until the last write
         // end closes, here through the Killer, which finds the child reaped.
         Wardkeeper keeper;
         wktest::injectFault("write", EIO);
         ASSERT_NE(launchHelper(keeper, "exit", {"9"}), -1);
         const pid_t pid = Peer::childPid(keeper);
         // Waits for the Reaper's sign to the Killer, so that what follows does not race with the
         // child's exit.
         ASSERT_TRUE(waitReadable(Peer::killerFromReaperFd(keeper)));
         // A zero timeout looks once. The user's pipe holds no record and has not reached its end,
         // so the watch times out although the child is dead.
         EXPECT_FALSE(keeper.watchChild(timeval{0, 0}));
         keeper.killChild(kTermThenKill);
         EXPECT_EQ(keeper.waitChildExitStatus(), -1);
         EXPECT_THAT(
             t.problems(),
             ElementsAre("write() failed; errno=5",
                         "Timed out waiting for childPid=" + str(pid) + " to exit on its own",
                         "User got empty exitStatus from Reaper or Killer; childPid=" + str(pid)));
     }},
    {"RecordAfterTheSupervisorIsGone",
     [](FaultTest& t) {
         wktest::Pipe gate;
         {
             // The inner scope destroys the supervisor while the child still waits on the gate,
             // which leaves the Reaper's record without a reader.
             Wardkeeper keeper;
             ASSERT_NE(launchHelper(keeper, "wait_eof", {"0"}, gate.read.get()), -1);
         }
         gate.read.reset();
         gate.write.reset();
         // The record is written on the Reaper's thread at some moment after the gate closes, so
         // the message has to be waited for. EPIPE is 32 on Linux.
         EXPECT_TRUE(t.log().waitFor("write() failed; errno=" + str(EPIPE), kPatience));
         t.settle();
         EXPECT_THAT(t.problems(), ElementsAre("write() failed; errno=32"));
     }},
    {"ReaperThreadWithoutItsParameter",
     [](FaultTest&) {
         // The call ends the whole process with status 1, so it runs in a death test's child
         // process. logToStderr() puts the message where the pattern can be matched.
         EXPECT_EXIT(
             {
                 logToStderr();
                 reaperThread(nullptr);
             },
             ExitedWithCode(1),
             "LOGGED prio=6 tag=Wardkeeper text=reaperThread\\(\\) params is NULL");
     }},
};

INSTANTIATE_TEST_SUITE_P(Reaper, ReaperFaults, ::testing::ValuesIn(kRows), rowName);

}  // namespace
}  // namespace wkrel
