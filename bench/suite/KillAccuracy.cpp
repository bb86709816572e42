// Scenario 6: killChild() against children that catch (ignore) SIGTERM and
// SIGQUIT, under the default profiles and under 50 ms profiles: when each
// signal arrives, when the child dies of the SIGKILL and when its status is in
// hand, each against its scheduled instant (0, T, 2T after the call). The
// floor, interleaved batch by batch: the same children, signalled by this
// program on schedule (absolute sleeps, kill()), observed the same way.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Scenarios.h"
#include "Wardkeeper.h"

#ifndef __NR_close_range
#define __NR_close_range 436
#endif
#ifndef __NR_pidfd_open
#define __NR_pidfd_open 434
#endif

extern char** environ;

namespace wkbench {
namespace {

using NsWardkeeper::KILL_PROFILE_T;
using NsWardkeeper::Wardkeeper;

// The three times come from nowNanos(). The floor also sleeps until instants derived from start,
// so that clock has to be CLOCK_MONOTONIC. The descriptors are plain ints: nothing closes them
// when a Target goes.
struct Target {
    std::unique_ptr<Wardkeeper> keeper;  // the library's; null for the floor
    pid_t pid = -1;
    int pidfd = -1;
    int userFd = -1;
    long long start = 0;  // the kill began
    long long death = 0;
    long long status = 0;
    int statusValue = -1;
};

// Waits for the child's ready byte; the child has then caught nothing yet and
// handles both signals.
void awaitReady(int readyFd, const char* who) {
    char byte = 0;
    ssize_t got;
    while ((got = read(readyFd, &byte, 1)) == -1 && errno == EINTR) {
    }
    // End of file gives 0 here when the child dies before writing. That works only because the
    // callers close their own copy of the write end first; otherwise this read would block for
    // good.
    if (got != 1) {
        die("%s: a target child did not get ready", who);
    }
    close(readyFd);
}

int openPidfd(pid_t pid) {
    const int pidfd = static_cast<int>(syscall(__NR_pidfd_open, pid, 0));
    if (pidfd == -1) {
        die("pidfd_open(%d) failed", static_cast<int>(pid));
    }
    return pidfd;
}

// Records when each child's pidfd and (for the library) its status pipe turn
// readable, until every status is in hand.
void observe(std::vector<Target>& targets) {
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    size_t pending = 0;
    for (size_t i = 0; i < targets.size(); ++i) {
        struct epoll_event event = {};
        event.events = EPOLLIN;
        // The tag carries both target and kind: an even number is a death, an odd one a status.
        // Target 3 gets 6 and 7, and 7 / 2 is 3 again, with remainder 1.
        event.data.u64 = i * 2;
        epoll_ctl(epoll, EPOLL_CTL_ADD, targets[i].pidfd, &event);
        ++pending;
        if (targets[i].keeper != nullptr) {
            event.data.u64 = i * 2 + 1;
            epoll_ctl(epoll, EPOLL_CTL_ADD, targets[i].userFd, &event);
            ++pending;
        }
    }
    while (pending > 0) {
        struct epoll_event events[64];
        // The minute starts afresh at each call, so it limits the gap between events, not the
        // whole batch; the longest planned gap is the four seconds of the default profiles.
        const int count = epoll_wait(epoll, events, 64, 60000);
        if (count <= 0) {
            if (count == -1 && errno == EINTR) {
                continue;
            }
            die("kill accuracy: no child ended within a minute");
        }
        // Taken once, before any event is handled, so that a death is not charged with the reaping
        // of the children ahead of it in the list.
        const long long at = nowNanos();
        for (int e = 0; e < count; ++e) {
            Target& target = targets[events[e].data.u64 / 2];
            const bool isStatus = events[e].data.u64 % 2 == 1;
            --pending;
            if (!isStatus) {
                target.death = at;
                // epoll is level-triggered here and the pidfd of a dead child stays readable: left
                // in the set, it would be reported again and count pending down twice.
                epoll_ctl(epoll, EPOLL_CTL_DEL, target.pidfd, nullptr);
                if (target.keeper == nullptr) {
                    int waitStatus = 0;
                    waitpid(target.pid, &waitStatus, 0);
                    target.status = nowNanos();
                    // 128 plus the signal number, so 137 after SIGKILL. A child that exited by
                    // itself gets -1, which makes collect() stop the run.
                    target.statusValue = WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : -1;
                }
            } else {
                epoll_ctl(epoll, EPOLL_CTL_DEL, target.userFd, nullptr);
                target.statusValue = target.keeper->waitChildExitStatus();
                target.status = nowNanos();
            }
        }
    }
    close(epoll);
}

// Every child is ready before the first killChild(), which keeps launch costs out of the times.
// The keepers leave with the returned vector and so live until collect() is done with it.
std::vector<Target> libraryBatch(const Context& context, SharedSlots& shared, size_t count,
                                 const KILL_PROFILE_T* profiles) {
    std::vector<Target> targets(count);
    for (size_t i = 0; i < count; ++i) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            die("pipe2 failed");
        }
        std::string slot = std::to_string(i);
        std::string path = context.child;
        std::string mode = "target";
        char* argv[] = {&path[0], &mode[0], &slot[0], nullptr};
        const int dupFrom[] = {shared.fd, ready[1], -1};
        const int dupTo[] = {3, 4, 0, 1, 2, -1};
        targets[i].keeper.reset(new Wardkeeper);
        targets[i].userFd = targets[i].keeper->createChild(path.c_str(), argv, dupFrom, dupTo);
        close(ready[1]);
        if (targets[i].userFd == -1) {
            die("createChild of a target failed");
        }
        awaitReady(ready[0], "wardkeep");
        // createChild() returns a descriptor, not a pid, so the pid comes from the first word of
        // the child's slot; it may be read only after the ready byte.
        targets[i].pid = static_cast<pid_t>(shared.slot(i)[0]);
        targets[i].pidfd = openPidfd(targets[i].pid);
    }
    for (Target& target : targets) {
        target.start = nowNanos();
        if (profiles == nullptr) {
            target.keeper->killChild();
        } else {
            target.keeper->killChild(profiles);
        }
    }
    observe(targets);
    return targets;
}

