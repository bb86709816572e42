// The Killer on its own: a child of the test, the two pipes made here, and
// either the library's Reaper or the test in its place.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Fds.h"
#include "KillerSupport.h"
#include "LibraryTest.h"
#include "killer/Killer.h"
#include "reaper/Reaper.h"
#include "util/Syscalls.h"
#include "util/UniqueFd.h"

using namespace NsWardkeeper;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::IsSubsetOf;
using ::testing::Not;
using wktest::str;

namespace {

constexpr timespec k20msStep = {0, 20000000};

class KillerTest : public wktest::LibraryTest {
  protected:
    KillerTest() {
        // As a Wardkeeper would: a Reaper writing to a closed pipe gets EPIPE.
        signal(SIGPIPE, SIG_IGN);
        Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
        wktest::warmThreads();
        mThreadsBefore = wktest::threadCount();
        mFdsBefore = wktest::openFds();
        for (int own : {mReport.read.get(), mReport.write.get()}) {
            mFdsBefore.erase(std::remove(mFdsBefore.begin(), mFdsBefore.end(), own),
                             mFdsBefore.end());
        }
    }

    ~KillerTest() override {
        if (mPidFd != -1) {
            sys::pidfdSendSignal(mPidFd, SIGKILL);
            if (!mReaperStarted && !mReaped) {
                waitpid(mPid, nullptr, 0);
            }
        }
        for (int* fd : {&mPidFd, &mKillerPidFd, &mUserRead, &mReaperToUser, &mKillerToUser,
                        &mKillerFromReaper, &mReaperToKiller}) {
            if (*fd != -1) {
                close(*fd);
            }
        }
        wktest::waitForThreadCount(mThreadsBefore);
    }

    // A record_signals child, with its handlers in place, and the pipes.
    void startChild(std::vector<std::string> args = {}) {
        mPid = wktest::spawnHelper("record_signals", args, mReport.write.get());
        ASSERT_GT(mPid, 0);
        mReport.write.reset();
        mPidFd = sys::pidfdOpen(mPid, 0);
        ASSERT_NE(mPidFd, -1);
        // The Killer's, as a Wardkeeper hands it over; taken before any fault
        // is armed.
        mKillerPidFd = fcntl(mPidFd, F_DUPFD_CLOEXEC, 0);
        ASSERT_NE(mKillerPidFd, -1);
        ASSERT_EQ(wktest::readLine(mReport.read.get()), "ready");

        int user[2];
        ASSERT_EQ(pipe2(user, O_CLOEXEC), 0);
        mUserRead = user[0];
        mReaperToUser = user[1];
        mKillerToUser = fcntl(mReaperToUser, F_DUPFD_CLOEXEC, 0);
        int reaper[2];
        ASSERT_EQ(pipe2(reaper, O_CLOEXEC | O_NONBLOCK), 0);
        mKillerFromReaper = reaper[0];
        mReaperToKiller = reaper[1];
        // The write end blocks, as the Reaper's does.
        fcntl(mReaperToKiller, F_SETFL, 0);
    }

    void startReaper() {
        ASSERT_TRUE(Reaper::start(mPid, mReaperToUser, mReaperToKiller));
        mReaperToUser = -1;
        mReaperToKiller = -1;
        mReaperStarted = true;
        // Its first messages, logged on its own thread, are out of the way.
        ASSERT_TRUE(mLog.waitFor("Waiting to reap childPid=" + str(mPid), wktest::kPatience));
        mLog.clear();
    }

    // The test as the Reaper: reaps the child, writes its record, closes
    // the Reaper's ends only when asked (the window before the close).
    int reapHere(bool closeReaperEnds) {
        int waitStatus = 0;
        EXPECT_EQ(waitpid(mPid, &waitStatus, 0), mPid);
        mReaped = true;
        const int status = wktest::exitStatusOf(waitStatus);
        if (closeReaperEnds) {
            Utils::writeExitStatus(status, mReaperToUser);
            close(mReaperToUser);
            mReaperToUser = -1;
            close(mReaperToKiller);
            mReaperToKiller = -1;
        }
        return status;
    }

    // As a Wardkeeper would: with a copy of the pidfd taken at the child's
    // start, unless `withPidFd` is false (a system without pidfds).
    void killChild(const KILL_PROFILE_T* profiles, bool withPidFd = true) {
        mKillerFdNames = {"close(mKillerFromReaperFd=" + str(mKillerFromReaper) + ")",
                          "close(mKillerToUserFd=" + str(mKillerToUser) + ")"};
        const int fromReaper = mKillerFromReaper;
        const int toUser = mKillerToUser;
        mKillerFromReaper = -1;
        mKillerToUser = -1;
        int pidFd = -1;
        std::swap(pidFd, mKillerPidFd);
        if (!withPidFd) {
            pidFd = closeFd(pidFd);
        }
        Killer::kill(mPid, pidFd, 0, profiles, fromReaper, toUser);
    }

