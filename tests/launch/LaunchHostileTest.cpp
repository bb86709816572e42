// Launches in a hostile caller: threads that log all the time through a
// logger that takes a lock and converts local time (as liblog's standard
// error logger does), and threads that launch at the same time. A child that
// logged, or waited for any lock, would hang with such a caller.
#include <android/log.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Faults.h"
#include "Helpers.h"
#include "Wardkeeper.h"

using namespace NsWardkeeper;

namespace {

constexpr const char* kFatal = "execvp() failed; errno=2";

std::mutex gLoggerLock;
std::atomic<pid_t> gOwner{0};
std::atomic<int> gFatalLines{0};
std::atomic<long> gLines{0};

void lockingLogger(const __android_logger_data* /*data*/, const char* message) {
    std::lock_guard<std::mutex> lock(gLoggerLock);
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char line[512];
    snprintf(line, sizeof(line), "%02d:%02d:%02d %s", local.tm_hour, local.tm_min, local.tm_sec,
             message);
    gLines.fetch_add(1);
    if (getpid() == gOwner.load() && strcmp(message, kFatal) == 0) {
        gFatalLines.fetch_add(1);
    }
}

class LaunchHostileTest : public ::testing::Test {
  protected:
    LaunchHostileTest() {
        wktest::clearFaults();
        gOwner.store(getpid());
        gFatalLines.store(0);
        __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
        __android_log_set_logger(lockingLogger);
        Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
    }
    ~LaunchHostileTest() override {
        stopLoggers();
        Utils::mMinLogPri.store(LOG_PRI_INFO);
        __android_log_set_logger(__android_log_stderr_logger);
    }

    void startLoggers(int count) {
        for (int i = 0; i < count; ++i) {
            mLoggers.emplace_back([this, i] {
                for (long n = 0; !mStop.load(); ++n) {
                    __android_log_print(ANDROID_LOG_VERBOSE, "hostile", "logger %d line %ld", i, n);
                }
            });
        }
    }
    void stopLoggers() {
        mStop.store(true);
        for (std::thread& logger : mLoggers) {
            logger.join();
        }
        mLoggers.clear();
    }

    std::atomic<bool> mStop{false};
    std::vector<std::thread> mLoggers;
};

TEST_F(LaunchHostileTest, FailingChildrenEndWithStatusOneAndTheCallerLogsEachFatalLine) {
    constexpr int kChildren = 2000;
    startLoggers(3);
    char name[] = "wardkeep-no-such-program";
    char* const argv[] = {name, nullptr};
    const int keep[] = {0, 1, 2, -1};
    int ended = 0;
    for (int i = 0; i < kChildren; ++i) {
        Wardkeeper keeper;
        ASSERT_NE(keeper.createChild(name, argv, nullptr, keep), -1) << i;
        // A hung child would never let the status arrive.
        ASSERT_TRUE(keeper.watchChild(timeval{30, 0})) << "child " << i << " hangs";
        ASSERT_EQ(keeper.waitChildExitStatus(), 1) << i;
        ++ended;
    }
    stopLoggers();
    EXPECT_EQ(ended, kChildren);
    EXPECT_EQ(gFatalLines.load(), kChildren);
}

// Launches on several threads at once, each on a stack of its own while the
// kept one is taken, with the loggers going on.
TEST_F(LaunchHostileTest, ConcurrentLaunchesEachGiveTheirOwnChildsStatus) {
    constexpr int kThreads = 4;
    constexpr int kLaunches = 100;
    startLoggers(3);
    std::atomic<int> wrong{0};
    std::vector<std::thread> launchers;
    for (int t = 0; t < kThreads; ++t) {
        launchers.emplace_back([t, &wrong] {
            for (int i = 0; i < kLaunches; ++i) {
                const int code = (t * kLaunches + i) % 200;
                wktest::HelperCommand cmd("exit", {std::to_string(code)});
                const int keep[] = {-1};
                Wardkeeper keeper;
                if (keeper.createChild(cmd.file(), cmd.argv(), nullptr, keep) == -1 ||
                    !keeper.watchChild(timeval{30, 0}) || keeper.waitChildExitStatus() != code) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& launcher : launchers) {
        launcher.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
