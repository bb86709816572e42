#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Fds.h"
#include "Helpers.h"
#include "LibraryTest.h"
#include "Patience.h"
#include "Pipe.h"
#include "Wardkeeper.h"
#include "WardkeeperTestPeer.h"

extern char** environ;

using namespace NsWardkeeper;
using Peer = NsWardkeeper::WardkeeperTestPeer;
using std::chrono::milliseconds;

namespace {

// Flattens a timeval so that remaining times compare as one number: {2, 500000} gives 2500000. The
// timeouts measured here are at most 60 seconds, 60000000, which fits even a 32-bit long.
long micros(const struct timeval& tv) {
    return static_cast<long>(tv.tv_sec) * 1000000L + static_cast<long>(tv.tv_usec);
}

// A supervisor whose child is forked by the test: it exits with `code` at
// once, or, when held, once released. Every message is let through, so that
// a test can wait until its reaper thread is gone and none of it outlives the
// test.
class WatchTest : public wktest::LibraryTest {
  protected:
    void SetUp() override { Utils::mMinLogPri.store(LOG_PRI_VERBOSE); }
    void TearDown() override {
        // A held child that was never released exits now.
        closeGate();
        // Waits only if setup succeeded, since otherwise no reaper thread will log its end. The
        // gate has to be closed first: a held child blocked in read() would keep the reaper
        // waiting for it.
        if (mStarted) {
            EXPECT_TRUE(mLog.waitFor("reaperThread is dying", wktest::kPatience));
        }
    }

    void superviseExit(int code) {
        // A failed ASSERT inside forkChild returns from that function only, so the wrapper is
        // needed to stop here before a bad pid reaches setupChildWatchers.
        ASSERT_NO_FATAL_FAILURE(forkChild(code, false));
        mStarted = Peer::setupChildWatchers(mKeeper, mPid);
        ASSERT_TRUE(mStarted);
    }
    void superviseHeld() {
        ASSERT_NO_FATAL_FAILURE(forkChild(0, true));
        mStarted = Peer::setupChildWatchers(mKeeper, mPid);
        ASSERT_TRUE(mStarted);
    }
    // The held child exits with `code`.
    void release(int code) {
        // The exit code travels as one byte. A code such as 143 may turn negative in a signed
        // char, and the child's cast to unsigned char restores it.
        const char byte = static_cast<char>(code);
        ASSERT_EQ(write(mGate, &byte, 1), 1);
        closeGate();
    }
    // Forks the supervised child and keeps the write end of a gate pipe in mGate. A held child
    // blocks reading the gate and exits with the byte it receives, or with 0 if the gate closes
    // without one. A child that is not held exits with `code` without reading.
    void forkChild(int code, bool held) {
        int gate[2];
        // Close-on-exec keeps a program spawned by a test from inheriting the write end, which
        // would delay the end of file that frees a held child.
        ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
        mPid = fork();
        ASSERT_NE(mPid, -1);
        if (mPid == 0) {
            // Without this the child would hold a write end of its own gate, and closing the
            // parent's end would never give it end of file.
            close(gate[1]);
            char byte = static_cast<char>(code);
            if (held && read(gate[0], &byte, 1) != 1) {
                byte = 0;
            }
            // _exit() skips the exit handlers and stdio flushing of the test process that the
            // child is a copy of.
            _exit(static_cast<unsigned char>(byte));
        }
        close(gate[0]);
        mGate = gate[1];
        // The keeper's own copy of the pid, which its messages name; setupChildWatchers is given
        // the pid separately.
        Peer::childPid(mKeeper) = mPid;
    }
    // Can be called repeatedly: release() closes the gate and TearDown calls this again, when -1
    // makes it a no-op.
    void closeGate() {
        if (mGate != -1) {
            close(mGate);
            mGate = -1;
        }
    }
    // Blocks until the Reaper has closed its reaper-to-killer end.
    void waitForReaperEnd() {
        struct pollfd end = {Peer::killerFromReaperFd(mKeeper), POLLIN, 0};
        // poll() reports a hang-up even though only POLLIN is asked for, so it wakes when the last
        // write end closes. The limit is 60 seconds. The poll is needed because this descriptor is
        // non-blocking and an early read would fail with EAGAIN.
        ASSERT_EQ(poll(&end, 1, 60000), 1);
        char byte;
        EXPECT_EQ(read(end.fd, &byte, 1), 0);
    }
    std::string pid() const { return std::to_string(mPid); }

