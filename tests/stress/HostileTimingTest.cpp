// Hostile timing: a signal storm at the process while children are launched,
// watched, waited for, killed and slept; children launched while other
// threads log without pause at VERBOSE.
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FaultTable.h"
#include "Fds.h"
#include "Stderr.h"
#include "Threads.h"
#include "WardkeeperTestPeer.h"
#include "util/Log.h"

using namespace NsWardkeeper;
using Peer = NsWardkeeper::WardkeeperTestPeer;

namespace wkrel {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long> gHandled{0};

void countSignal(int) {
    gHandled.fetch_add(1, std::memory_order_relaxed);
}

// SIGUSR1 handled without SA_RESTART: every blocking call of every thread
// that takes it fails with EINTR.
class SignalStorm {
  public:
    SignalStorm() {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = countSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &mPrevious);
        mThread = std::thread([this] {
            const struct timespec pause = {0, 100000};
            const pid_t self = getpid();
            const pid_t own = static_cast<pid_t>(syscall(SYS_gettid));
            std::vector<pid_t> threads;
            for (long round = 0; !mStop.load(); ++round) {
                // The process as a whole picks a thread that does not block
                // the signal, mostly the same one: every other round goes to
                // each of the threads in turn, the library's included.
                if (round % 64 == 0) {
                    threads = wktest::threadIds();
                }
                if (round % 2 == 0 || threads.empty()) {
                    kill(self, SIGUSR1);
                } else {
                    const pid_t target = threads[static_cast<size_t>(round / 2) % threads.size()];
                    if (target != own) {
                        syscall(SYS_tgkill, self, target, SIGUSR1);
                    }
                }
                mSent.fetch_add(1);
                nanosleep(&pause, nullptr);
            }
        });
    }
    ~SignalStorm() { stop(); }
    void stop() {
        if (mThread.joinable()) {
            mStop.store(true);
            mThread.join();
            sigaction(SIGUSR1, &mPrevious, nullptr);
        }
    }
    long sent() const { return mSent.load(); }

  private:
    struct sigaction mPrevious;
    std::atomic<bool> mStop{false};
    std::atomic<long> mSent{0};
    std::thread mThread;
};

const KILL_PROFILE_T kQuick[] = {
    {"SOFT", SIGTERM, {0, 300000000}}, {"FINAL", SIGKILL, {5, 0}}, {nullptr, 0, {0, 0}}};
const KILL_PROFILE_T kTermQuit[] = {
    {"SOFT", SIGTERM, {0, 20000000}}, {"HARD", SIGQUIT, {0, 20000000}}, {nullptr, 0, {0, 0}}};

long millisSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// One round of everything the library does for a caller, with the results it
// must give.
void oneRound(int round) {
    {
        Wardkeeper keeper;
        ASSERT_NE(launchHelper(keeper, "exit", {str(round % 256)}), -1);
        EXPECT_TRUE(keeper.watchChild(timeval{60, 0}));
        EXPECT_EQ(keeper.waitChildExitStatus(), round % 256);
    }
    {
        Wardkeeper keeper;
        ASSERT_NE(launchHelper(keeper, "raise", {str(SIGUSR2)}), -1);
        EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGUSR2);
    }
    {
        // Watched past a time-out, then killed.
        Wardkeeper keeper;
        ASSERT_NE(launchHelper(keeper, "sleep", {"60000"}), -1);
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(keeper.watchChild(timeval{0, 30000}));
        EXPECT_GE(millisSince(start), 30);
        keeper.killChild(kQuick);
        EXPECT_EQ(keeper.waitChildExitStatus(), 128 + SIGTERM);
    }
    {
        // Outlives its profiles: -1 first, then the teardown's SIGKILL.
        Wardkeeper keeper;
        wktest::Pipe ready;
        const int fd = launchHelper(keeper, "ignore_term_ready", {}, ready.write.get());
        ASSERT_NE(fd, -1);
        ready.write.reset();
        EXPECT_EQ(readLine(ready.read.get()), "ready");
        keeper.killChild(kTermQuit);
        EXPECT_EQ(keeper.waitChildExitStatus(), -1);
        EXPECT_EQ(wktest::readAll(fd), std::string("\0"
                                                   "137"
                                                   "\0",
                                                   5));
    }
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(Wardkeeper::nSleep({0, 20000000}));
    EXPECT_TRUE(Wardkeeper::mSleep(10));
    EXPECT_GE(millisSince(start), 30);
}

