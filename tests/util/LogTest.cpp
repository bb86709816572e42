/*
 * Checks the WK_ logging macros against the gate in Utils::mMinLogPri: which levels pass, and with
 * which Android priority, tag and text they arrive. The fixture tests read the captured records
 * from mLog. Fatal messages end the process, so those tests run in a child that prints its log to
 * stderr, where the parent matches both the output and the exit code.
 */
#include <android/log.h>
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <future>
#include <thread>

#include "LibraryTest.h"
#include "Wardkeeper.h"
#include "util/Log.h"

using namespace NsWardkeeper;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class LogGateTest : public wktest::LibraryTest {
  protected:
    // Leaves out WK_FATAL, which would end the test process. Each text carries its own number, so
    // a missing or swapped level is visible.
    void logOneOfEach() {
        WK_VERBOSE("v %d", 0);
        WK_DEBUG("d %d", 1);
        WK_INFO("i %d", 2);
        WK_WARN("w %d", 3);
        WK_ERROR("e %d", 4);
    }
};

struct GateCase {
    int minLogPri;
    std::vector<std::string> expected;
};

class LogGateTableTest : public LogGateTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(LogGateTableTest, PassesExactlyTheLevelsAtOrAboveTheMinimum) {
    Utils::mMinLogPri.store(static_cast<LOG_PRI_T>(GetParam().minLogPri));
    logOneOfEach();
    EXPECT_EQ(mLog.texts(), GetParam().expected);
}

// The gates -1 and 6 lie outside the range of levels: the first lets everything through, the
// second nothing. The LOG_PRI_FATAL row is empty because the helper logs no fatal message.
INSTANTIATE_TEST_SUITE_P(Levels, LogGateTableTest,
                         ::testing::Values(GateCase{-1, {"v 0", "d 1", "i 2", "w 3", "e 4"}},
                                           GateCase{0, {"v 0", "d 1", "i 2", "w 3", "e 4"}},
                                           GateCase{LOG_PRI_INFO, {"i 2", "w 3", "e 4"}},
                                           GateCase{LOG_PRI_ERROR, {"e 4"}},
                                           GateCase{LOG_PRI_FATAL, {}}, GateCase{6, {}}));

// Sets no gate, so it relies on the state the fixture starts with: verbose and debug are dropped
// and three records remain.
TEST_F(LogGateTest, LoadValuesLogInfoAndAboveWithTheDefaultTag) {
    logOneOfEach();
    ASSERT_EQ(mLog.records().size(), 3u);
    for (const wktest::LogRecord& record : mLog.records()) {
        EXPECT_EQ(record.tag, "Wardkeeper");
    }
}

TEST_F(LogGateTest, EachLevelMapsToItsAndroidPriority) {
    Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
    logOneOfEach();
    const std::vector<wktest::LogRecord> records = mLog.records();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].priority, ANDROID_LOG_VERBOSE);
    EXPECT_EQ(records[1].priority, ANDROID_LOG_DEBUG);
    EXPECT_EQ(records[2].priority, ANDROID_LOG_INFO);
    EXPECT_EQ(records[3].priority, ANDROID_LOG_WARN);
    EXPECT_EQ(records[4].priority, ANDROID_LOG_ERROR);
    // Asked directly, since WK_FATAL would end the process; fatal shares the error priority.
    EXPECT_EQ(detail::androidPriority(LOG_PRI_FATAL), ANDROID_LOG_ERROR);
}

int gEvaluations = 0;
// The side effect shows whether a macro evaluated its argument.
int countedArgument() {
    return ++gEvaluations;
}

TEST_F(LogGateTest, ArgumentsAreNotEvaluatedBelowTheGate) {
    gEvaluations = 0;
    WK_DEBUG("%d", countedArgument());
    EXPECT_EQ(gEvaluations, 0);
    WK_INFO("%d", countedArgument());
    EXPECT_EQ(gEvaluations, 1);
}

TEST_F(LogGateTest, ErrnoIsReportedAndKept) {
    errno = EBADF;
    // EBADF is 9 on Linux. The macro must read its arguments before its own work can change errno,
    // and restore errno afterwards.
    WK_ERROR("read() failed; errno=%d", errno);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(mLog.contains("read() failed; errno=9"));
}

TEST_F(LogGateTest, IsOneStatementUnderAnUnbracedIf) {
    bool elseTaken = false;
    // A macro that expanded to a bare if would capture the else, and one made of several
    // statements would not compile here.
    if (false)
        WK_ERROR("never");
    else
        elseTaken = true;
    EXPECT_TRUE(elseTaken);
}

TEST_F(LogGateTest, ATagSetLaterReachesAThreadStartedEarlier) {
    std::promise<void> tagChanged;
    // The thread starts before the rename but logs after it, so the tag must be shared by the
    // process and read at each call.
    std::thread logger([&] {
        tagChanged.get_future().wait();
        WK_INFO("from the older thread");
    });
    Wardkeeper renamed("NewTag");
    tagChanged.set_value();
    // Joining first ensures the record is complete before it is read.
    logger.join();
    ASSERT_TRUE(mLog.contains("from the older thread"));
    EXPECT_EQ(mLog.records().back().tag, "NewTag");
}

// Death tests run in a fresh process: print what reaches liblog on stderr.
void stderrMarkerLogger(const __android_logger_data* data, const char* message) {
    fprintf(stderr, "CAPTURED prio=%d tag=%s text=%s\n", data->priority, data->tag, message);
}

void fatalAt(int minLogPri) {
    // Opens liblog's own filter fully, so that only the gate set below decides what is printed.
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(stderrMarkerLogger);
    Utils::mMinLogPri.store(static_cast<LOG_PRI_T>(minLogPri));
    // At gate 5 this error is dropped and only the fatal message passes.
    WK_ERROR("an error first");
    WK_FATAL("the end %d", 42);
}

TEST(LogFatalDeathTest, FatalIsLoggedAtErrorPriorityAndExitsWithOne) {
    EXPECT_EXIT(fatalAt(LOG_PRI_FATAL), ::testing::ExitedWithCode(1),
                "CAPTURED prio=6 tag=Wardkeeper text=the end 42");
}

TEST(LogFatalDeathTest, OnlyFatalPassesAtFive) {
    EXPECT_EXIT(fatalAt(LOG_PRI_FATAL), ::testing::ExitedWithCode(1),
                Not(HasSubstr("an error first")));
}

TEST(LogFatalDeathTest, SixSilencesFatalYetTheProcessExits) {
    // The exit belongs to the fatal call itself, not to the writing of its message.
    EXPECT_EXIT(fatalAt(6), ::testing::ExitedWithCode(1), Not(HasSubstr("CAPTURED")));
}

}  // namespace