    Wardkeeper mKeeper;
    pid_t mPid = -1;
    // Write end of the gate, owned by the fixture; -1 once closed.
    int mGate = -1;
    bool mStarted = false;
};

// Tries the unlimited, pointer and by-value forms on a keeper that never had a child. Only the
// by-value form announces its timeout, and it does so before the refusal: {2, 500000} is printed
// as 2.500000. Comparing the whole log also shows that nothing else was said.
TEST_F(WatchTest, WithoutAChildNothingIsWatched) {
    EXPECT_FALSE(mKeeper.watchChild());
    struct timeval zero = {0, 0};
    EXPECT_FALSE(mKeeper.watchChild(&zero));
    EXPECT_FALSE(mKeeper.watchChild(timeval{2, 500000}));
    EXPECT_EQ(mKeeper.waitChildExitStatus(), -1);
    EXPECT_EQ(mLog.texts(), (std::vector<std::string>{
                                "Invalid attempt to watch an unwatchable child",
                                "Invalid attempt to watch an unwatchable child",
                                "Waiting 2.500000 secs for childPid=-1",
                                "Invalid attempt to watch an unwatchable child",
                                "Invalid attempt to wait with non-existent child watcher",
                            }));
}

TEST_F(WatchTest, SetUpMakesFiveCloseOnExecEndsAndKeepsThree) {
    superviseHeld();
    const int userFromReaper = Peer::userFromReaperFd(mKeeper);
    const int killerToUser = Peer::killerToUserFd(mKeeper);
    const int killerFromReaper = Peer::killerFromReaperFd(mKeeper);
    for (int fd : {userFromReaper, killerToUser, killerFromReaper}) {
        EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << fd;
    }
    // Only the killer's read end is non-blocking. The user's read end must block, as waiting for
    // the status relies on it.
    EXPECT_EQ(fcntl(userFromReaper, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(fcntl(killerToUser, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(fcntl(killerFromReaper, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    // Equal targets mean one pipe: killerToUserFd is a second write end of the pipe that
    // userFromReaperFd reads.
    EXPECT_EQ(wktest::fdTarget(killerToUser), wktest::fdTarget(userFromReaper));

    // The Reaper still holds its end while the child lives.
    char byte;
    // An empty pipe with a writer left gives EAGAIN; a return of 0 would mean that the write end
    // was already closed.
    EXPECT_EQ(read(killerFromReaper, &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);

    const std::vector<std::string> texts = mLog.texts();
    // At least five, not exactly five, because the reaper thread may already have logged more. The
    // keeper does not retain the reaper's two ends, so their messages are checked by prefix only.
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts[0], "userFromReaperFd=" + std::to_string(userFromReaper));
    EXPECT_EQ(texts[1].rfind("reaperToUserFd=", 0), 0u);
    EXPECT_EQ(texts[2], "killerToUserFd=" + std::to_string(killerToUser));
    EXPECT_EQ(texts[3], "killerFromReaperFd=" + std::to_string(killerFromReaper));
    EXPECT_EQ(texts[4].rfind("reaperToKillerFd=", 0), 0u);
}

TEST_F(WatchTest, StatusThenPaddingThenEndOfFile) {
    superviseHeld();
    release(3);
    EXPECT_TRUE(mKeeper.watchChild());
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 3);
    EXPECT_TRUE(mLog.contains("User waiting for Reaper; childPid=" + pid()));
    EXPECT_TRUE(mLog.contains("User got exitStatus=3 from Reaper; childPid=" + pid()));
    EXPECT_TRUE(mLog.contains("User got notif from Reaper or Killer; childPid=" + pid()));

    // The record's last NUL is still in the pipe.
    EXPECT_EQ(mKeeper.waitChildExitStatus(), -1);
    const std::string empty = "User got empty exitStatus from Reaper or Killer; childPid=" + pid();
    EXPECT_EQ(mLog.count(empty), 1);

    // With the Reaper's end and the second write end closed, end of file.
    ASSERT_NO_FATAL_FAILURE(waitForReaperEnd());
    close(Peer::killerToUserFd(mKeeper));
    // Clears the field so that the closed number, which the system can hand out again, is no
    // longer taken for an open end.
    Peer::killerToUserFd(mKeeper) = -1;
    struct timeval zero = {0, 0};
    // End of file makes the pipe readable, so watchChild returns true although no status follows.
    // True means that there is something to read, not that a status was recorded.
    EXPECT_TRUE(mKeeper.watchChild(&zero));
    EXPECT_EQ(mKeeper.waitChildExitStatus(), -1);
    EXPECT_EQ(mLog.count(empty), 2);
}

TEST_F(WatchTest, WaitingRecordIsSeenAtOnceByEveryForm) {
    superviseExit(3);
    // Makes sure the reaper is done before the zero timeout below, which would otherwise race with
    // the child's exit.
    ASSERT_NO_FATAL_FAILURE(waitForReaperEnd());
    struct timeval zero = {0, 0};
    EXPECT_TRUE(mKeeper.watchChild(&zero));
    struct timeval byValue = {2, 500000};
    EXPECT_TRUE(mKeeper.watchChild(byValue));
    // The by-value form works on a copy, so the caller's timeout keeps its 2.5 seconds. The
    // pointer form writes the remaining time back.
    EXPECT_EQ(byValue.tv_sec, 2);
    EXPECT_EQ(byValue.tv_usec, 500000);
    EXPECT_TRUE(mLog.contains("Waiting 2.500000 secs for childPid=" + pid()));
    EXPECT_TRUE(mKeeper.watchChild());
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 3);
}

TEST_F(WatchTest, TimeOutLeavesTheChildWatchable) {
    superviseHeld();
    const std::string timedOut = "Timed out waiting for childPid=" + pid() + " to exit on its own";
    struct timeval zero = {0, 0};
    EXPECT_FALSE(mKeeper.watchChild(&zero));
    // A timeout that ran out is written back as zero: 0 stays 0 here, and the 20000 microseconds
    // below become 0.
    EXPECT_EQ(micros(zero), 0);
    struct timeval brief = {0, 20000};
    EXPECT_FALSE(mKeeper.watchChild(&brief));
    EXPECT_EQ(micros(brief), 0);
    EXPECT_FALSE(mKeeper.watchChild(timeval{0, 1000}));
    EXPECT_EQ(mLog.count(timedOut), 3);

    // What select refuses as invalid fails the same way, without a message.
    mLog.clear();
    // Microseconds must stay below 1000000, so this is the smallest value out of range; the next
    // line tries negative seconds.
    EXPECT_FALSE(mKeeper.watchChild(timeval{0, 1000000}));
    EXPECT_FALSE(mKeeper.watchChild(timeval{-1, 0}));
    // So does a failed wait.
    wktest::injectFault("poll", ENOMEM);
    // With 60 seconds allowed, a prompt false can only come from the injected failure, not from
    // the time running out.
    EXPECT_FALSE(mKeeper.watchChild(timeval{60, 0}));
    EXPECT_EQ(mLog.count(timedOut), 0);
    EXPECT_EQ(mLog.count("Got EINTR"), 0);

    release(9);
    struct timeval generous = {60, 0};
    EXPECT_TRUE(mKeeper.watchChild(&generous));
    // The time left must lie strictly between 0 and 60000000 microseconds: some was used, but the
    // wait ended before the limit.
    EXPECT_LT(micros(generous), 60L * 1000000L);
    EXPECT_GT(micros(generous), 0);
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 9);
}

TEST_F(WatchTest, UnlimitedWaitEndsWhenTheChildDoes) {
    superviseHeld();
    // The release may come before or during the wait, and both orders must give 11. The join comes
    // before TearDown, as both threads touch mGate.
    std::thread releaser([this] { release(11); });
    EXPECT_TRUE(mKeeper.watchChild());
    releaser.join();
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 11);
}

// Does nothing, but has to exist: the default action of SIGUSR1 would end the process, and an
// ignored signal would not interrupt a wait.
void onSignal(int) {}

TEST_F(WatchTest, HandledSignalInterruptsTheWaitWhichGoesOn) {
    superviseHeld();
    struct sigaction handler = {};
    handler.sa_handler = onSignal;
    sigemptyset(&handler.sa_mask);
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGUSR1, &handler, &previous), 0);

    // Taken on the waiting thread before the other one starts, so that the signals go to the
    // thread inside watchChild and not to the sender.
    const pthread_t waiter = pthread_self();
    std::thread interrupter([&] {
        // Signals until the waiter has logged an interruption, then lets the
        // child end; the deadline only keeps a broken build from hanging.
        const auto giveUp = std::chrono::steady_clock::now() + wktest::kPatience;
        // One signal could land before the wait has begun and interrupt nothing, so another is
        // sent after each 20 ms without the message.
        while (!mLog.waitFor("Got EINTR", milliseconds(20)) &&
               std::chrono::steady_clock::now() < giveUp) {
            pthread_kill(waiter, SIGUSR1);
        }
        release(5);
    });
    struct timeval timeout = {60, 0};
    EXPECT_TRUE(mKeeper.watchChild(&timeout));
    interrupter.join();
    EXPECT_GE(mLog.count("Got EINTR"), 1);
    // The remaining time is written back even after interruptions, so it must have shrunk from the
    // full 60 seconds.
    EXPECT_LT(micros(timeout), 60L * 1000000L);
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 5);
    // Restored only after the interrupter has been joined; a signal sent later would meet the
    // default action and kill the test.
    ASSERT_EQ(sigaction(SIGUSR1, &previous, nullptr), 0);
}

