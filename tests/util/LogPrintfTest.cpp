#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "Faults.h"
#include "LibraryTest.h"
#include "Wardkeeper.h"

using namespace NsWardkeeper;

namespace {

class LogPrintfTest : public wktest::LibraryTest {
  protected:
    LogPrintfTest() {
        setenv("TZ", "UTC", 1);
        tzset();
        // 09:05:03 UTC on some day, and 7,000 microseconds: the whole stamp
        // comes from this one reading (time() is left real).
        struct timeval timeOfDay;
        timeOfDay.tv_sec = 9 * 3600 + 5 * 60 + 3 + 20000 * 86400L;
        timeOfDay.tv_usec = 7000;
        wktest::setFakeTime(&timeOfDay);
    }
    ~LogPrintfTest() override { wktest::setFakeTime(nullptr); }

    // Uses the calling thread's id, so it must run on the thread that calls logPrintf.
    static std::string prefixFor(const char* paddedTag) {
        char thread[32];
        snprintf(thread, sizeof(thread), "%10p", reinterpret_cast<void*>(pthread_self()));
        char pid[16];
        snprintf(pid, sizeof(pid), "%8d", static_cast<int>(getpid()));
        return std::string(paddedTag) + " | 09:05:03:007 | " + pid + " | " + thread + " | ";
    }
};

TEST_F(LogPrintfTest, ShortTagIsPaddedToFifteenColumns) {
    ::testing::internal::CaptureStderr();
    Utils::logPrintf("abc", "hello %d", 5);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), prefixFor("abc            ") + "hello 5\n");
}

TEST_F(LogPrintfTest, LongTagIsCutAfterFifteenCharacters) {
    ::testing::internal::CaptureStderr();
    Utils::logPrintf("abcdefghijklmnopqrst", "x");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), prefixFor("abcdefghijklmno") + "x\n");
}

TEST_F(LogPrintfTest, IgnoresTheLogGateAndTheProcessTag) {
    Utils::mMinLogPri.store(static_cast<LOG_PRI_T>(6));
    ::testing::internal::CaptureStderr();
    Utils::logPrintf("own", "still written");
    const std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(line, prefixFor("own            ") + "still written\n");
    // The line goes to stderr alone; no record reaches the captured Android log.
    EXPECT_TRUE(mLog.records().empty());
}

}  // namespace
