/*
 * Runs real timers through the Timer class and checks arming, disarming, refusals, failures and
 * destruction against the messages it logs and the expiries that follow. An expiry travels over a
 * pipe: onExpiry runs on a thread other than the test's and writes its thread id as one line, and
 * the test thread waits for that line in nextExpiry. The captured log is the second channel, so a
 * test clears it before a step whose messages it compares as a whole list. Failures come from
 * errors injected into named library calls, and call counts then show how far Timer went.
 */
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>

#include "KillerSupport.h"
#include "LibraryTest.h"
#include "killer/Timer.h"

using namespace NsWardkeeper;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

namespace {

// Uses the raw system call because not every C library offers a gettid() wrapper.
pid_t currentTid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Each expiry writes one line "<tid>\n" to the pipe; it may re-arm the timer
// (`rearms` more times) or destroy it.
struct Expiries {
    wktest::Pipe pipe;
    // Must be set before the timer is started if rearms or destroyTimer is used: the callback
    // follows it without a null check.
    Timer* timer = nullptr;
    // Atomic because the test thread sets it while callbacks on other threads count it down.
    std::atomic<int> rearms{0};
    // Looked at only once no re-arming is left.
    bool destroyTimer = false;
};

void onExpiry(sigval value) {
    auto* expiries = static_cast<Expiries*>(value.sival_ptr);
    // fetch_sub returns the value before the subtraction: starting from 3, the callbacks see 3, 2
    // and 1 and re-arm, and the fourth sees 0 and does not. The counter then goes on below zero,
    // which still means no re-arming.
    if (expiries->rearms.fetch_sub(1) > 0) {
        expiries->timer->start({0, 1000000});
    } else if (expiries->destroyTimer) {
        delete expiries->timer;  // timer_delete on the timer's own thread
    }
    // The line is written last, so a test that has read it knows the re-arming or the delete is
    // done. Only the Timer may be gone by now; the Expiries object belongs to the fixture and is
    // still valid.
    char line[32];
    const int length = snprintf(line, sizeof(line), "%d\n", static_cast<int>(currentTid()));
    // A pipe write this short is atomic, so lines from two callback threads cannot mix. The result
    // is stored because some C libraries make the compiler warn when it is dropped.
    ssize_t ignored = write(expiries->pipe.writeFd, line, static_cast<size_t>(length));
    (void)ignored;
}

class TimerTest : public wktest::LibraryTest {
  protected:
    // The tests compare complete lists of log texts, so the threshold must let verbose messages
    // through.
    TimerTest() { Utils::mMinLogPri.store(LOG_PRI_VERBOSE); }

    // One line from the pipe, or "" when no expiry arrives in time.
    std::string nextExpiry(std::chrono::milliseconds timeout = wktest::kPatience) {
        return wktest::readLine(mExpiries.pipe.readFd, timeout);
    }

    // Stopping an idle timer reports nothing left: proof that no expiry is
    // pending, without waiting for one that must not come.
    void expectDisarmed(Timer& timer, const char* name) {
        // Holds for a timer that has expired as well as for one that was never armed, since both
        // have zero time left. The timer must be initialized, or stop() logs a different text.
        mLog.clear();
        timer.stop();
        EXPECT_THAT(mLog.texts(),
                    ElementsAre(std::string("Stopped ") + name + " Timer (0.0 secs remaining)"));
    }