// An absolute instant makes the retry after a signal harmless: the sleep ends at the same time
// however often it is interrupted. An instant already past returns at once.
void sleepUntil(long long nanos) {
    struct timespec at = {static_cast<time_t>(nanos / 1000000000LL),
                          static_cast<long>(nanos % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

std::vector<Target> floorBatch(const Context& context, SharedSlots& shared, size_t count,
                               long long stepNanos) {
    std::vector<Target> targets(count);
    for (size_t i = 0; i < count; ++i) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            die("pipe2 failed");
        }
        std::string slot = std::to_string(i);
        std::string path = context.child;
        std::string mode = "target";
        char* argv[] = {&path[0], &mode[0], &slot[0], nullptr};
        const pid_t pid = fork();
        if (pid == -1) {
            die("fork failed");
        }
        if (pid == 0) {
            dup2(shared.fd, 3);
            dup2(ready[1], 4);
            syscall(__NR_close_range, 5U, ~0U, 0U);
            execve(path.c_str(), argv, environ);
            // _exit() skips the stdio buffers and exit handlers copied from the parent. The parent
            // learns of a failed execve() from the ready pipe, which closes without a byte.
            _exit(127);
        }
        close(ready[1]);
        awaitReady(ready[0], "floor");
        targets[i].pid = pid;
        targets[i].pidfd = openPidfd(pid);
    }
    struct Event {
        long long at;
        int signal;
        pid_t pid;
    };
    std::vector<Event> events;
    for (Target& target : targets) {
        target.start = nowNanos();
        kill(target.pid, SIGTERM);
        events.push_back({target.start + stepNanos, SIGQUIT, target.pid});
        events.push_back({target.start + 2 * stepNanos, SIGKILL, target.pid});
    }
    // Pushed target by target, the list is out of order: with 50 ms steps the first target's
    // SIGKILL at 100 ms stands before the second one's SIGQUIT at about 50 ms. The signaller walks
    // from front to back and would send the latter too late.
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.at < b.at; });
    // A thread of its own, because observe() blocks this one. It reads events by reference, so it
    // has to be joined before that vector goes out of scope.
    std::thread signaller([&events] {
        for (const Event& event : events) {
            sleepUntil(event.at);
            kill(event.pid, event.signal);
        }
    });
    observe(targets);
    signaller.join();
    return targets;
}

struct Lateness {
    std::vector<double> term, quit, death, status;
};

