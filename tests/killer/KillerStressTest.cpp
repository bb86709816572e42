// Time-outs far shorter than the work of one step (1 ns to 1 ms), on many
// children at once: the Killer's thread reaches the next deadline while the
// caller's thread still logs and sends the first signal. Meant for the
// ThreadSanitizer build; the other builds run fewer rounds.
#include <android/log.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Fds.h"
#include "Helpers.h"
#include "KillerSupport.h"
#include "LibraryTest.h"
#include "Wardkeeper.h"

using namespace NsWardkeeper;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int kRoundsPerThread = 100;
#else
constexpr int kRoundsPerThread = 25;
#endif
constexpr int kThreads = 4;

constexpr timespec kOneNano = {0, 1};
constexpr timespec kOneMicro = {0, 1000};
constexpr timespec kOneMilli = {0, 1000000};

const KILL_PROFILE_T kAllNano[] = {{"T", SIGTERM, kOneNano},
                                   {"Q", SIGQUIT, kOneNano},
                                   {"K", SIGKILL, kOneNano},
                                   {nullptr, 0, {0, 0}}};
const KILL_PROFILE_T kMixed[] = {{"T", SIGTERM, kOneMicro},
                                 {"Q", SIGQUIT, kOneNano},
                                 {"K", SIGKILL, kOneMilli},
                                 {nullptr, 0, {0, 0}}};
// Signal 0 throughout: the Killer gives up and its teardown kills.
const KILL_PROFILE_T kGiveUp[] = {
    {"P1", 0, kOneNano}, {"P2", 0, kOneMicro}, {"P3", 0, kOneNano}, {nullptr, 0, {0, 0}}};
const KILL_PROFILE_T kOneStep[] = {{"T", SIGTERM, kOneMilli}, {nullptr, 0, {0, 0}}};
const KILL_PROFILE_T* const kProfileSets[] = {kAllNano, kMixed, kGiveUp, kOneStep};

bool isExpectedStatus(int status) {
    return status == -1 || status == 128 + SIGKILL || status == 128 + SIGTERM ||
           status == 128 + SIGQUIT;
}

struct LogSetting {
    const char* name;
    int gate;
    bool unlockedLogger;
};

void PrintTo(const LogSetting& setting, std::ostream* out) {
    *out << setting.name;
}

// Takes no lock, so that it orders no threads: relaxed atomics synchronise
// nothing for ThreadSanitizer.
std::atomic<size_t> gLoggedBytes{0};
void unlockedLogger(const __android_logger_data*, const char* message) {
    gLoggedBytes.fetch_add(strlen(message), std::memory_order_relaxed);
}

class KillerStressTest : public wktest::LibraryTest,
                         public ::testing::WithParamInterface<LogSetting> {};

TEST_P(KillerStressTest, ShortTimeoutsOnManyChildren) {
    Utils::mMinLogPri.store(static_cast<LOG_PRI_T>(GetParam().gate));
    if (GetParam().unlockedLogger) {
        __android_log_set_logger(unlockedLogger);
    }
    { Wardkeeper sigpipeIgnored; }
    wktest::warmThreads();
    const int threadsBefore = wktest::threadCount();
    const std::vector<int> fdsBefore = wktest::openFds();

    std::atomic<int> unexpected{0};
    std::atomic<int> launchFailures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &unexpected, &launchFailures] {
            for (int round = 0; round < kRoundsPerThread; ++round) {
                // Children that ignore SIGTERM and SIGQUIT and children that
                // die of them.
                wktest::HelperCommand command((round + t) % 2 == 0 ? "ignore_term_quit" : "sleep",
                                              {"60000"});
                Wardkeeper keeper;
                if (keeper.createChild(command.file(), command.argv(), nullptr, nullptr) == -1) {
                    ++launchFailures;
                    continue;
                }
                keeper.killChild(kProfileSets[(round + t) % 4]);
                if (!isExpectedStatus(keeper.waitChildExitStatus())) {
                    ++unexpected;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(launchFailures.load(), 0);
    EXPECT_EQ(unexpected.load(), 0);
    // Every Killer and Reaper ends, with its descriptors and its thread.
    EXPECT_TRUE(wktest::waitForOpenFds(fdsBefore));
    EXPECT_TRUE(wktest::waitForThreadCount(threadsBefore)) << wktest::threadCount();
}

// Everything logged (the messages' arguments are read after arming), once
// through the capturing logger and once through one that takes no lock; and
// nothing logged.
INSTANTIATE_TEST_SUITE_P(LogGate, KillerStressTest,
                         ::testing::Values(LogSetting{"Captured", LOG_PRI_VERBOSE, false},
                                           LogSetting{"Unlocked", LOG_PRI_VERBOSE, true},
                                           LogSetting{"Silent", 6, false}),
                         [](const ::testing::TestParamInfo<LogSetting>& setting) {
                             return std::string(setting.param.name);
                         });

}  // namespace