    // Every signal the child caught, in order, until it died.
    std::vector<std::string> signalsUntilDeath() {
        return wktest::linesUntilEof(mReport.read.get());
    }

    // Every record in the user pipe until all its write ends are closed.
    std::vector<int> recordsUntilEof() {
        std::vector<int> records;
        for (;;) {
            if (!wktest::waitReadable(mUserRead)) {
                ADD_FAILURE() << "the user pipe never reached end of file";
                return records;
            }
            char record[4];
            const ssize_t got = read(mUserRead, record, sizeof(record));
            if (got <= 0) {
                return records;
            }
            EXPECT_EQ(got, 4);
            EXPECT_EQ(record[3], '\0');
            records.push_back(atoi(record));
        }
    }

    // The Killer has been destroyed and its thread is gone; nothing that the
    // Killer, the Reaper or the child had is still open.
    // The descriptors are waited for themselves: a thread count taken just
    // after a join may still include the joined thread, and so be reached
    // while a thread of the library is still closing its descriptors.
    void expectAllEnded() {
        EXPECT_TRUE(mLog.waitFor(mKillerFdNames[1], wktest::kPatience));
        EXPECT_TRUE(wktest::waitForThreadCount(mThreadsBefore)) << wktest::threadCount();
        EXPECT_TRUE(wktest::waitForOpenFds(
            mFdsBefore, {mReport.read.get(), mPidFd, mUserRead, mReaperToUser, mReaperToKiller}));
    }

    std::vector<std::string> profileSignals() const {
        return wktest::profileSignals(mLog.texts(), mPid);
    }

    std::string teardownKill() const { return wktest::teardownKill(mPid); }

    int mThreadsBefore = 0;
    std::vector<int> mFdsBefore;
    wktest::Pipe mReport;
    pid_t mPid = -1;
    int mPidFd = -1;
    int mKillerPidFd = -1;  // handed to the Killer by killChild()
    bool mReaperStarted = false;
    bool mReaped = false;
    int mUserRead = -1;
    int mReaperToUser = -1;
    int mKillerToUser = -1;
    int mKillerFromReaper = -1;
    int mReaperToKiller = -1;
    std::vector<std::string> mKillerFdNames;
};

TEST_F(KillerTest, SignalsEachProfileThenGivesUpWithMinusOneBeforeTheReapersRecord) {
    startChild();
    startReaper();
    const KILL_PROFILE_T profiles[] = {{"FIRST", SIGUSR1, wktest::kCatchStep},
                                       {"SECOND", SIGUSR2, wktest::kCatchStep},
                                       {nullptr, 0, {0, 0}}};
    killChild(profiles);

    EXPECT_THAT(signalsUntilDeath(), ElementsAre(str(SIGUSR1), str(SIGUSR2)));
    EXPECT_THAT(recordsUntilEof(), ElementsAre(-1, 128 + SIGKILL));
    expectAllEnded();
    EXPECT_THAT(profileSignals(), ElementsAre("10); profile=FIRST", "18); profile=FIRST",
                                              "12); profile=SECOND", "18); profile=SECOND"));
    const std::vector<std::string> texts = mLog.texts();
    const auto at = [&](const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) - texts.begin();
    };
    EXPECT_LT(at("No profiles left for killing; giving up"),
              at("Killer writing exitStatus=-1 to User"));
    EXPECT_LT(at("Killer writing exitStatus=-1 to User"), at(mKillerFdNames[0]));
    EXPECT_LT(at(mKillerFdNames[1]), at(teardownKill()));
    EXPECT_EQ(mLog.count(teardownKill()), 1);
}

// The Killer ends at the reaping, long before the step's deadline.
TEST_F(KillerTest, EndsWhenTheChildDiesOfTheFirstSignal) {
    startChild({str(SIGUSR1)});  // dies of the first signal
    startReaper();
    const KILL_PROFILE_T profiles[] = {
        {"FIRST", SIGUSR1, {60, 0}}, {"SECOND", SIGUSR2, k20msStep}, {nullptr, 0, {0, 0}}};
    killChild(profiles);

    EXPECT_THAT(signalsUntilDeath(), ElementsAre(str(SIGUSR1)));
    EXPECT_THAT(recordsUntilEof(), ElementsAre(128 + SIGUSR1));
    expectAllEnded();
    EXPECT_THAT(profileSignals(), ElementsAre("10); profile=FIRST", "18); profile=FIRST"));
    EXPECT_TRUE(mLog.contains(wktest::reapedNotice(mPid)));
    EXPECT_FALSE(mLog.contains(teardownKill()));
}

