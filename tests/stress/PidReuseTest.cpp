// Process-id reuse: once a supervised child has been reaped, a new process
// that gets its pid must receive no signal of the Killer.
//
// It runs in a new PID namespace, whose first process (the helper
// "pid_reuse_init", pid 1 there) can choose the next pid through
// /proc/sys/kernel/ns_last_pid. The Reaper is kept from closing its end of the
// reaper-to-killer pipe (its record write blocks on a full user pipe), so the
// Killer believes the child alive and signals on schedule after the pid has
// been taken: a kill under way when the child dies, and one requested after
// the reap.
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "FaultTable.h"
#include "Fds.h"
#include "Patience.h"
#include "WardkeeperTestPeer.h"

extern char** environ;

using namespace NsWardkeeper;
using Peer = NsWardkeeper::WardkeeperTestPeer;

namespace {

// Exit codes of the namespace's init.
constexpr int kPassed = 0;
constexpr int kNotPermitted = 77;

int gLogPipe = -1;

void logToPipe(const __android_logger_data*, const char* message) {
    std::string line = std::string(message) + "\n";
    ssize_t ignored = write(gLogPipe, line.data(), line.size());
    (void)ignored;
}

// Reads log lines until one starts with `prefix`; "" if none comes.
std::string waitForLine(int fd, const std::string& prefix) {
    for (;;) {
        const std::string line = wkrel::readLine(fd);
        if (line.empty() || line.rfind(prefix, 0) == 0) {
            return line;
        }
    }
}

void say(const std::string& text) {
    fprintf(stderr, "pid_reuse_init: %s\n", text.c_str());
}

// The environment for the processes of the namespace. LeakSanitizer stops
// the world through /proc/<its pid>/task, and /proc here is still the
// host's, where that pid is another process or none: its check at exit would
// fail (or look at a stranger), so they run without it.
class NamespaceEnvironment {
  public:
    NamespaceEnvironment() {
        std::string asanOptions = "ASAN_OPTIONS=detect_leaks=0";
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (strncmp(*entry, "ASAN_OPTIONS=", 13) == 0) {
                asanOptions = std::string(*entry) + ":detect_leaks=0";
            } else {
                mStrings.push_back(*entry);
            }
        }
        mStrings.push_back(asanOptions);
        for (std::string& text : mStrings) {
            mPointers.push_back(&text[0]);
        }
        mPointers.push_back(nullptr);
    }
    char* const* get() { return mPointers.data(); }

  private:
    std::vector<std::string> mStrings;
    std::vector<char*> mPointers;
};

bool setLastPid(pid_t pid) {
    const int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    if (fd == -1) {
        return false;
    }
    const std::string text = std::to_string(pid);
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

}  // namespace

// report_signals: says "ready" on descriptor 3, then "signal N" for every
// catchable signal it receives, until SIGUSR2, after which it says "bye" and
// exits 0. A SIGKILL ends it without a word.
WK_TEST_HELPER(report_signals) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    if (write(3, "ready\n", 6) != 6) {
        return 2;
    }
    for (;;) {
        int signal = 0;
        if (sigwait(&all, &signal) != 0) {
            continue;
        }
        if (signal == SIGUSR2) {
            return write(3, "bye\n", 4) == 4 ? 0 : 2;
        }
        const std::string line = "signal " + std::to_string(signal) + "\n";
        if (write(3, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return 2;
        }
    }
}