// An fd_set holds only descriptors below FD_SETSIZE, so a wait built on one could not handle this
// pipe. The test checks both a time-out and a real exit on such a descriptor.
TEST_F(WatchTest, DescriptorAboveTheSelectBoundIsWatched) {
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const struct rlimit saved = limit;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2048) {
        GTEST_SKIP() << "hard descriptor limit " << limit.rlim_max;
    }
    // Raises the soft limit only as far as needed; 2048 leaves room for the pipes made after the
    // fillers reach 1100.
    if (limit.rlim_cur < 2048) {
        limit.rlim_cur = 2048;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    // Fill every lower slot, so that the library's pipes land above 1100.
    std::vector<int> fillers;
    for (;;) {
        // Each duplicate takes the lowest free number, so the loop fills every gap on the way up
        // to 1100.
        const int fd = fcntl(0, F_DUPFD_CLOEXEC, 0);
        ASSERT_NE(fd, -1);
        fillers.push_back(fd);
        if (fd >= 1100) {
            break;
        }
    }
    superviseHeld();
    // The fillers can go once the pipes exist, since open descriptors keep their numbers.
    for (int fd : fillers) {
        close(fd);
    }
    ASSERT_GT(Peer::userFromReaperFd(mKeeper), FD_SETSIZE);

    struct timeval zero = {0, 0};
    EXPECT_FALSE(mKeeper.watchChild(&zero));
    EXPECT_TRUE(mLog.contains("Timed out waiting for childPid=" + pid() + " to exit on its own"));
    release(7);
    EXPECT_TRUE(mKeeper.watchChild(timeval{60, 0}));
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 7);
    // Puts the limit back for later tests in this process. The keeper's high descriptors stay
    // usable, because a lower limit only affects new ones.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST_F(WatchTest, NoDescriptorReachesAProgramStartedOtherwise) {
    superviseHeld();
    int report[2];
    // Made without close-on-exec, unlike the supervisor's pipes, because the helper must inherit
    // the write end to report on.
    ASSERT_EQ(pipe(report), 0);
    wktest::HelperCommand command("report_fds", {std::to_string(report[1])});
    pid_t spawned = -1;
    ASSERT_EQ(posix_spawn(&spawned, command.file(), nullptr, nullptr, command.argv(), environ), 0);
    // readAll can see end of file only once this copy of the write end is closed too.
    close(report[1]);
    const std::string listing = wktest::readAll(report[0]);
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(spawned, &status, 0), spawned);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Proves that the helper really listed its descriptors; an empty listing would otherwise
    // satisfy the two absence checks below.
    EXPECT_NE(listing.find(std::to_string(report[1]) + " pipe:"), std::string::npos) << listing;
    // Compares pipe targets rather than numbers, which may mean something else in the new program.
    // Both ends of a pipe share a target, so this covers the write ends as well.
    const std::string userPipe = wktest::fdTarget(Peer::userFromReaperFd(mKeeper));
    const std::string killerPipe = wktest::fdTarget(Peer::killerFromReaperFd(mKeeper));
    // An empty string is found at position 0 of any listing, so the checks below would mean
    // nothing.
    ASSERT_FALSE(userPipe.empty());
    ASSERT_FALSE(killerPipe.empty());
    EXPECT_EQ(listing.find(userPipe), std::string::npos) << listing;
    EXPECT_EQ(listing.find(killerPipe), std::string::npos) << listing;

    release(0);
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 0);
}