// However long the step, the Killer ends as soon as the Reaper reports the
// reaping, without a signal of its own.
TEST_F(KillerTest, EndsAtTheReapingInTheMiddleOfAHugeStep) {
    startChild();
    startReaper();
    const KILL_PROFILE_T profiles[] = {{"HUGE", SIGUSR1, {static_cast<time_t>(LONG_MAX), 0}},
                                       {"NEVER", SIGUSR2, k20msStep},
                                       {nullptr, 0, {0, 0}}};
    killChild(profiles);
    ASSERT_EQ(wktest::readLine(mReport.read.get()), str(SIGUSR1));
    sys::pidfdSendSignal(mPidFd, SIGKILL);

    EXPECT_THAT(recordsUntilEof(), ElementsAre(128 + SIGKILL));
    expectAllEnded();
    EXPECT_THAT(profileSignals(), ElementsAre("10); profile=HUGE", "18); profile=HUGE"));
    EXPECT_TRUE(mLog.contains(wktest::reapedNotice(mPid)));
    EXPECT_FALSE(mLog.contains(teardownKill()));
}

// Each step's deadline follows from the previous deadline, not from when the
// step's work was done: with the first step held past every deadline, the
// steps between go out back to back; only the last waits, its own time-out
// from when its signal went out, for a child that dies of it.
TEST_F(KillerTest, ALateStepDoesNotPushBackTheLaterOnes) {
    wktest::FaultScope faults;
    startChild();
    startReaper();
    constexpr timespec kStep = {0, 2000000};  // 4 steps: 8 ms in all
    const KILL_PROFILE_T profiles[] = {{"FIRST", SIGUSR1, kStep},
                                       {"SECOND", SIGUSR2, kStep},
                                       {"THIRD", SIGHUP, kStep},
                                       {"FOURTH", SIGINT, kStep},
                                       {nullptr, 0, {0, 0}}};
    wktest::holdNextSignal({0, 100000000});
    killChild(profiles);

    // The signals go out back to back and the give-up's SIGKILL right after
    // them, so the child need not catch them all: the log shows each sent.
    EXPECT_THAT(recordsUntilEof(), ElementsAre(-1, 128 + SIGKILL));
    expectAllEnded();
    EXPECT_THAT(profileSignals(),
                ElementsAre("10); profile=FIRST", "18); profile=FIRST", "12); profile=SECOND",
                            "18); profile=SECOND", "1); profile=THIRD", "18); profile=THIRD",
                            "2); profile=FOURTH", "18); profile=FOURTH"));
    const timespec longest = wktest::longestPpollWait();
    EXPECT_EQ(longest.tv_sec, 0);
    EXPECT_LE(longest.tv_nsec, kStep.tv_nsec);
}

class KillerWaitFaultTest : public KillerTest, public ::testing::WithParamInterface<int> {};

// A step's wait that is interrupted, or cannot poll at all, still lasts until
// the deadline and the kill reaches its end.
TEST_P(KillerWaitFaultTest, StepIsStillWaitedOut) {
    const int err = GetParam();
    wktest::FaultScope faults;
    startChild();
    startReaper();
    const KILL_PROFILE_T profiles[] = {{"FIRST", SIGUSR1, wktest::kCatchStep},
                                       {"SECOND", SIGUSR2, wktest::kCatchStep},
                                       {nullptr, 0, {0, 0}}};
    wktest::injectFault("ppoll", err, 1, 2);
    killChild(profiles);
    EXPECT_THAT(signalsUntilDeath(), ElementsAre(str(SIGUSR1), str(SIGUSR2)));
    EXPECT_THAT(recordsUntilEof(), ElementsAre(-1, 128 + SIGKILL));
    expectAllEnded();
    EXPECT_EQ(mLog.count("ppoll() failed; errno=" + str(err)), err == EINTR ? 0 : 2);
}

INSTANTIATE_TEST_SUITE_P(Errors, KillerWaitFaultTest, ::testing::Values(EINTR, ENOMEM),
                         [](const ::testing::TestParamInfo<int>& err) {
                             return err.param == EINTR ? "Interrupted" : "NoMemory";
                         });

TEST_F(KillerTest, ChildReapedBeforeTheFirstLookIsLeftAlone) {
    wktest::FaultScope faults;
    startChild();
    sys::pidfdSendSignal(mPidFd, SIGKILL);
    EXPECT_EQ(reapHere(true), 128 + SIGKILL);
    const KILL_PROFILE_T profiles[] = {{"FIRST", SIGUSR1, k20msStep}, {nullptr, 0, {0, 0}}};
    killChild(profiles);

    EXPECT_TRUE(mLog.contains(wktest::reapedNotice(mPid)));
    EXPECT_EQ(wktest::callCount("pthread_create"), 0);
    EXPECT_EQ(wktest::callCount("kill"), 0);
    EXPECT_THAT(profileSignals(), IsEmpty());
    EXPECT_FALSE(mLog.contains(teardownKill()));
    EXPECT_THAT(recordsUntilEof(), ElementsAre(128 + SIGKILL));
    expectAllEnded();
}