    // Handed to the timers as callback argument; being a fixture member, it outlives the timers
    // that are local to a test body.
    Expiries mExpiries;
};

TEST_F(TimerTest, OneExpiryAboutTwoSecondsLaterOnAnotherThread) {
    Timer timer(onExpiry, &mExpiries, "Two");
    ASSERT_TRUE(timer.init());
    // Read before start(), so the measured span includes the whole armed interval. Read
    // afterwards, a delay between the two lines could make a correct timer look early.
    const Clock::time_point started = Clock::now();
    ASSERT_TRUE(timer.start({2, 0}));
    EXPECT_THAT(mLog.texts(), ElementsAre("Started Two Timer (2.0 secs)"));

    const std::string tid = nextExpiry();
    const auto elapsed = Clock::now() - started;
    ASSERT_FALSE(tid.empty());
    EXPECT_NE(tid, std::to_string(currentTid()));
    // A POSIX timer never expires early; the upper bound only catches a lost
    // arming, not slowness.
    EXPECT_GE(elapsed, std::chrono::seconds(2));
    EXPECT_LT(elapsed, std::chrono::seconds(2) + wktest::kPatience);
    expectDisarmed(timer, "Two");
}

// The figure after the dot is a count of whole milliseconds, cut rather than rounded and not
// padded: 7999999 ns gives 7, and 250000000 ns gives 250.
TEST_F(TimerTest, StartMessageShowsWholeMilliseconds) {
    Timer timer(onExpiry, &mExpiries, "Ms");
    ASSERT_TRUE(timer.init());
    ASSERT_TRUE(timer.start({30, 7999999}));
    ASSERT_TRUE(timer.start({1, 250000000}));
    EXPECT_THAT(mLog.texts(),
                ElementsAre("Started Ms Timer (30.7 secs)", "Started Ms Timer (1.250 secs)"));
    timer.stop();
}

TEST_F(TimerTest, ZeroTimeArmsNothing) {
    Timer timer(onExpiry, &mExpiries, "Zero");
    ASSERT_TRUE(timer.init());
    // timer_settime takes a zero time as a request to disarm and succeeds, so start() returns true
    // and logs as usual although no expiry will follow.
    EXPECT_TRUE(timer.start({0, 0}));
    EXPECT_THAT(mLog.texts(), ElementsAre("Started Zero Timer (0.0 secs)"));
    expectDisarmed(timer, "Zero");
    // On an armed timer it disarms.
    ASSERT_TRUE(timer.start({30, 0}));
    EXPECT_TRUE(timer.start({0, 0}));
    expectDisarmed(timer, "Zero");
}

class TimerInvalidTimeTest : public TimerTest, public ::testing::WithParamInterface<timespec> {};

TEST_P(TimerInvalidTimeTest, IsRefusedAndKeepsTheFormerSetting) {
    Timer timer(onExpiry, &mExpiries, "Bad");
    ASSERT_TRUE(timer.init());
    ASSERT_TRUE(timer.start({30, 0}));
    mLog.clear();
    EXPECT_FALSE(timer.start(GetParam()));
    EXPECT_THAT(mLog.texts(), ElementsAre("timer_settime failed; errno=" + std::to_string(EINVAL)));
    mLog.clear();
    timer.stop();
    ASSERT_EQ(mLog.texts().size(), 1u);
    // Between 20 and 30 seconds left means that the 30 s setting is still running; a timer
    // disarmed by the refused call would report 0.0.
    EXPECT_TRUE(std::regex_match(mLog.texts()[0],
                                 std::regex(R"(Stopped Bad Timer \(2\d\.\d+ secs remaining\))")))
        << mLog.texts()[0];
}

// Names are picked by position, so this array must keep the order and length of the value list
// below; a value added there without a name here would read past the end.
std::string invalidTimeName(const ::testing::TestParamInfo<timespec>& info) {
    static const char* const kNames[] = {"NegativeSeconds", "NegativeNanos", "OneSecondOfNanos",
                                         "OverOneSecondOfNanos"};
    return kNames[info.index];
}

// Nanoseconds must lie between 0 and 999999999, so 1000000000 is the first value too large; the
// last case shows that the excess is not carried over into the seconds.
INSTANTIATE_TEST_SUITE_P(Times, TimerInvalidTimeTest,
                         ::testing::Values(timespec{-1, 0}, timespec{0, -1},
                                           timespec{0, 1000000000}, timespec{1, 1500000000}),
                         invalidTimeName);

TEST_F(TimerTest, StartingAgainLeavesOnlyTheNewExpiry) {
    Timer timer(onExpiry, &mExpiries, "Again");
    ASSERT_TRUE(timer.init());
    ASSERT_TRUE(timer.start({30, 0}));
    ASSERT_TRUE(timer.start({0, 50000000}));
    EXPECT_FALSE(nextExpiry().empty());
    // The 30 s expiry is gone with the re-arming.
    expectDisarmed(timer, "Again");
}

TEST_F(TimerTest, StopReportsTheTimeLeftAndDisarms) {
    Timer timer(onExpiry, &mExpiries, "Left");
    ASSERT_TRUE(timer.init());
    ASSERT_TRUE(timer.start({5, 0}));
    mLog.clear();
    timer.stop();
    ASSERT_EQ(mLog.texts().size(), 1u);
    // Stopped right after starting: more than 4 of the 5 seconds are left.
    EXPECT_TRUE(std::regex_match(mLog.texts()[0],
                                 std::regex(R"(Stopped Left Timer \(4\.\d+ secs remaining\))")))
        << mLog.texts()[0];
    // The second stop finds nothing left, which shows that the first one disarmed the timer and
    // did not merely report.
    expectDisarmed(timer, "Left");
}

TEST_F(TimerTest, UninitializedTimerRefusesStartAndStopWithoutTimerCalls) {
    wktest::FaultScope faults;
    {
        // The inner block ends the timer's life before the counts are read, so the zero for
        // timer_delete covers the destructor too.
        Timer timer(onExpiry, &mExpiries, "Never");
        EXPECT_FALSE(timer.start({1, 0}));
        timer.stop();
    }
    EXPECT_THAT(mLog.texts(), ElementsAre("Invalid attempt to start uninitialized timer",
                                          "Invalid attempt to stop uninitialized timer"));
    EXPECT_EQ(wktest::callCount("timer_settime"), 0);
    EXPECT_EQ(wktest::callCount("timer_delete"), 0);
}

TEST_F(TimerTest, FailedCreateLeavesItUninitialized) {
    wktest::FaultScope faults;
    Timer* timer = new Timer(onExpiry, &mExpiries, "NoKernel");
    wktest::injectFault("timer_create", EAGAIN);
    EXPECT_FALSE(timer->init());
    EXPECT_FALSE(timer->start({1, 0}));
    // Deleted by hand so that the destructor has run when the counts are checked: without a timer
    // id there is nothing to pass to timer_delete.
    delete timer;
    EXPECT_THAT(mLog.texts(), ElementsAre("timer_create() failed; errno=" + std::to_string(EAGAIN),
                                          "Invalid attempt to start uninitialized timer"));
    EXPECT_EQ(wktest::callCount("timer_settime"), 0);
    EXPECT_EQ(wktest::callCount("timer_delete"), 0);
}

TEST_F(TimerTest, FailedCreateCanBeRetried) {
    wktest::FaultScope faults;
    Timer timer(onExpiry, &mExpiries, "Retry");
    wktest::injectFault("timer_create", EAGAIN);
    EXPECT_FALSE(timer.init());
    // The injected error is used up by the first call. A failed init() also does not count as the
    // first of two, which would end the process.
    EXPECT_TRUE(timer.init());
    EXPECT_TRUE(timer.start({0, 1000000}));
    EXPECT_FALSE(nextExpiry().empty());
}

TEST_F(TimerTest, NoMemoryForTheIdCell) {
    wktest::FaultScope faults;
    Timer timer(onExpiry, &mExpiries, "NoCell");
    // Injected after the constructor has run, so that it hits the allocation inside init().
    wktest::injectFault("new", ENOMEM);
    EXPECT_FALSE(timer.init());
    EXPECT_THAT(mLog.texts(), ElementsAre("new timer_t failed"));
    EXPECT_EQ(wktest::callCount("timer_create"), 0);
    EXPECT_FALSE(timer.start({1, 0}));
}

TEST_F(TimerTest, FailedNameCopyShowsUnnamed) {
    wktest::FaultScope faults;
    // Has to come before the construction, because the constructor is what copies the name.
    wktest::injectFault("strdup", ENOMEM);
    Timer timer(onExpiry, &mExpiries, "Lost");
    EXPECT_STREQ(timer.getName(), "<unnamed>");
    ASSERT_TRUE(timer.init());
    ASSERT_TRUE(timer.start({0, 0}));
    EXPECT_THAT(mLog.texts(),
                ElementsAre("strdup(Lost) failed", "Started <unnamed> Timer (0.0 secs)"));
}

TEST_F(TimerTest, NameIsCopied) {
    char name[] = "Mine";
    Timer timer(onExpiry, &mExpiries, name);
    // The replacement has the same length, so it fits the array; a Timer that kept the pointer
    // would now show it.
    strcpy(name, "Else");
    EXPECT_STREQ(timer.getName(), "Mine");
}

TEST_F(TimerTest, FailedDeleteIsLoggedAndDestructionGoesOn) {
    wktest::FaultScope faults;
    Timer* timer = new Timer(onExpiry, &mExpiries, "Stuck");
    ASSERT_TRUE(timer->init());
    wktest::injectFault("timer_delete", EINVAL);
    delete timer;
    EXPECT_THAT(mLog.texts(),
                ElementsAre("timer_delete() failed; errno=" + std::to_string(EINVAL)));
    EXPECT_EQ(wktest::callCount("timer_delete"), 1);
}

TEST_F(TimerTest, DestroyingAnArmedTimerCancelsItsExpiry) {
    Timer* doomed = new Timer(onExpiry, &mExpiries, "Doomed");
    ASSERT_TRUE(doomed->init());
    ASSERT_TRUE(doomed->start({0, 100000000}));
    delete doomed;
    // A witness due later on the same pipe: had the doomed timer fired, its
    // line would come first.
    Timer witness(onExpiry, &mExpiries, "Witness");
    ASSERT_TRUE(witness.init());
    // Due 400 ms after its own start, while the doomed timer was due 100 ms after an earlier one:
    // at least 300 ms lie between them.
    ASSERT_TRUE(witness.start({0, 400000000}));
    EXPECT_FALSE(nextExpiry().empty());
    mLog.clear();
    witness.stop();
    // Exactly one line arrived: nothing more is readable.
    EXPECT_FALSE(wktest::waitReadable(mExpiries.pipe.readFd, std::chrono::milliseconds(0)));
}

TEST_F(TimerTest, CallbackMayRearmItsTimer) {
    Timer timer(onExpiry, &mExpiries, "Rearm");
    mExpiries.timer = &timer;
    mExpiries.rearms = 3;
    ASSERT_TRUE(timer.init());
    ASSERT_TRUE(timer.start({0, 1000000}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(nextExpiry().empty()) << "expiry " << i;
    }
    expectDisarmed(timer, "Rearm");
}

TEST_F(TimerTest, CallbackMayDestroyItsTimerOnItsOwnThread) {
    // The C library starts one helper thread for such timers, the first time
    // one is made, and keeps it: it counts in the baseline.
    delete wktest::warmTimerThreads();
    const int threadsBefore = wktest::threadCount();
    for (int i = 0; i < 20; ++i) {
        mExpiries.timer = new Timer(onExpiry, &mExpiries, "SelfDelete");
        // rearms is never set here, so it starts at 0 and falls by one each round, and every
        // callback takes the destroying branch.
        mExpiries.destroyTimer = true;
        ASSERT_TRUE(mExpiries.timer->init());
        ASSERT_TRUE(mExpiries.timer->start({0, 1000000}));
        // The line arrives after the callback's delete, so the next round may overwrite the
        // pointer without losing a live timer.
        ASSERT_FALSE(nextExpiry().empty()) << "round " << i;
    }
    EXPECT_THAT(mLog.texts(), Not(Contains(::testing::HasSubstr("failed"))));
    // The notification threads end by themselves.
    EXPECT_TRUE(wktest::waitForThreadCount(threadsBefore)) << wktest::threadCount();
}

// Runs in the death test's child process. The exit code tells the outcomes apart: 2 if the first
// init() failed, 0 if the second one returned, 1 if it ended the process. The null argument is
// harmless since the timer is never started.
void initTwice() {
    // EXPECT_EXIT matches its pattern against the child's stderr, so the log has to go there.
    wktest::logToStderr();
    Timer timer(onExpiry, nullptr, "Twice");
    if (!timer.init()) {
        _exit(2);
    }
    timer.init();
    _exit(0);
}

TEST(TimerDeathTest, SecondInitEndsTheProcess) {
    EXPECT_EXIT(initTwice(), ::testing::ExitedWithCode(1),
                "LOGGED prio=6 text=Duplicate call to Timer::init\\(\\)");
}

}  // namespace
