// Soak: many children from several threads, each with a random fate, every
// status checked, and nothing left over at the end.
//
// The CI runs a small count. The full soak (10,000 children from 8 threads):
//   WARDKEEP_SOAK_CHILDREN=10000 WARDKEEP_SOAK_THREADS=8 WARDKEEP_SOAK_SECONDS=3600
//     build/default/tests/stress/wardkeep_stress_test --gtest_filter='Soak.*'
// WARDKEEP_SOAK_SEED repeats a run (its seed is printed).
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FaultTable.h"
#include "Fds.h"
#include "WardkeeperTestPeer.h"

using namespace NsWardkeeper;
using Peer = NsWardkeeper::WardkeeperTestPeer;

namespace wkrel {
namespace {

using Clock = std::chrono::steady_clock;

long envOr(const char* name, long fallback) {
    const char* text = getenv(name);
    return text != nullptr && *text != '\0' ? strtol(text, nullptr, 10) : fallback;
}

enum Fate {
    kExit,            // exits with a random code
    kSignal,          // dies of a random signal
    kTimeOut,         // outlives a watch with a short time-out, then is killed
    kKillEarly,       // killed at once, racing its own exit
    kKillAfter,       // killed after its status was read: nothing is signalled
    kGiveUp,          // ignores SIGTERM and SIGQUIT: the Killer gives up
    kDestroyEarly,    // its supervisor is destroyed while it runs
    kDestroyKilling,  // its supervisor is destroyed while the Killer works
    kKillTwice,       // killChild twice
    kFateCount,
};

const char* const kFateNames[kFateCount] = {"exit",          "signal",          "time-out",
                                            "kill-early",    "kill-after",      "give-up",
                                            "destroy-early", "destroy-killing", "kill-twice"};

const int kSignals[] = {SIGHUP, SIGINT, SIGKILL, SIGUSR1, SIGUSR2, SIGTERM, SIGALRM};

const KILL_PROFILE_T kQuick[] = {
    {"SOFT", SIGTERM, {0, 500000000}}, {"FINAL", SIGKILL, {5, 0}}, {nullptr, 0, {0, 0}}};
const KILL_PROFILE_T kTermQuit[] = {
    {"SOFT", SIGTERM, {0, 10000000}}, {"HARD", SIGQUIT, {0, 10000000}}, {nullptr, 0, {0, 0}}};

struct Tally {
    std::atomic<int> fates[kFateCount] = {};
    std::atomic<int> children{0};
};

// The messages a fate may log at WARN and above, by the fate that logs each
// (once per child); anything else fails the soak.
struct ExpectedProblem {
    const char* prefix;
    const char* suffix;
    Fate fate;
    bool everyTime;  // false: only when the record is written after the destruction
};

const ExpectedProblem kExpectedProblems[] = {
    {"Timed out waiting for childPid=", " to exit on its own", kTimeOut, true},
    {"User got empty exitStatus from Reaper or Killer; childPid=", "", kKillAfter, true},
    {"read() failed; errno=9", "", kKillTwice, true},
    {"No profiles left for killing; giving up", "", kGiveUp, true},
    {"kill(childPid=", ", signal=9)", kGiveUp, true},
    {"write() failed; errno=32", "", kDestroyEarly, false},
};

int problemIndex(const std::string& text) {
    int index = 0;
    for (const ExpectedProblem& problem : kExpectedProblems) {
        const std::string suffix = problem.suffix;
        if (text.rfind(problem.prefix, 0) == 0 && text.size() >= suffix.size() &&
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return index;
        }
        ++index;
    }
    return -1;
}

void runOne(Fate fate, std::mt19937& random, Tally& tally) {
    auto owned = std::make_unique<Wardkeeper>();
    Wardkeeper& keeper = *owned;
    const int code = static_cast<int>(random() % 256);
    const int signal = kSignals[random() % (sizeof(kSignals) / sizeof(kSignals[0]))];
    int fd = -1;
    switch (fate) {
        case kExit:
        case kKillEarly:
        case kKillAfter:
        case kDestroyEarly:
            fd = launchHelper(keeper, "exit", {str(code)});
            break;
        case kSignal:
            fd = launchHelper(keeper, "raise", {str(signal)});
            break;
        case kTimeOut:
        case kDestroyKilling:
        case kKillTwice:
            fd = launchHelper(keeper, "sleep", {"60000"});
            break;
        case kGiveUp: {
            wktest::Pipe ready;
            fd = launchHelper(keeper, "ignore_term_ready", {}, ready.write.get());
            ready.write.reset();
            EXPECT_EQ(readLine(ready.read.get()), "ready");
            break;
        }
        case kFateCount:
            break;
    }
    ASSERT_NE(fd, -1) << kFateNames[fate];
    const pid_t pid = Peer::childPid(keeper);
    tally.children.fetch_add(1);
    tally.fates[fate].fetch_add(1);

    switch (fate) {
        case kExit:
            EXPECT_TRUE(keeper.watchChild(timeval{60, 0}));
            EXPECT_EQ(keeper.waitChildExitStatus(), code) << pid;
            break;
        case kSignal:
            EXPECT_EQ(keeper.waitChildExitStatus(), 128 + signal) << pid;
            break;
        case kTimeOut:
            EXPECT_FALSE(keeper.watchChild(timeval{0, static_cast<suseconds_t>(random() % 20000)}));
            keeper.killChild(kQuick);
            EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGTERM) << pid;
            break;
        case kKillEarly: {
            // Before, during or after the child's own end.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            keeper.killChild(kQuick);
            const int status = keeper.waitChildExitStatus();
            EXPECT_TRUE(status == code || status == 128 + SIGTERM) << pid << ": " << status;
            break;
        }
        case kKillAfter:
            EXPECT_EQ(keeper.waitChildExitStatus(), code) << pid;
            keeper.killChild(kQuick);
            EXPECT_EQ(keeper.waitChildExitStatus(), -1);  // the record's padding
            break;
        case kGiveUp: {
            keeper.killChild(kTermQuit);
            EXPECT_EQ(keeper.waitChildExitStatus(), -1) << pid;
            // Then the record's padding, and the Reaper's record of the
            // teardown's SIGKILL.
            EXPECT_EQ(wktest::readAll(fd), std::string("\0"
                                                       "137"
                                                       "\0",
                                                       5))
                << pid;
            break;
        }
        case kDestroyEarly:
            break;
        case kDestroyKilling:
            keeper.killChild(kQuick);
            break;
        case kKillTwice:
            keeper.killChild(kQuick);
            keeper.killChild(kQuick);
            EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGTERM) << pid;
            break;
        case kFateCount:
            break;
    }
}