// pid_reuse_init under-way|after-reap [no-pidfd]: the scenario, as pid 1 of a
// new PID namespace, with the kill requested before the child dies or after
// its reap. "no-pidfd" leaves the launch without a pidfd, so that the Killer
// falls back on kill(), to show what the test would see without pidfds.
WK_TEST_HELPER(pid_reuse_init) {
    const bool afterReap = argc > 0 && strcmp(argv[0], "after-reap") == 0;
    const bool withoutPidfd = argc > 1 && strcmp(argv[1], "no-pidfd") == 0;
    if (getpid() != 1) {
        say("not the first process of a PID namespace");
        return 3;
    }
    if (!setLastPid(100)) {
        say("cannot write /proc/sys/kernel/ns_last_pid: " + std::string(strerror(errno)));
        return kNotPermitted;
    }
    int logPipe[2];
    if (pipe2(logPipe, O_CLOEXEC) != 0) {
        return 3;
    }
    gLogPipe = logPipe[1];
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(logToPipe);
    if (withoutPidfd) {
        wktest::cloneDropsPidfdFlag(true);
        wktest::injectFault("pidfd_open", ENOSYS, 1, 1000);
    }

    Wardkeeper keeper("PidReuse", LOG_PRI_VERBOSE);
    wktest::HelperCommand doomed("sleep", {"60000"});
    if (keeper.createChild(doomed.file(), doomed.argv(), nullptr, nullptr) == -1) {
        say("launch failed");
        return 3;
    }
    const pid_t childPid = Peer::childPid(keeper);
    // The Reaper is held right after the reap, before it closes its end of
    // the reaper-to-killer pipe: the Killer still believes the child alive.
    wktest::holdAfterReapOf(childPid);

    // Under way: SIGKILL at once; later profiles signal the pid again if the
    // Killer still believes the child alive. After the reap: the child is
    // killed here, and the kill comes once its pid has been taken.
    const KILL_PROFILE_T underWay[] = {{"FIRST", SIGKILL, {3, 0}},
                                       {"SECOND", SIGTERM, {0, 300000000}},
                                       {"THIRD", SIGUSR1, {0, 300000000}},
                                       {nullptr, 0, {0, 0}}};
    if (afterReap) {
        kill(childPid, SIGKILL);
    } else {
        keeper.killChild(underWay);
    }
    const auto reapDeadline = std::chrono::steady_clock::now() + wktest::kPatience;
    while (!wktest::reapHeld()) {
        if (std::chrono::steady_clock::now() > reapDeadline) {
            say("the child was not reaped");
            return 3;
        }
        Wardkeeper::mSleep(1);
    }

    // The next process takes the freed pid. Threads take ids from the same
    // space, so a try may lose it to one: then again.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return 3;
    }
    pid_t newcomer = -1;
    wktest::HelperCommand reporter("report_signals");
    for (int attempt = 0; attempt < 20 && newcomer != childPid; ++attempt) {
        if (newcomer != -1) {
            kill(newcomer, SIGKILL);
            waitpid(newcomer, nullptr, 0);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, report[1], 3);
        setLastPid(childPid - 1);
        NamespaceEnvironment environment;
        if (posix_spawn(&newcomer, reporter.file(), &actions, nullptr, reporter.argv(),
                        environment.get()) != 0) {
            newcomer = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    close(report[1]);
    if (newcomer != childPid) {
        say("no new process got pid " + std::to_string(childPid));
        return 3;
    }
    if (wkrel::readLine(report[0]) != "ready") {
        say("the new process did not start");
        return 3;
    }
    if (afterReap) {
        keeper.killChild(underWay + 1);
    }
    // The Killer's later profiles and its give-up come now.
    if (waitForLine(logPipe[0], "No profiles left for killing; giving up").empty()) {
        say("the Killer did not give up");
        return 3;
    }
    // The Reaper goes on: it closes its ends, and the Killer ends.
    wktest::releaseHeldReap();
    if (waitForLine(logPipe[0], "killerThread is dying").empty()) {
        say("the Killer did not end");
        return 3;
    }
    kill(newcomer, SIGUSR2);
    std::vector<std::string> heard;
    for (std::string line = wkrel::readLine(report[0]); !line.empty();
         line = wkrel::readLine(report[0])) {
        heard.push_back(line);
    }
    int status = 0;
    waitpid(newcomer, &status, 0);
    std::string summary = "pid " + std::to_string(childPid) + " reused; the new process heard:";
    for (const std::string& line : heard) {
        summary += " [" + line + "]";
    }
    summary += "; its status " + std::to_string(wkrel::exitStatusOf(status));
    say(summary);
    const bool untouched =
        heard == std::vector<std::string>{"bye"} && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return untouched ? kPassed : 1;
}

namespace {

// The helper as the first process of a new PID namespace; its exit status,
// or -1 with `why` when the namespace cannot be made here.
int runInNewPidNamespace(const std::vector<std::string>& args, std::string* why) {
    int reason[2];
    if (pipe2(reason, O_CLOEXEC) != 0) {
        *why = "pipe2 failed";
        return -1;
    }
    const pid_t outer = fork();
    if (outer == 0) {
        close(reason[0]);
        // Only children enter the new namespace: the first one is its init.
        if (unshare(CLONE_NEWPID) != 0) {
            const std::string text = std::string("unshare(CLONE_NEWPID): ") + strerror(errno);
            ssize_t ignored = write(reason[1], text.data(), text.size());
            (void)ignored;
            _exit(kNotPermitted);
        }
        wktest::HelperCommand init("pid_reuse_init", args);
        pid_t pid = -1;
        NamespaceEnvironment environment;
        if (posix_spawn(&pid, init.file(), nullptr, nullptr, init.argv(), environment.get()) != 0) {
            _exit(3);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
    }
    close(reason[1]);
    *why = wktest::readAll(reason[0]);
    close(reason[0]);
    int status = 0;
    while (waitpid(outer, &status, 0) == -1 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Without pidfds (the launch given none) the same scenarios show the new
// process signalled: the window the pidfd closes, and the proof that the
// test can see a stray signal.
struct ReuseCase {
    const char* name;
    std::vector<std::string> args;
    int result;
};

void PrintTo(const ReuseCase& c, std::ostream* os) {
    *os << c.name;
}

class PidReuse : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(PidReuse, TheProcessThatTakesTheReapedChildsPidGetsNoKillerSignal) {
    std::string why;
    const int result = runInNewPidNamespace(GetParam().args, &why);
    if (result == kNotPermitted) {
        GTEST_SKIP() << "a new PID namespace is not permitted here: " << why;
    }
    EXPECT_EQ(result, GetParam().result) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Kills, PidReuse,
    ::testing::Values(ReuseCase{"UnderWayWhenTheChildDies", {"under-way"}, kPassed},
                      ReuseCase{"RequestedAfterTheReap", {"after-reap"}, kPassed},
                      ReuseCase{"UnderWayWithoutPidfdsReachesIt", {"under-way", "no-pidfd"}, 1},
                      ReuseCase{
                          "AfterTheReapWithoutPidfdsReachesIt", {"after-reap", "no-pidfd"}, 1}),
    [](const ::testing::TestParamInfo<ReuseCase>& p) { return std::string(p.param.name); });

}  // namespace