// The five descriptors by role, as setupChildWatchers reports them.
enum Role { kUserFromReaper, kReaperToUser, kKillerToUser, kKillerFromReaper, kReaperToKiller };

// One failure of the setup: call number `nth` of `function`, counted from 1, fails with `err`.
// closeOrder lists the descriptors that must then be closed, in exactly that order, and is empty
// when none had been made.
struct SetupFailure {
    const char* name;
    const char* function;
    int nth;
    int err;
    const char* error;  // the ERROR message's beginning, or "" for none
    std::vector<Role> closeOrder;
};

void PrintTo(const SetupFailure& c, std::ostream* os) {
    *os << c.name;
}

class SetupFailureTest : public wktest::LibraryTest,
                         public ::testing::WithParamInterface<SetupFailure> {};

// Recovers a descriptor from the setup's own messages, since the fields are -1 again after a
// failure: "userFromReaperFd=12" with the prefix "userFromReaperFd=" gives 12. Returns -1 if no
// message starts with the prefix.
int roleFd(const std::vector<std::string>& texts, const std::string& prefix) {
    for (const std::string& text : texts) {
        if (text.rfind(prefix, 0) == 0) {
            return std::stoi(text.substr(prefix.size()));
        }
    }
    return -1;
}

TEST_P(SetupFailureTest, ClosesWhatItMadeInOrderAndStaysUnwatchable) {
    const SetupFailure c = GetParam();
    Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
    Wardkeeper keeper;
    const std::vector<int> before = wktest::openFds();
    // Resets the call counters, so that callCount below counts the setup's calls alone.
    wktest::clearFaults();
    wktest::injectFault(c.function, c.err, c.nth);
    wktest::startCloseLog();
    // No Reaper may start, so the pid is never waited for.
    EXPECT_FALSE(Peer::setupChildWatchers(keeper, 4242));
    // Stopped straight after the setup, so that closes made by later checks cannot enter the list.
    const std::vector<int> closes = wktest::stopCloseLog();
    // The count ends at the failing call, so the setup did not retry it or call that function
    // again.
    EXPECT_EQ(wktest::callCount(c.function), c.nth);

    const std::vector<std::string> texts = mLog.texts();
    // Indexed by Role, so the order here must match the enum.
    const int fds[] = {roleFd(texts, "userFromReaperFd="), roleFd(texts, "reaperToUserFd="),
                       roleFd(texts, "killerToUserFd="), roleFd(texts, "killerFromReaperFd="),
                       roleFd(texts, "reaperToKillerFd=")};
    std::vector<int> expected;
    for (Role role : c.closeOrder) {
        ASSERT_NE(fds[role], -1) << role;
        expected.push_back(fds[role]);
    }
    // In the KillerPipe case, if the messages gave 5, 6 and 7 for userFromReaper, reaperToUser and
    // killerToUser, the closes must be 7, 5, 6.
    EXPECT_EQ(closes, expected);
    EXPECT_EQ(wktest::openFds(), before);

    EXPECT_EQ(Peer::userFromReaperFd(keeper), -1);
    EXPECT_EQ(Peer::killerToUserFd(keeper), -1);
    EXPECT_EQ(Peer::killerFromReaperFd(keeper), -1);
    // Must stay the last call that logs, because its warning is taken off the end of `errors`
    // below.
    EXPECT_FALSE(keeper.watchChild());

    std::vector<std::string> errors;
    for (const wktest::LogRecord& record : mLog.records()) {
        if (record.priority >= ANDROID_LOG_WARN) {
            errors.push_back(record.text);
        }
    }
    errors.pop_back();  // the refused watch above
    if (c.error[0] == '\0') {
        // errors[0] is evaluated only when the expectation fails, and then the vector has an
        // element.
        EXPECT_TRUE(errors.empty()) << errors[0];
    } else {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
    }
}