TEST(Soak, EveryStatusRightAndNothingLeftOver) {
    const bool slow = underSanitizer();
    const int children = static_cast<int>(envOr("WARDKEEP_SOAK_CHILDREN", slow ? 500 : 2000));
    const int threads = static_cast<int>(envOr("WARDKEEP_SOAK_THREADS", 8));
    const long seconds = envOr("WARDKEEP_SOAK_SECONDS", 60);
    const unsigned seed = static_cast<unsigned>(
        envOr("WARDKEEP_SOAK_SEED",
              static_cast<long>(Clock::now().time_since_epoch().count() & 0x7fffffff)));
    printf("soak: %d children from %d threads, at most %ld s, seed %u\n", children, threads,
           seconds, seed);

    // No core files from children dying of signals.
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    wktest::LogCapture log;
    Utils::mMinLogPri.store(LOG_PRI_WARN);
    Wardkeeper first;  // SIGPIPE ignored before any thread starts
    warmThreads();
    const Baseline baseline;

    Tally tally;
    std::atomic<int> next{0};
    const Clock::time_point start = Clock::now();
    const Clock::time_point stop = start + std::chrono::seconds(seconds);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937 random(seed + static_cast<unsigned>(t));
            while (next.fetch_add(1) < children && Clock::now() < stop) {
                runOne(static_cast<Fate>(random() % kFateCount), random, tally);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    baseline.expectBack();

    constexpr int kKinds = sizeof(kExpectedProblems) / sizeof(kExpectedProblems[0]);
    int problems[kKinds] = {};
    for (const wktest::LogRecord& record : log.records()) {
        const int index = problemIndex(record.text);
        EXPECT_NE(index, -1) << record.text;
        if (index != -1) {
            problems[index] += 1;
        }
    }
    for (int i = 0; i < kKinds; ++i) {
        const ExpectedProblem& problem = kExpectedProblems[i];
        if (problem.everyTime) {
            EXPECT_EQ(problems[i], tally.fates[problem.fate].load()) << problem.prefix;
        } else {
            // Both kinds of destroyed supervisors; a record written before
            // the destruction meets no closed reader.
            EXPECT_LE(problems[i],
                      tally.fates[kDestroyEarly].load() + tally.fates[kDestroyKilling].load());
        }
    }
    printf("soak: %d children in %.1f s (seed %u):", tally.children.load(), elapsed, seed);
    for (int f = 0; f < kFateCount; ++f) {
        printf(" %s %d", kFateNames[f], tally.fates[f].load());
    }
    printf("\n");
    for (int i = 0; i < kKinds; ++i) {
        printf("soak: logged %dx \"%s...%s\"\n", problems[i], kExpectedProblems[i].prefix,
               kExpectedProblems[i].suffix);
    }
    // A run cut short by its time limit says so, but is no failure.
    if (tally.children.load() < children) {
        printf("soak: time limit reached after %d of %d children\n", tally.children.load(),
               children);
    }
    EXPECT_GT(tally.children.load(), 0);
    Utils::mMinLogPri.store(LOG_PRI_INFO);
}

}  // namespace
}  // namespace wkrel
