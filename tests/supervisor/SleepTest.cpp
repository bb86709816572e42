/*
 * Checks how the supervisor's sleep calls turn a duration into a nanosleep request and what they
 * return on success, bad input and interruption. One test makes the system call fail and inspects
 * the request it was given, while others really sleep and measure on a steady clock, which changes
 * to the wall clock do not move. The log is the second witness, because failures and interruptions
 * are recognised by their messages.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "Faults.h"
#include "LibraryTest.h"
#include "Wardkeeper.h"

using namespace NsWardkeeper;
using Clock = std::chrono::steady_clock;

namespace {

class SleepTest : public wktest::LibraryTest {};

struct MillisecondsCase {
    unsigned long milliseconds;
    time_t seconds;
    long nanoseconds;
};

class MillisecondSplitTest : public SleepTest,
                             public ::testing::WithParamInterface<MillisecondsCase> {};

// The seam refuses the call, so nothing sleeps; the request is what counts.
TEST_P(MillisecondSplitTest, SplitsIntoSecondsAndNanoseconds) {
    const MillisecondsCase& c = GetParam();
    wktest::injectFault("nanosleep", EINVAL);
    EXPECT_FALSE(Wardkeeper::mSleep(c.milliseconds));
    const struct timespec asked = wktest::lastNanosleepRequest();
    EXPECT_EQ(asked.tv_sec, c.seconds);
    EXPECT_EQ(asked.tv_nsec, c.nanoseconds);
    EXPECT_TRUE(mLog.contains("nanosleep() failed; errno=" + std::to_string(EINVAL)));
}

// The last row guards the arithmetic at the top of a 32-bit range: 4294967295 ms is 4294967 s with
// 295 ms left over, or 295000000 ns.
INSTANTIATE_TEST_SUITE_P(Table, MillisecondSplitTest,
                         ::testing::Values(MillisecondsCase{1500, 1, 500000000},
                                           MillisecondsCase{999, 0, 999000000},
                                           MillisecondsCase{1000, 1, 0},
                                           MillisecondsCase{4294967295UL, 4294967, 295000000}));

TEST_F(SleepTest, ZeroSleepsReturnAtOnceWithoutAMessage) {
    Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
    EXPECT_TRUE(Wardkeeper::mSleep(0));
    EXPECT_TRUE(Wardkeeper::nSleep({0, 0}));
    EXPECT_TRUE(mLog.records().empty());
}

TEST_F(SleepTest, MillisecondsSleepAtLeastTheTimeAsked) {
    const auto start = Clock::now();
    EXPECT_TRUE(Wardkeeper::mSleep(150));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
}

TEST_F(SleepTest, InvalidDurationsFailWithEinval) {
    // The nanosecond part may run from 0 to 999999999, so this value is one too large; the next
    // call has negative seconds. Each failure logs once, hence the count of two.
    EXPECT_FALSE(Wardkeeper::nSleep({0, 1000000000}));
    EXPECT_FALSE(Wardkeeper::nSleep({-1, 0}));
    EXPECT_EQ(mLog.count("nanosleep() failed; errno=" + std::to_string(EINVAL)), 2);
}

void onAlarm(int) {}

TEST_F(SleepTest, AHandledSignalResumesTheSleepWithTheTimeLeft) {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = onAlarm;  // no SA_RESTART: nanosleep returns EINTR
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    Utils::mMinLogPri.store(LOG_PRI_DEBUG);

    const pthread_t sleeper = pthread_self();
    std::thread interrupter([sleeper] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Aimed at the sleeping thread, since a signal sent to the whole process could be handled
        // by this thread and leave the sleep undisturbed.
        pthread_kill(sleeper, SIGUSR1);
    });
    const auto start = Clock::now();
    EXPECT_TRUE(Wardkeeper::nSleep({2, 0}));
    const auto slept = Clock::now() - start;
    // The join comes before the old action is restored: SIGUSR1 ends the process by default, so it
    // must not arrive after the handler is gone.
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(mLog.count("nanosleep() got EINTR"), 1);
    // A sleep that gave up at the signal would last about 500 ms and fail here.
    EXPECT_GE(slept, std::chrono::seconds(2));
    EXPECT_LT(slept, std::chrono::seconds(10));
}

}  // namespace
