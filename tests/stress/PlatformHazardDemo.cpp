// A demonstration of a hazard of the platform, not a test of the library: it
// calls no library code, and CTest labels it `demonstration` (`ctest -LE
// demonstration` runs the library's tests alone).
//
// liblog's standard-error logger formats the local time, which takes the C
// library's time-zone lock. A child forked while another thread holds it
// blocks for ever on its first message: the reason the launched child logs
// nothing itself. Shown when it happens within the bounded attempts; skipped,
// with the count, when it does not.
#include <android/log.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Fds.h"
#include "Reliability.h"
#include "Stderr.h"

namespace wkrel {
namespace {

using Clock = std::chrono::steady_clock;

TEST(PlatformHazard, StderrLoggerCanDeadlockAForkedChild) {
    wktest::warmThreads();
    const Baseline baseline;
    auto quiet = std::make_unique<wktest::StderrRedirect>();
    __android_log_set_logger(__android_log_stderr_logger);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t) {
        loggers.emplace_back([&stop] {
            while (!stop.load()) {
                __android_log_print(ANDROID_LOG_VERBOSE, "storm", "busy");
            }
        });
    }
    const int attempts = 300;
    int forks = 0;
    int hung = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    while (forks < attempts && hung == 0 && Clock::now() < deadline) {
        const pid_t pid = fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            __android_log_print(ANDROID_LOG_VERBOSE, "child", "one line");
            _exit(0);
        }
        forks += 1;
        const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        ASSERT_NE(pidFd, -1);
        if (!waitReadable(pidFd, std::chrono::milliseconds(3000))) {
            hung += 1;
            kill(pid, SIGKILL);
        }
        close(pidFd);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    stop.store(true);
    for (std::thread& logger : loggers) {
        logger.join();
    }
    quiet.reset();
    fprintf(stdout, "platform logger: %d of %d forked children deadlocked on their first line\n",
            hung, forks);
    if (hung == 0) {
        GTEST_SKIP() << "no forked child deadlocked in " << forks << " attempts";
    }
    RecordProperty("deadlocked_after_forks", forks);
    EXPECT_EQ(hung, 1);
    baseline.expectBack();
}

}  // namespace
}  // namespace wkrel
