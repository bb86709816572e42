// Escalation accuracy of killChild(): for a child that catches and ignores
// SIGTERM and SIGQUIT, the times from the call to each signal's arrival, to
// the child's death by the SIGKILL, and to the status in the caller's hands,
// against the schedule (0, T, 2T). The floor, measured in the same run and
// interleaved: the same child, the same three signals sent by this program at
// the scheduled instants (absolute monotonic sleeps, kill()), and the same
// observations (death seen on a pidfd, status from waitpid).
//
//   wardkeep_kill_accuracy [--rounds=N] [--step-ms=T]
//
// Without --step-ms the library's default profiles are used (T = 2000 ms);
// with it, three profiles of T ms (TERM, QUIT, KILL).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Wardkeeper.h"

#ifndef __NR_pidfd_open
#define __NR_pidfd_open 434
#endif

namespace {

using NsWardkeeper::KILL_PROFILE_T;
using NsWardkeeper::Wardkeeper;

constexpr int kChildReportFd = 3;

[[noreturn]] void die(const char* what) {
    fprintf(stderr, "kill_accuracy: %s failed (errno=%d)\n", what, errno);
    exit(1);
}

double nowMillis() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The child: reports its pid, then one letter per caught signal.
void onSignal(int sig) {
    const char letter = sig == SIGTERM ? 'T' : 'Q';
    ssize_t ignored = write(kChildReportFd, &letter, 1);
    (void)ignored;
}

[[noreturn]] void childMain() {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);
    const int pid = getpid();
    ssize_t ignored = write(kChildReportFd, &pid, sizeof(pid));
    (void)ignored;
    for (;;) {
        pause();
    }
}

struct Times {
    double term = -1;    // the child caught SIGTERM
    double quit = -1;    // the child caught SIGQUIT
    double death = -1;   // the child's pidfd reported its end
    double status = -1;  // the exit status was in hand
};

// Reads the child's letters and watches its pidfd until it has died.
void observe(int report, int pidfd, double start, Times* times) {
    for (;;) {
        struct pollfd fds[2] = {{report, POLLIN, 0}, {pidfd, POLLIN, 0}};
        if (poll(fds, 2, 30000) <= 0) {
            if (errno == EINTR) {
                continue;
            }
            die("poll");
        }
        const double at = nowMillis() - start;
        if ((fds[0].revents & POLLIN) != 0) {
            char letter;
            if (read(report, &letter, 1) == 1) {
                (letter == 'T' ? times->term : times->quit) = at;
                continue;
            }
        }
        if ((fds[1].revents & POLLIN) != 0) {
            times->death = at;
            return;
        }
    }
}

struct Child {
    int report = -1;
    int pidfd = -1;
    pid_t pid = -1;
};

Child launch(Wardkeeper& keeper, const std::string& self) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        die("pipe2");
    }
    std::string arg0 = self;
    std::string arg1 = "--child";
    char* argv[] = {&arg0[0], &arg1[0], nullptr};
    const int dupFrom[] = {fds[1], -1};
    const int dupTo[] = {kChildReportFd, -1};
    if (keeper.createChild(self.c_str(), argv, dupFrom, dupTo) == -1) {
        die("createChild");
    }
    close(fds[1]);
    Child child;
    child.report = fds[0];
    if (read(child.report, &child.pid, sizeof(child.pid)) != sizeof(child.pid)) {
        die("read pid");
    }
    child.pidfd = static_cast<int>(syscall(__NR_pidfd_open, child.pid, 0));
    if (child.pidfd == -1) {
        die("pidfd_open");
    }
    return child;
}

Times libraryRound(const std::string& self, const KILL_PROFILE_T* profiles) {
    Wardkeeper keeper;
    Child child = launch(keeper, self);
    Times times;
    const double start = nowMillis();
    if (profiles == nullptr) {
        keeper.killChild();
    } else {
        keeper.killChild(profiles);
    }
    observe(child.report, child.pidfd, start, &times);
    const int status = keeper.waitChildExitStatus();
    times.status = nowMillis() - start;
    if (status != 128 + SIGKILL) {
        fprintf(stderr, "kill_accuracy: unexpected status %d\n", status);
        exit(1);
    }
    close(child.report);
    close(child.pidfd);
    return times;
}