// Expected when the second or third fcntl call fails: the newer pipe is closed first, then the
// duplicate, then the first pipe, with the read end before the write end in each pipe.
const std::vector<Role> kAllFive = {kKillerFromReaper, kReaperToKiller, kKillerToUser,
                                    kUserFromReaper, kReaperToUser};
// The Reaper closes its two ends first, then the supervisor its three.
const std::vector<Role> kReaperThenOwn = {kReaperToUser, kReaperToKiller, kKillerFromReaper,
                                          kKillerToUser, kUserFromReaper};

// The cases follow the setup's steps, so later ones have more to close. The duplicate is made
// through fcntl, which is why its first call yields the dup() message and the flag calls are
// numbers 2 and 3. The errno values in the texts are Linux's: EMFILE 24, ENFILE 23, ENOMEM 12,
// EPERM 1.
INSTANTIATE_TEST_SUITE_P(
    Faults, SetupFailureTest,
    ::testing::Values(SetupFailure{"UserPipe", "pipe2", 1, EMFILE, "pipe() failed; errno=24", {}},
                      SetupFailure{"Duplicate",
                                   "fcntl",
                                   1,
                                   EMFILE,
                                   "dup() failed; errno=24",
                                   {kUserFromReaper, kReaperToUser}},
                      SetupFailure{"KillerPipe",
                                   "pipe2",
                                   2,
                                   ENFILE,
                                   "pipe() failed; errno=23",
                                   {kKillerToUser, kUserFromReaper, kReaperToUser}},
                      SetupFailure{"GetFlags", "fcntl", 2, EBADF, "", kAllFive},
                      SetupFailure{"SetFlags", "fcntl", 3, EINVAL, "", kAllFive},
                      SetupFailure{"NewReaper", "new", 1, ENOMEM, "new Reaper failed",
                                   kReaperThenOwn},
                      SetupFailure{"AttrInit", "pthread_attr_init", 1, ENOMEM,
                                   "pthread_attr_init() failed; errno=12", kReaperThenOwn},
                      SetupFailure{"ThreadCreate", "pthread_create", 1, EPERM,
                                   "pthread_create() failed; errno=1", kReaperThenOwn}),
    [](const ::testing::TestParamInfo<SetupFailure>& param) { return param.param.name; });