// Turns one batch into lateness samples in ms; a single child that missed a signal or did not die
// of SIGKILL ends the run. A zero stamp means "never came" only if the slots were cleared before
// the batch.
void collect(const std::vector<Target>& targets, const SharedSlots& shared, long long step,
             Lateness* out, const char* who) {
    for (size_t i = 0; i < targets.size(); ++i) {
        const Target& t = targets[i];
        const long long term = shared.slot(i)[2];
        const long long quit = shared.slot(i)[3];
        if (term == 0 || quit == 0 || t.statusValue != 128 + SIGKILL) {
            die("%s: a target saw TERM %s, QUIT %s, status %d", who, term ? "yes" : "no",
                quit ? "yes" : "no", t.statusValue);
        }
        out->term.push_back(static_cast<double>(term - t.start) / 1e6);
        // With start at 1,000 ms and a 50 ms step, a SIGQUIT stamped at 1,050.4 ms gives 0.4 and a
        // death at 1,101 ms gives 1.0. A signal ahead of schedule gives a negative value.
        out->quit.push_back(static_cast<double>(quit - t.start - step) / 1e6);
        out->death.push_back(static_cast<double>(t.death - t.start - 2 * step) / 1e6);
        out->status.push_back(static_cast<double>(t.status - t.start - 2 * step) / 1e6);
    }
    for (const Target& t : targets) {
        // Nothing else closes the pidfds: 80 batches of 8 children would leave 640 open.
        close(t.pidfd);
    }
}

// stepNanos must equal the steps in profiles, or the library's default when that is null: it
// drives the floor's schedule and the lateness sums, but is not passed to the library.
void measure(Context& context, Report* report, RawCsv* raw, const char* label,
             const KILL_PROFILE_T* profiles, long long stepNanos, int batches, size_t perBatch) {
    SharedSlots shared(perBatch);
    Lateness library;
    Lateness floor;
    for (int batch = 0; batch < 2 * batches; ++batch) {
        // A, B, B, A, ...: neither side always goes first.
        const bool libraryTurn = (batch % 2 == 0) == ((batch / 2) % 2 == 0);
        // The slots are reused; a stamp left from the last batch would pass for a signal of this
        // one.
        shared.clear();
        if (libraryTurn) {
            collect(libraryBatch(context, shared, perBatch, profiles), shared, stepNanos, &library,
                    "wardkeep");
        } else {
            collect(floorBatch(context, shared, perBatch, stepNanos), shared, stepNanos, &floor,
                    "floor");
        }
    }
    const std::string metric = std::string("lateness, ") + label;
    const long stepMs = static_cast<long>(stepNanos / 1000000);
    const std::pair<std::string, std::vector<double> Lateness::*> steps[] = {
        {"SIGTERM (at 0)", &Lateness::term},
        {"SIGQUIT (at " + std::to_string(stepMs) + " ms)", &Lateness::quit},
        {"death (at " + std::to_string(2 * stepMs) + " ms)", &Lateness::death},
        {"status (at " + std::to_string(2 * stepMs) + " ms)", &Lateness::status},
    };
    for (const auto& step : steps) {
        for (int side = 0; side < 2; ++side) {
            const Lateness& lateness = side == 0 ? library : floor;
            Row row;
            row.metric = metric;
            row.row = step.first;
            row.series = side == 0 ? "wardkeep" : "floor";
            row.unit = "ms";
            row.stats = summarise(lateness.*(step.second));
            row.note = "max " + std::to_string(row.stats.max);
            report->add(row);
            int round = 0;
            for (double value : lateness.*(step.second)) {
                raw->add(metric, step.first, row.series, round++, value);
            }
        }
    }
}

}  // namespace

Report killAccuracy(Context& context) {
    Report report("s6_kill_accuracy", "6. Kill accuracy: lateness against the schedule (ms)");
    RawCsv raw;
    raw.open(context.outDir, report.file());

    const long long step50 = 50LL * 1000000LL;
    const KILL_PROFILE_T fifty[] = {
        {"TERM", SIGTERM, {0, 50000000L}},
        {"QUIT", SIGQUIT, {0, 50000000L}},
        {"KILL", SIGKILL, {0, 50000000L}},
        {nullptr, 0, {0, 0}},
    };
    // Batches per side and children per batch: enough samples for a p99
    // without a quarter of an hour of default two-second steps.
    measure(context, &report, &raw, "50 ms profiles", fifty, step50, context.fast ? 3 : 40,
            context.fast ? 4 : 8);
    // Each batch takes four seconds to reach SIGKILL, so the 12 full batches need about 48 seconds
    // for 96 samples a side; the 50 ms run gets 320 in far less.
    measure(context, &report, &raw, "default profiles", nullptr, 2000LL * 1000000LL,
            context.fast ? 1 : 6, context.fast ? 4 : 16);
    return report;
}

}  // namespace wkbench
