// Time-outs far shorter than the work of one step (1 ns to 1 ms), on many
// children at once: the Killer's thread reaches the next deadline while the
// caller's thread still logs and sends the first signal. Meant for the
// ThreadSanitizer build; the other builds run fewer rounds.
#include <android/log.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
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

// Thousands of supervisors killed at once, with 50 ms steps, their programs
// ignoring SIGTERM and SIGQUIT: the load makes the steps' signals late, and
// every program still dies of the SIGKILL step and is reported so (137),
// never given up on (-1).
constexpr int kSupervisors = 3000;
constexpr int kFewestSupervisors = 1000;  // fewer would not make the load
// Each supervisor's descriptors once its kill has started: the pidfd and the
// Killer's copy, and the ends of its three pipes but the user pipe's write
// end that the Killer and the Reaper share. Three tasks: the program, the
// Reaper's and the Killer's threads.
constexpr rlim_t kFdsPerSupervisor = 7;
constexpr rlim_t kTestFds = 256;
constexpr long kTasksPerSupervisor = 3;

const KILL_PROFILE_T kShortSteps[] = {{"SOFT", SIGTERM, {0, 50000000}},
                                      {"HARD", SIGQUIT, {0, 50000000}},
                                      {"FINAL", SIGKILL, {0, 50000000}},
                                      {nullptr, 0, {0, 0}}};

// How many supervisors the descriptor limit leaves room for, at most
// kSupervisors, once its soft value is raised to the hard one (*saved: the
// limit before).
int supervisorsWithinFdLimit(struct rlimit* saved) {
    if (getrlimit(RLIMIT_NOFILE, saved) != 0) {
        return 0;
    }
    const rlim_t wanted = kSupervisors * kFdsPerSupervisor + kTestFds;
    struct rlimit raised = *saved;
    raised.rlim_cur = saved->rlim_max == RLIM_INFINITY ? wanted : std::min(saved->rlim_max, wanted);
    if (raised.rlim_cur > saved->rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        raised.rlim_cur = saved->rlim_cur;
    }
    if (raised.rlim_cur <= kTestFds) {
        return 0;
    }
    return static_cast<int>(
        std::min<rlim_t>(kSupervisors, (raised.rlim_cur - kTestFds) / kFdsPerSupervisor));
}

long readNumber(const char* path) {
    FILE* file = fopen(path, "re");
    long value = -1;
    if (file != nullptr) {
        if (fscanf(file, "%ld", &value) != 1) {
            value = -1;
        }
        fclose(file);
    }
    return value;
}

// Room for `tasks` more processes and threads: the system's pid space and
// thread count, and this user's process limit (which root is not held to).
std::string missingTaskRoom(long tasks) {
    const long pidMax = readNumber("/proc/sys/kernel/pid_max");
    const long threadsMax = readNumber("/proc/sys/kernel/threads-max");
    long running = 0;
    if (FILE* loadavg = fopen("/proc/loadavg", "re")) {
        double load[3];
        long runnable = 0;
        if (fscanf(loadavg, "%lf %lf %lf %ld/%ld", &load[0], &load[1], &load[2], &runnable,
                   &running) != 5) {
            running = 0;
        }
        fclose(loadavg);
    }
    if (pidMax > 0 && pidMax - running < 2 * tasks) {
        return "pid_max " + std::to_string(pidMax) + " with " + std::to_string(running) +
               " tasks running";
    }
    if (threadsMax > 0 && threadsMax - running < 2 * tasks) {
        return "threads-max " + std::to_string(threadsMax);
    }
    struct rlimit processes;
    if (geteuid() != 0 && getrlimit(RLIMIT_NPROC, &processes) == 0 &&
        processes.rlim_cur != RLIM_INFINITY &&
        processes.rlim_cur < static_cast<rlim_t>(running + 2 * tasks)) {
        return "RLIMIT_NPROC " + std::to_string(processes.rlim_cur);
    }
    return "";
}

class KillerLoadTest : public wktest::LibraryTest {};

TEST_F(KillerLoadTest, ThousandsOfLateStepsStillEndInSigkill) {
    Utils::mMinLogPri.store(LOG_PRI_WARN);
    { Wardkeeper sigpipeIgnored; }
    struct rlimit savedFds;
    const int supervisors = supervisorsWithinFdLimit(&savedFds);
    if (supervisors < kFewestSupervisors) {
        setrlimit(RLIMIT_NOFILE, &savedFds);
        GTEST_SKIP() << "the descriptor limit (hard " << savedFds.rlim_max << ") leaves room for "
                     << supervisors << " supervisors only";
    }
    const std::string noRoom = missingTaskRoom(supervisors * kTasksPerSupervisor);
    if (!noRoom.empty()) {
        setrlimit(RLIMIT_NOFILE, &savedFds);
        GTEST_SKIP() << "no room for " << supervisors << " supervisors: " << noRoom;
    }
    RecordProperty("supervisors", supervisors);
    wktest::warmThreads();
    const int threadsBefore = wktest::threadCount();
    const std::vector<int> fdsBefore = wktest::openFds();

    // Ignored here, ignored in each program from its start: no program can
    // be killed by SIGTERM before it has said it ignores it.
    struct sigaction ignore;
    memset(&ignore, 0, sizeof(ignore));
    ignore.sa_handler = SIG_IGN;
    struct sigaction savedTerm;
    struct sigaction savedQuit;
    sigaction(SIGTERM, &ignore, &savedTerm);
    sigaction(SIGQUIT, &ignore, &savedQuit);
    std::vector<std::unique_ptr<Wardkeeper>> keepers;
    int launchFailures = 0;
    {
        char program[] = "sleep";
        char duration[] = "600";
        char* argv[] = {program, duration, nullptr};
        for (int i = 0; i < supervisors; ++i) {
            keepers.push_back(std::make_unique<Wardkeeper>());
            if (keepers.back()->createChild(program, argv, nullptr, nullptr) == -1) {
                ++launchFailures;
                keepers.pop_back();
            }
        }
    }
    sigaction(SIGTERM, &savedTerm, nullptr);
    sigaction(SIGQUIT, &savedQuit, nullptr);

    for (const std::unique_ptr<Wardkeeper>& keeper : keepers) {
        keeper->killChild(kShortSteps);
    }
    std::map<int, int> statuses;
    for (const std::unique_ptr<Wardkeeper>& keeper : keepers) {
        ++statuses[keeper->waitChildExitStatus()];
    }
    keepers.clear();

    EXPECT_EQ(launchFailures, 0);
    EXPECT_EQ(statuses, (std::map<int, int>{{128 + SIGKILL, supervisors - launchFailures}}))
        << supervisors << " supervisors";
    // Every Killer and Reaper ends, with its descriptors and its thread, and
    // no program is left unreaped.
    EXPECT_TRUE(wktest::waitForOpenFds(fdsBefore)) << ::testing::PrintToString(wktest::openFds());
    EXPECT_TRUE(wktest::waitForThreadCount(threadsBefore)) << wktest::threadCount();
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    setrlimit(RLIMIT_NOFILE, &savedFds);
}

}  // namespace