// Between the reaping and the close of the Reaper's end the child's id is
// free, and the Killer believes the child alive: its signals, the teardown's
// SIGKILL included, go to the pidfd taken at the child's start and reach
// nobody; kill() with the freed id is never called.
TEST_F(KillerTest, KillRequestedAfterTheReapingReachesNobody) {
    wktest::FaultScope faults;
    startChild();
    sys::pidfdSendSignal(mPidFd, SIGKILL);
    reapHere(false);
    const KILL_PROFILE_T profiles[] = {{"FIRST", SIGUSR1, k20msStep}, {nullptr, 0, {0, 0}}};
    const int killerPidFd = mKillerPidFd;
    wktest::clearFaults();
    killChild(profiles);

    EXPECT_TRUE(mLog.waitFor(teardownKill(), wktest::kPatience));
    EXPECT_THAT(profileSignals(), ElementsAre("10); profile=FIRST", "18); profile=FIRST"));
    EXPECT_EQ(wktest::callCount("kill"), 0);
    close(mReaperToUser);
    mReaperToUser = -1;
    EXPECT_THAT(recordsUntilEof(), ElementsAre(-1));
    expectAllEnded();
    // All went to the pidfd the Killer was given, and found the child gone.
    EXPECT_THAT(wktest::pidfdSignals(),
                ElementsAre(wktest::PidfdSignal{killerPidFd, SIGUSR1, ESRCH},
                            wktest::PidfdSignal{killerPidFd, SIGCONT, ESRCH},
                            wktest::PidfdSignal{killerPidFd, SIGKILL, ESRCH}));
}

// Reaped while the Killer runs, with the Reaper's end still open: the later
// signals, the teardown's SIGKILL included, go to the pidfd and reach nobody;
// kill() with the freed id is never called.
TEST_F(KillerTest, SignalsAfterTheReapingReachNobody) {
    wktest::FaultScope faults;
    startChild();
    const KILL_PROFILE_T profiles[] = {
        {"FIRST", SIGUSR1, {0, 200000000}}, {"SECOND", SIGUSR2, k20msStep}, {nullptr, 0, {0, 0}}};
    killChild(profiles);
    ASSERT_EQ(wktest::readLine(mReport.read.get()), str(SIGUSR1));
    sys::pidfdSendSignal(mPidFd, SIGKILL);
    reapHere(false);

    EXPECT_TRUE(mLog.waitFor(teardownKill(), wktest::kPatience));
    EXPECT_THAT(profileSignals(), ElementsAre("10); profile=FIRST", "18); profile=FIRST",
                                              "12); profile=SECOND", "18); profile=SECOND"));
    EXPECT_EQ(wktest::callCount("kill"), 0);
    close(mReaperToUser);
    mReaperToUser = -1;
    EXPECT_THAT(recordsUntilEof(), ElementsAre(-1));
    expectAllEnded();
}

TEST_F(KillerTest, EverySignalGoesThroughThePidfdIncludingTheTeardown) {
    wktest::FaultScope faults;
    startChild();
    startReaper();
    const KILL_PROFILE_T profiles[] = {{"FIRST", SIGUSR1, wktest::kCatchStep},
                                       {"SECOND", SIGUSR2, wktest::kCatchStep},
                                       {nullptr, 0, {0, 0}}};
    const int killerPidFd = mKillerPidFd;
    wktest::clearFaults();
    killChild(profiles);
    EXPECT_THAT(signalsUntilDeath(), ElementsAre(str(SIGUSR1), str(SIGUSR2)));
    EXPECT_THAT(recordsUntilEof(), ElementsAre(-1, 128 + SIGKILL));
    expectAllEnded();
    // Each through the pidfd the Killer was given, each delivered: FIRST and
    // SECOND, each with the SIGCONT after it, and the teardown's SIGKILL.
    EXPECT_THAT(wktest::pidfdSignals(), ElementsAre(wktest::PidfdSignal{killerPidFd, SIGUSR1, 0},
                                                    wktest::PidfdSignal{killerPidFd, SIGCONT, 0},
                                                    wktest::PidfdSignal{killerPidFd, SIGUSR2, 0},
                                                    wktest::PidfdSignal{killerPidFd, SIGCONT, 0},
                                                    wktest::PidfdSignal{killerPidFd, SIGKILL, 0}));
    EXPECT_EQ(wktest::callCount("pidfd_send_signal"), 5);
    EXPECT_EQ(wktest::callCount("kill"), 0);
}

// What the default table does to a child that survives SIGTERM and SIGQUIT:
// SOFT's SIGTERM at once, HARD's SIGQUIT 2 s later, FINAL's SIGKILL 2 s
// after that (a step never ends early), and the Killer ends at the reaping.
TEST_F(KillerTest, DefaultProfilesSendTermQuitKillTwoSecondsApart) {
    startChild();
    startReaper();
    const auto asked = std::chrono::steady_clock::now();
    killChild(kDefaultKillProfiles);
    EXPECT_EQ(wktest::readLine(mReport.read.get()), str(SIGTERM));
    EXPECT_EQ(wktest::readLine(mReport.read.get()), str(SIGQUIT));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_THAT(recordsUntilEof(), ElementsAre(128 + SIGKILL));
    const auto ended = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(ended, std::chrono::seconds(4));
    EXPECT_LT(ended, std::chrono::seconds(4) + wktest::kPatience);
    EXPECT_THAT(profileSignals(),
                ElementsAre("15); profile=SOFT", "18); profile=SOFT", "3); profile=HARD",
                            "18); profile=HARD", "9); profile=FINAL"));
    expectAllEnded();
    EXPECT_FALSE(mLog.contains(teardownKill()));
}