class HostileTiming : public wktest::LibraryTest {
  protected:
    void SetUp() override {
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        Wardkeeper first;
        warmThreads();
        mBaseline = std::make_unique<Baseline>();
    }
    std::unique_ptr<Baseline> mBaseline;
};

TEST_F(HostileTiming, SignalStormChangesNoResult) {
    const int rounds = underSanitizer() ? 6 : 12;
    Utils::mMinLogPri.store(LOG_PRI_DEBUG);
    gHandled.store(0);
    const Clock::time_point start = Clock::now();
    SignalStorm storm;
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([t, rounds] {
            for (int round = 0; round < rounds; ++round) {
                oneRound(t * rounds + round);
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    storm.stop();
    const double seconds = static_cast<double>(millisSince(start)) / 1000.0;
    mBaseline->expectBack();

    // What the storm interrupted, as the library reported it.
    const int watches = mLog.count("Got EINTR");
    const int sleeps = mLog.count("nanosleep() got EINTR");
    const int reads = mLog.count("read() failed; errno=4");
    int waits = 0;
    for (const std::string& text : mLog.texts()) {
        waits += text.rfind("Waiting to reap childPid=", 0) == 0 ? 1 : 0;
    }
    printf(
        "storm: %ld signals sent, %ld handled in %.1f s (%.0f/s); %d children; interrupted: "
        "%d watches, %d sleeps, %d reads, %d reaper waits beyond the first\n",
        storm.sent(), gHandled.load(), seconds, static_cast<double>(storm.sent()) / seconds,
        4 * rounds * 4, watches, sleeps, reads, waits - 4 * rounds * 4);
    EXPECT_GT(gHandled.load(), 0);
    Utils::mMinLogPri.store(LOG_PRI_INFO);
}

// Threads that log through the library's own path without pause.
class LogStorm {
  public:
    explicit LogStorm(int threads) {
        for (int t = 0; t < threads; ++t) {
            mThreads.emplace_back([this] {
                while (!mStop.load()) {
                    WK_VERBOSE("log storm %ld", mLogged.fetch_add(1));
                }
            });
        }
    }
    ~LogStorm() { stop(); }
    void stop() {
        mStop.store(true);
        for (std::thread& thread : mThreads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }
    long logged() const { return mLogged.load(); }

  private:
    std::atomic<bool> mStop{false};
    std::atomic<long> mLogged{0};
    std::vector<std::thread> mThreads;
};

std::atomic<pid_t> gLoggerOwner{0};
std::atomic<long> gParentLines{0};

// A logger that takes no lock: in this process it counts; in a launched child,
// which must not log at all, it would still make plain system calls only.
void lockFreeLogger(const __android_logger_data*, const char* message) {
    if (getpid() == gLoggerOwner.load()) {
        gParentLines.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t ignored = write(fd, message, strlen(message));
        (void)ignored;
        close(fd);
    }
}

// Launches `children` children at VERBOSE (each has descriptors to close and
// lines to log) while three threads log without pause; each must reach its
// program within the time-out.
void launchWhileLogging(int children, const char* what) {
    Utils::mMinLogPri.store(LOG_PRI_VERBOSE);
    LogStorm storm(3);
    int reached = 0;
    for (int i = 0; i < children; ++i) {
        Wardkeeper keeper;
        ASSERT_NE(launchHelper(keeper, "exit", {"0"}), -1);
        const bool ran = keeper.watchChild(timeval{20, 0});
        if (!ran) {
            keeper.killChild(kQuick);
        }
        ASSERT_TRUE(ran) << "child " << i << " never reached its program";
        EXPECT_EQ(keeper.waitChildExitStatus(), 0);
        reached += 1;
    }
    storm.stop();
    Utils::mMinLogPri.store(LOG_PRI_INFO);
    printf(
        "log storm (%s): %d of %d children reached their program; %ld lines logged "
        "meanwhile\n",
        what, reached, children, storm.logged());
}

TEST_F(HostileTiming, ChildrenReachTheirProgramWhileOtherThreadsLog) {
    gLoggerOwner.store(getpid());
    __android_log_set_logger(lockFreeLogger);
    launchWhileLogging(underSanitizer() ? 40 : 150, "lock-free logger");
    mBaseline->expectBack();
}

TEST_F(HostileTiming, ChildrenReachTheirProgramWhileThePlatformLoggerIsBusy) {
    {
        wktest::StderrRedirect quiet;
        __android_log_set_logger(__android_log_stderr_logger);
        launchWhileLogging(underSanitizer() ? 40 : 150, "liblog's standard-error logger");
    }
    mBaseline->expectBack();
}

}  // namespace
}  // namespace wkrel