void sleepUntil(const struct timespec& start, double offsetMillis) {
    struct timespec at = start;
    const long long nanos = static_cast<long long>(offsetMillis * 1e6);
    at.tv_sec += static_cast<time_t>(nanos / 1000000000LL);
    at.tv_nsec += static_cast<long>(nanos % 1000000000LL);
    if (at.tv_nsec >= 1000000000L) {
        at.tv_nsec -= 1000000000L;
        at.tv_sec += 1;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// The floor: a plain child of ours, sent SIGTERM at once and the rest on
// schedule by a forked signaller, observed the same way.
Times floorRound(const std::string& self, double stepMillis) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        die("pipe2");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], kChildReportFd);
        execl(self.c_str(), self.c_str(), "--child", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    pid_t reported = -1;
    if (read(fds[0], &reported, sizeof(reported)) != sizeof(reported) || reported != pid) {
        die("read pid");
    }
    const int pidfd = static_cast<int>(syscall(__NR_pidfd_open, pid, 0));
    Times times;
    struct timespec startTs;
    clock_gettime(CLOCK_MONOTONIC, &startTs);
    const double start = nowMillis();
    kill(pid, SIGTERM);
    const pid_t signaller = fork();
    if (signaller == 0) {
        sleepUntil(startTs, stepMillis);
        kill(pid, SIGQUIT);
        sleepUntil(startTs, 2 * stepMillis);
        kill(pid, SIGKILL);
        _exit(0);
    }
    observe(fds[0], pidfd, start, &times);
    int waitStatus = 0;
    waitpid(pid, &waitStatus, 0);
    times.status = nowMillis() - start;
    waitpid(signaller, nullptr, 0);
    close(fds[0]);
    close(pidfd);
    return times;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void report(const char* name, const std::vector<Times>& rounds, double step) {
    const auto row = [&](const std::string& label, double Times::*field, double scheduled) {
        std::vector<double> late;
        for (const Times& times : rounds) {
            late.push_back(times.*field - scheduled);
        }
        const auto minmax = std::minmax_element(late.begin(), late.end());
        printf("  %-32s %9.3f %9.3f %9.3f\n", label.c_str(), median(late), *minmax.first,
               *minmax.second);
    };
    printf("%s, %zu rounds; ms after the scheduled instant:\n", name, rounds.size());
    printf("  %-32s %9s %9s %9s\n", "", "median", "min", "max");
    const std::string at = " (at " + std::to_string(static_cast<long>(step)) + ")";
    const std::string atTwice = " (at " + std::to_string(static_cast<long>(2 * step)) + ")";
    row("SIGTERM caught (at 0)", &Times::term, 0);
    row("SIGQUIT caught" + at, &Times::quit, step);
    row("death by SIGKILL" + atTwice, &Times::death, 2 * step);
    row("status in hand" + atTwice, &Times::status, 2 * step);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--child") == 0) {
        childMain();
    }
    int rounds = 5;
    double step = 0;  // 0: the default profiles
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = atoi(argv[i] + 9);
        } else if (strncmp(argv[i], "--step-ms=", 10) == 0) {
            step = atof(argv[i] + 10);
        } else {
            fprintf(stderr, "usage: %s [--rounds=N] [--step-ms=T]\n", argv[0]);
            return 2;
        }
    }
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
        die("readlink");
    }
    self[length] = '\0';

    const double schedule = step > 0 ? step : 2000;
    KILL_PROFILE_T custom[4];
    const long long nanos = static_cast<long long>(schedule * 1e6);
    const struct timespec timeout = {static_cast<time_t>(nanos / 1000000000LL),
                                     static_cast<long>(nanos % 1000000000LL)};
    custom[0] = {"TERM", SIGTERM, timeout};
    custom[1] = {"QUIT", SIGQUIT, timeout};
    custom[2] = {"KILL", SIGKILL, timeout};
    custom[3] = {nullptr, 0, {0, 0}};

    // Logging off: the figures are the escalation's, not the log sink's.
    Wardkeeper quiet("kill_accuracy", static_cast<NsWardkeeper::LOG_PRI_T>(6));
    std::vector<Times> library;
    std::vector<Times> floor;
    for (int round = 0; round < rounds; ++round) {
        library.push_back(libraryRound(self, step > 0 ? custom : nullptr));
        floor.push_back(floorRound(self, schedule));
    }
    printf("schedule: SIGTERM at 0, SIGQUIT at %.0f ms, SIGKILL at %.0f ms (%s)\n", schedule,
           2 * schedule, step > 0 ? "custom profiles" : "default profiles");
    report("library killChild()", library, schedule);
    report("floor (absolute sleeps, kill())", floor, schedule);
    return 0;
}