struct NoPidfdCase {
    const char* name;
    bool withPidFd;
    const char* function;  // "" for none
    int err;
};

void PrintTo(const NoPidfdCase& fault, std::ostream* out) {
    *out << fault.name;
}

class KillerNoPidfdTest : public KillerTest, public ::testing::WithParamInterface<NoPidfdCase> {};

// Where pidfds are missing (none was had at the launch, or the kernel cannot
// signal through one) signals go through kill().
TEST_P(KillerNoPidfdTest, FallsBackToKill) {
    const NoPidfdCase& param = GetParam();
    wktest::FaultScope faults;
    startChild();
    startReaper();
    const KILL_PROFILE_T profiles[] = {{"FIRST", SIGUSR1, wktest::kCatchStep},
                                       {nullptr, 0, {0, 0}}};
    wktest::clearFaults();
    if (*param.function != '\0') {
        wktest::injectFault(param.function, param.err, 1, 100);
    }
    killChild(profiles, param.withPidFd);
    EXPECT_THAT(signalsUntilDeath(), ElementsAre(str(SIGUSR1)));
    EXPECT_THAT(recordsUntilEof(), ElementsAre(-1, 128 + SIGKILL));
    expectAllEnded();
    // FIRST, the SIGCONT after it, and the teardown's SIGKILL.
    EXPECT_EQ(wktest::callCount("kill"), 3);
    // Tried once per signal where there is a pidfd; its refusal is told once.
    EXPECT_EQ(wktest::callCount("pidfd_send_signal"), param.withPidFd ? 3 : 0);
    EXPECT_EQ(mLog.count("pidfd_send_signal() failed; errno=" + str(param.err) +
                         "; signalling by process id"),
              param.withPidFd ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, KillerNoPidfdTest,
    ::testing::Values(NoPidfdCase{"NoPidfdAtTheLaunch", false, "", 0},
                      NoPidfdCase{"NoPidfdSendSignal", true, "pidfd_send_signal", ENOSYS}),
    [](const ::testing::TestParamInfo<NoPidfdCase>& fault) { return fault.param.name; });

TEST_F(KillerTest, ZeroTimeoutSendsItsSignalAndEndsAtOnce) {
    wktest::FaultScope faults;
    startChild();
    startReaper();
    wktest::clearFaults();  // the Reaper's thread is not the Killer's
    const KILL_PROFILE_T profiles[] = {
        {"ONCE", SIGUSR1, {0, 0}}, {"NEVER", SIGUSR2, k20msStep}, {nullptr, 0, {0, 0}}};
    killChild(profiles);

    // Both descriptors are closed before killChild returns; nothing more is
    // signalled and no thread of the Killer was started.
    EXPECT_TRUE(mLog.contains(mKillerFdNames[0]));
    EXPECT_TRUE(mLog.contains(mKillerFdNames[1]));
    EXPECT_EQ(wktest::readLine(mReport.read.get()), str(SIGUSR1));
    EXPECT_THAT(profileSignals(), ElementsAre("10); profile=ONCE", "18); profile=ONCE"));
    EXPECT_FALSE(mLog.contains(teardownKill()));
    EXPECT_EQ(wktest::callCount("pthread_create"), 0);
    // The child lives on until someone else ends it.
    EXPECT_FALSE(wktest::waitReadable(mUserRead, std::chrono::milliseconds(0)));
    sys::pidfdSendSignal(mPidFd, SIGTERM);
    EXPECT_EQ(wktest::readLine(mReport.read.get()), str(SIGTERM));
    sys::pidfdSendSignal(mPidFd, SIGKILL);
    EXPECT_THAT(signalsUntilDeath(), IsEmpty());
    EXPECT_THAT(recordsUntilEof(), ElementsAre(128 + SIGKILL));
    expectAllEnded();
}

TEST_F(KillerTest, ZeroTimeoutAtALaterProfileEndsTheKillerAtThatStep) {
    startChild();
    startReaper();
    const KILL_PROFILE_T profiles[] = {{"FIRST", SIGUSR1, wktest::kCatchStep},
                                       {"LAST", SIGUSR2, {0, 0}},
                                       {"NEVER", SIGHUP, k20msStep},
                                       {nullptr, 0, {0, 0}}};
    killChild(profiles);
    EXPECT_EQ(wktest::readLine(mReport.read.get()), str(SIGUSR1));
    EXPECT_EQ(wktest::readLine(mReport.read.get()), str(SIGUSR2));
    EXPECT_TRUE(mLog.waitFor(mKillerFdNames[1], wktest::kPatience));
    EXPECT_TRUE(wktest::waitForThreadCount(mThreadsBefore + 1));  // the Reaper's remains
    EXPECT_THAT(profileSignals(), ElementsAre("10); profile=FIRST", "18); profile=FIRST",
                                              "12); profile=LAST", "18); profile=LAST"));
    EXPECT_FALSE(mLog.contains(teardownKill()));
    sys::pidfdSendSignal(mPidFd, SIGKILL);
    EXPECT_THAT(signalsUntilDeath(), IsEmpty());
    EXPECT_THAT(recordsUntilEof(), ElementsAre(128 + SIGKILL));
    expectAllEnded();
}

// Signal 0 reaches nothing, and its time-out is still waited before the
// Killer gives up.
TEST_F(KillerTest, SignalZeroOnlyWaits) {
    startChild();
    startReaper();
    const KILL_PROFILE_T profiles[] = {{"PROBE", 0, k20msStep}, {nullptr, 0, {0, 0}}};
    killChild(profiles);
    EXPECT_THAT(signalsUntilDeath(), IsEmpty());
    EXPECT_THAT(recordsUntilEof(), ElementsAre(-1, 128 + SIGKILL));
    expectAllEnded();
    EXPECT_THAT(profileSignals(), ElementsAre("0); profile=PROBE"));
    EXPECT_EQ(mLog.count("Started Death Timer (0.20 secs)"), 1);
}

struct UnusableCase {
    const char* name;
    int signal;
    timespec timeout;
    bool first;           // the first profile, or the second after a usable one
    const char* warning;  // how killChild names the fault
};

void PrintTo(const UnusableCase& unusable, std::ostream* out) {
    *out << unusable.name;
}

class KillerUnusableProfileTest : public KillerTest,
                                  public ::testing::WithParamInterface<UnusableCase> {};

// A profile that cannot be acted on is named at killChild; when its turn
// comes, its signal is not sent and the Killer ends with SIGKILL.
TEST_P(KillerUnusableProfileTest, IsWarnedAtTheStartAndReplacedBySigkill) {
    const UnusableCase& param = GetParam();
    startChild();
    startReaper();
    const KILL_PROFILE_T bad = {"BAD", param.signal, param.timeout};
    const KILL_PROFILE_T usable = {"FIRST", SIGUSR1, wktest::kCatchStep};
    const KILL_PROFILE_T profiles[] = {param.first ? bad : usable,
                                       param.first ? usable : bad,
                                       {"NEVER", SIGHUP, k20msStep},
                                       {nullptr, 0, {0, 0}}};
    killChild(profiles);
    EXPECT_THAT(mLog.texts(),
                Contains(std::string(param.warning) + "; profile=BAD gets SIGKILL instead"));
    if (param.first) {
        // Ended on this thread.
        EXPECT_TRUE(mLog.contains(teardownKill()));
        EXPECT_THAT(signalsUntilDeath(), IsEmpty());
        EXPECT_THAT(profileSignals(), IsEmpty());
    } else {
        EXPECT_THAT(signalsUntilDeath(), ElementsAre(str(SIGUSR1)));
        EXPECT_THAT(profileSignals(), ElementsAre("10); profile=FIRST", "18); profile=FIRST"));
    }
    EXPECT_THAT(recordsUntilEof(), ElementsAre(128 + SIGKILL));
    expectAllEnded();
    EXPECT_EQ(mLog.count(teardownKill()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, KillerUnusableProfileTest,
    ::testing::Values(
        UnusableCase{"NegativeSeconds", SIGUSR2, {-1, 0}, true, "Invalid timeout={-1, 0}"},
        UnusableCase{"NegativeNanos", SIGUSR2, {0, -1}, true, "Invalid timeout={0, -1}"},
        UnusableCase{
            "OneSecondOfNanos", SIGUSR2, {0, 1000000000}, false, "Invalid timeout={0, 1000000000}"},
        UnusableCase{"NegativeSignal", -1, k20msStep, true, "Invalid signal=-1"},
        UnusableCase{"PastTheLastRealTimeSignal", SIGRTMAX + 1, k20msStep, false,
                     "Invalid signal=65"},
        UnusableCase{"FarOutSignal", 1000, k20msStep, false, "Invalid signal=1000"}),
    [](const ::testing::TestParamInfo<UnusableCase>& unusable) { return unusable.param.name; });

struct FaultCase {
    const char* name;
    const char* function;
    int nth;
    int err;
    const char* message;  // what the failure logs
};

void PrintTo(const FaultCase& fault, std::ostream* out) {
    *out << fault.function << " call " << fault.nth;
}

class KillerFaultTest : public KillerTest, public ::testing::WithParamInterface<FaultCase> {};

// Each failure in start() comes before the first signal: the Killer ends on
// the caller's thread with the teardown's SIGKILL and leaves nothing open.
TEST_P(KillerFaultTest, EndsWithSigkillAndLeavesNothingOpen) {
    const FaultCase& param = GetParam();
    wktest::FaultScope faults;
    startChild();
    startReaper();
    const KILL_PROFILE_T profiles[] = {
        {"FIRST", SIGUSR1, k20msStep}, {"SECOND", SIGUSR2, k20msStep}, {nullptr, 0, {0, 0}}};
    wktest::injectFault(param.function, param.err, param.nth);
    killChild(profiles);

    EXPECT_TRUE(mLog.contains(teardownKill()));  // on this thread
    EXPECT_THAT(signalsUntilDeath(), IsEmpty());
    EXPECT_THAT(recordsUntilEof(), ElementsAre(128 + SIGKILL));
    expectAllEnded();
    EXPECT_THAT(mLog.texts(), Contains(param.message));
    EXPECT_EQ(mLog.count(teardownKill()), 1);
}

// The nothrow allocations of one kill, in order: the Killer, the list, then
// one profile each; then the Killer's thread.
INSTANTIATE_TEST_SUITE_P(
    Paths, KillerFaultTest,
    ::testing::Values(FaultCase{"List", "new", 2, ENOMEM, "new List failed"},
                      FaultCase{"FirstProfile", "new", 3, ENOMEM, "new KillProfile failed"},
                      FaultCase{"SecondProfile", "new", 4, ENOMEM, "new KillProfile failed"},
                      FaultCase{"ThreadAttributes", "pthread_attr_init", 1, ENOMEM,
                                "pthread_attr_init() failed; errno=12"},
                      FaultCase{"Thread", "pthread_create", 1, EAGAIN,
                                "pthread_create() failed; errno=11"}),
    [](const ::testing::TestParamInfo<FaultCase>& fault) { return fault.param.name; });

TEST_F(KillerTest, EmptyProfileArrayIsRefusedByStart) {
    startChild();
    startReaper();
    const KILL_PROFILE_T profiles[] = {{nullptr, 0, {0, 0}}};
    killChild(profiles);
    EXPECT_TRUE(mLog.contains("mProfileList is empty"));
    EXPECT_THAT(recordsUntilEof(), ElementsAre(128 + SIGKILL));
    expectAllEnded();
}

TEST_F(KillerTest, NoMemoryForTheKillerKillsALiveChildAtOnce) {
    wktest::FaultScope faults;
    startChild();
    startReaper();
    const KILL_PROFILE_T profiles[] = {{"FIRST", SIGUSR1, k20msStep}, {nullptr, 0, {0, 0}}};
    const int fromReaper = mKillerFromReaper;
    const int toUser = mKillerToUser;
    wktest::injectFault("new", ENOMEM);
    killChild(profiles);
    // The Reaper may log the death right after the SIGKILL: the first five.
    std::vector<std::string> texts = mLog.texts();
    texts.resize(std::min<size_t>(texts.size(), 5));
    EXPECT_THAT(texts, ElementsAre("new Killer failed", "childPid=" + str(mPid) + " not dead yet",
                                   "close(killerFromReaperFd=" + str(fromReaper) + ")",
                                   "close(killerToUserFd=" + str(toUser) + ")", teardownKill()));
    EXPECT_THAT(signalsUntilDeath(), IsEmpty());
    EXPECT_THAT(recordsUntilEof(), ElementsAre(128 + SIGKILL));
    EXPECT_TRUE(wktest::waitForThreadCount(mThreadsBefore));
    EXPECT_EQ(wktest::callCount("kill"), 0);
}

TEST_F(KillerTest, NoMemoryForTheKillerLeavesAReapedChildAlone) {
    wktest::FaultScope faults;
    startChild();
    sys::pidfdSendSignal(mPidFd, SIGKILL);
    reapHere(true);
    const KILL_PROFILE_T profiles[] = {{"FIRST", SIGUSR1, k20msStep}, {nullptr, 0, {0, 0}}};
    wktest::injectFault("new", ENOMEM);
    killChild(profiles);
    EXPECT_TRUE(mLog.contains("new Killer failed"));
    EXPECT_FALSE(mLog.contains(teardownKill()));
    EXPECT_EQ(wktest::callCount("kill"), 0);
    EXPECT_THAT(recordsUntilEof(), ElementsAre(128 + SIGKILL));
}

TEST_F(KillerTest, NoMemoryAndNoWatchersSignalsNobody) {
    wktest::FaultScope faults;
    const KILL_PROFILE_T profiles[] = {{"FIRST", SIGUSR1, k20msStep}, {nullptr, 0, {0, 0}}};
    wktest::injectFault("new", ENOMEM);
    Killer::kill(-1, -1, 0, profiles, -1, -1);
    EXPECT_THAT(mLog.texts(), ElementsAre("new Killer failed", "close(killerFromReaperFd=-1)",
                                          "close(killerToUserFd=-1)"));
    EXPECT_EQ(wktest::callCount("kill"), 0);
}

TEST_F(KillerTest, NoWatchersCountsAsDeadAndSignalsNobody) {
    wktest::FaultScope faults;
    const KILL_PROFILE_T profiles[] = {{"FIRST", SIGUSR1, k20msStep}, {nullptr, 0, {0, 0}}};
    Killer::kill(-1, -1, 0, profiles, -1, -1);
    EXPECT_THAT(mLog.texts(),
                ElementsAre("read() failed; errno=" + str(EBADF),
                            "Killer got notif from Reaper; childPid=-1",
                            "close(mKillerFromReaperFd=-1)", "close(mKillerToUserFd=-1)"));
    EXPECT_EQ(wktest::callCount("kill"), 0);
    EXPECT_EQ(wktest::callCount("pthread_create"), 0);
}

// A Killer with no real child id but a pipe that says "alive" (a misuse):
// kill(-1, ...) would reach every process we may signal, so nothing is sent.
TEST_F(KillerTest, NeverSignalsAProcessIdOfZeroOrBelow) {
    wktest::FaultScope faults;
    Utils::mMinLogPri.store(LOG_PRI_ERROR);
    for (const int pid : {0, -1}) {
        int reaper[2];
        ASSERT_EQ(pipe2(reaper, O_CLOEXEC | O_NONBLOCK), 0);
        const KILL_PROFILE_T profiles[] = {{"FIRST", SIGKILL, {0, 0}}, {nullptr, 0, {0, 0}}};
        Killer::kill(pid, -1, 0, profiles, reaper[0], -1);
        wktest::injectFault("new", ENOMEM);
        int again[2];
        ASSERT_EQ(pipe2(again, O_CLOEXEC | O_NONBLOCK), 0);
        Killer::kill(pid, -1, 0, profiles, again[0], -1);
        close(reaper[1]);
        close(again[1]);
        EXPECT_EQ(wktest::callCount("kill"), 0);
    }
    EXPECT_EQ(mLog.count("kill(childPid=0, signal=9) refused"), 1);
    EXPECT_EQ(mLog.count("kill(childPid=-1, signal=9) refused"), 1);
}

TEST_F(KillerTest, InterruptedReadIsLoggedAndRepeated) {
    wktest::FaultScope faults;
    startChild();
    startReaper();
    const KILL_PROFILE_T profiles[] = {{"FIRST", SIGUSR1, {0, 0}}, {nullptr, 0, {0, 0}}};
    wktest::injectFault("read", EINTR);
    killChild(profiles);
    const std::vector<std::string> texts = mLog.texts();
    const auto interrupted =
        std::find(texts.begin(), texts.end(), "read() failed; errno=" + str(EINTR));
    ASSERT_NE(interrupted, texts.end());
    ASSERT_NE(interrupted + 1, texts.end());
    EXPECT_EQ(*(interrupted + 1), "childPid=" + str(mPid) + " not dead yet");
    EXPECT_EQ(wktest::readLine(mReport.read.get()), str(SIGUSR1));
}

TEST_F(KillerTest, ProfileWithoutANameCopyIsShownUnnamed) {
    wktest::FaultScope faults;
    startChild();
    startReaper();
    const KILL_PROFILE_T profiles[] = {
        {"FIRST", SIGUSR1, wktest::kCatchStep}, {"SECOND", SIGUSR2, {0, 0}}, {nullptr, 0, {0, 0}}};
    // The strdup calls of one kill: each profile's name, in order.
    wktest::injectFault("strdup", ENOMEM, 2);
    killChild(profiles);
    EXPECT_EQ(wktest::readLine(mReport.read.get()), str(SIGUSR1));
    EXPECT_EQ(wktest::readLine(mReport.read.get()), str(SIGUSR2));
    EXPECT_TRUE(mLog.waitFor(mKillerFdNames[1], wktest::kPatience));
    EXPECT_THAT(profileSignals(), ElementsAre("10); profile=FIRST", "18); profile=FIRST",
                                              "12); profile=<unnamed>", "18); profile=<unnamed>"));
    EXPECT_TRUE(mLog.contains("strdup(SECOND) failed"));
}

TEST(KillProfileTest, CopiesItsRecord) {
    char name[] = "MINE";
    Killer::KillProfile profile(name, SIGTERM, {1, 2});
    strcpy(name, "GONE");
    EXPECT_STREQ(profile.getName(), "MINE");
    EXPECT_EQ(profile.mSignal, SIGTERM);
    EXPECT_EQ(profile.mTimeout.tv_sec, 1);
    EXPECT_EQ(profile.mTimeout.tv_nsec, 2);
    EXPECT_EQ(profile.mPrev, nullptr);
    EXPECT_EQ(profile.mNext, nullptr);
}

TEST(KillerDeathTest, CallbackWithoutAKillerEndsTheProcess) {
    EXPECT_EXIT(
        {
            wktest::logToStderr();
            killerThread(nullptr);
        },
        ::testing::ExitedWithCode(1),
        "LOGGED prio=6 tag=Wardkeeper text=killerThread\\(\\) params is NULL");
}

}  // namespace