// What the reader makes of the bytes in the pipe, through a pipe of the test.
class WaitRecordTest : public wktest::LibraryTest {
  protected:
    void SetUp() override {
        // release() hands the read end over to the keeper, so that the Pipe no longer owns it and
        // it is not closed twice.
        Peer::userFromReaperFd(mKeeper) = mPipe.read.release();
        // Only a number for the messages to show; no process is started.
        Peer::childPid(mKeeper) = 321;
    }
    void put(const std::string& bytes) {
        ASSERT_EQ(write(mPipe.write.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    void closeWriteEnd() { mPipe.write.reset(); }

    Wardkeeper mKeeper;  // closes the read end
    wktest::Pipe mPipe;  // its write end closes before the keeper
};

const char kEmpty[] = "User got empty exitStatus from Reaper or Killer; childPid=321";

// `bytes` is a std::string because it contains NULs; `text` is the part before the first NUL,
// which the message must quote.
struct InvalidCase {
    std::string bytes;
    const char* text;
};

void PrintTo(const InvalidCase& c, std::ostream* os) {
    *os << c.text;
}

class InvalidRecordTest : public WaitRecordTest,
                          public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(InvalidRecordTest, IsReportedWithItsText) {
    put(GetParam().bytes);
    EXPECT_EQ(mKeeper.waitChildExitStatus(), -1);
    EXPECT_EQ(mLog.texts(), std::vector<std::string>{"User got invalid exitStatus=\"" +
                                                     std::string(GetParam().text) +
                                                     "\" from Reaper or Killer; childPid=321"});
}

// The explicit length 4 keeps the NULs, where a plain literal would stop at the first. 256 and -2
// lie just outside the accepted range of -1 to 255, 999 is far outside, and abc is no number.
INSTANTIATE_TEST_SUITE_P(Texts, InvalidRecordTest,
                         ::testing::Values(InvalidCase{std::string("256\0", 4), "256"},
                                           InvalidCase{std::string("999\0", 4), "999"},
                                           InvalidCase{std::string("-2\0\0", 4), "-2"},
                                           InvalidCase{std::string("abc\0", 4), "abc"}));

TEST_F(WaitRecordTest, ValidEdgesAreReturned) {
    for (int status : {255, 0, -1}) {
        ASSERT_TRUE(Utils::writeExitStatus(status, mPipe.write.get()));
        EXPECT_EQ(mKeeper.waitChildExitStatus(), status);
        EXPECT_TRUE(mLog.contains("User got exitStatus=" + std::to_string(status) +
                                  " from Reaper; childPid=321"));
        // The padding byte the read left behind.
        EXPECT_EQ(mKeeper.waitChildExitStatus(), -1);
    }
    // One empty record per round, from the padding. The recorded -1 added none, so the log tells
    // it from an empty read although both return -1.
    EXPECT_EQ(mLog.count(kEmpty), 3);
}

// The first record wins; after its padding, the next read gives the second
// record's own value, never a part of it.
TEST_F(WaitRecordTest, FirstOfTwoRecordsWinsAndTheSecondFollowsThePadding) {
    ASSERT_TRUE(Utils::writeExitStatus(-1, mPipe.write.get()));
    ASSERT_TRUE(Utils::writeExitStatus(143, mPipe.write.get()));
    EXPECT_EQ(mKeeper.waitChildExitStatus(), -1);
    EXPECT_TRUE(mLog.contains("User got exitStatus=-1 from Reaper; childPid=321"));
    EXPECT_EQ(mKeeper.waitChildExitStatus(), -1);
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 143);
    EXPECT_EQ(mKeeper.waitChildExitStatus(), -1);
    // Of the three -1 results, only the two padding reads count as empty; the first was a recorded
    // status.
    EXPECT_EQ(mLog.count(kEmpty), 2);
}

// The caller reads from the descriptor itself between the waits: 'W' is a
// waitChildExitStatus(), 'P' the caller reading the padding a wait left (one
// NUL byte), 'R' the caller reading a whole record. Each wait gives its
// status, "invalid" or "." (empty), as if the caller's reads had not been.
struct CallerReadsCase {
    const char* name;
    const char* steps;
    const char* results;
};

void PrintTo(const CallerReadsCase& c, std::ostream* os) {
    *os << c.steps;
}

class CallerReadsTest : public WaitRecordTest,
                        public ::testing::WithParamInterface<CallerReadsCase> {};

TEST_P(CallerReadsTest, WaitsReadWholeRecordsWhateverTheCallerRead) {
    for (int status : {-1, 999, 255, 7}) {
        // 999 as the reaper never writes it: the bytes of an invalid record.
        if (status == 999) {
            put(std::string("999\0", 4));
        } else {
            ASSERT_TRUE(Utils::writeExitStatus(status, mPipe.write.get()));
        }
    }
    closeWriteEnd();
    const int fd = Peer::userFromReaperFd(mKeeper);
    std::string results;
    for (const char* step = GetParam().steps; *step != '\0'; ++step) {
        char bytes[4] = {'x', 'x', 'x', 'x'};
        if (*step == 'P') {
            ASSERT_EQ(read(fd, bytes, 1), 1);
            ASSERT_EQ(bytes[0], '\0') << "not padding";
            continue;
        }
        if (*step == 'R') {
            ASSERT_EQ(read(fd, bytes, 4), 4);
            ASSERT_EQ(bytes[3], '\0') << "not a whole record";
            continue;
        }
        mLog.clear();
        const int status = mKeeper.waitChildExitStatus();
        const bool invalid = mLog.count(
                                 "User got invalid exitStatus=\"999\" from Reaper or Killer; "
                                 "childPid=321") == 1;
        const bool empty = mLog.count(kEmpty) == 1;
        results += results.empty() ? "" : " ";
        results += invalid ? "invalid" : empty ? "." : std::to_string(status);
        if (invalid || empty) {
            EXPECT_EQ(status, -1);
        }
    }
    EXPECT_EQ(results, GetParam().results);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CallerReadsTest,
    ::testing::Values(CallerReadsCase{"WaitsOnly", "WWWWWWWWW", "-1 . invalid . 255 . 7 . ."},
                      CallerReadsCase{"PaddingAfterEachWait", "WPWPWPWPW", "-1 invalid 255 7 ."},
                      CallerReadsCase{"PaddingAfterSome", "WPWWWPWW", "-1 invalid . 255 7 ."},
                      CallerReadsCase{"WholeRecordFirst", "RWWWW", "invalid . 255 ."},
                      CallerReadsCase{"WholeRecordAfterPadding", "WPRWW", "-1 255 ."},
                      CallerReadsCase{"WholeRecordsThenPadding", "RRWPW", "255 7"},
                      CallerReadsCase{"EachKindInTurn", "WPRWPRW", "-1 255 ."},
                      CallerReadsCase{"CallerReadsAll", "RRRRW", "."}),
    [](const ::testing::TestParamInfo<CallerReadsCase>& p) { return std::string(p.param.name); });

TEST_F(WaitRecordTest, EndOfFileIsAnEmptyRecord) {
    closeWriteEnd();
    EXPECT_EQ(mKeeper.waitChildExitStatus(), -1);
    EXPECT_EQ(mLog.texts(), std::vector<std::string>{kEmpty});
}

TEST_F(WaitRecordTest, InterruptedReadIsRepeated) {
    ASSERT_TRUE(Utils::writeExitStatus(42, mPipe.write.get()));
    // Starting at the next call, two reads fail with EINTR and the third goes through, hence the
    // two messages below.
    wktest::injectFault("read", EINTR, 1, 2);
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 42);
    EXPECT_EQ(mLog.count("read() failed; errno=" + std::to_string(EINTR)), 2);
}

TEST_F(WaitRecordTest, FailedReadIsAnEmptyRecord) {
    ASSERT_TRUE(Utils::writeExitStatus(42, mPipe.write.get()));
    // The injected failure returns before the real read runs, so the record stays in the pipe.
    // Unlike EINTR, EIO is not retried within the call.
    wktest::injectFault("read", EIO);
    EXPECT_EQ(mKeeper.waitChildExitStatus(), -1);
    EXPECT_EQ(mLog.texts(),
              (std::vector<std::string>{"read() failed; errno=" + std::to_string(EIO), kEmpty}));
    // Nothing was consumed.
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 42);
}

}  // namespace
