#include "ProgramGroup.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

#include <algorithm>

#include "Duration.h"

namespace wkrun {
namespace {

// Asynchronous signals whose default action ends the process. SIGPIPE is
// ignored by the library.
constexpr int kDeadlySignals[] = {
    SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// How often the tool looks at the group while it waits for it to empty: the
// kernel tells no one when a group empties.
constexpr long kGroupLookNanos = 10 * 1000 * 1000;

volatile sig_atomic_t gGroup = 0;
volatile sig_atomic_t gLaunching = 0;
volatile sig_atomic_t gHeldSignal = 0;

bool hasMembers(pid_t group) {
    return group > 1 && kill(-group, 0) == 0;
}

void killGroupAndDie(int signal) {
    const pid_t group = gGroup;
    if (group > 1) {
        kill(-group, SIGKILL);
    }
    // SA_RESETHAND has put the default action back: the signal, pending
    // until the handler returns, then ends the tool.
    raise(signal);
}

void onDeadlySignal(int signal) {
    const int savedErrno = errno;
    if (gGroup <= 1 && gLaunching != 0) {
        gHeldSignal = signal;
    } else {
        killGroupAndDie(signal);
    }
    errno = savedErrno;
}

bool before(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

bool installGroupGuard(const std::vector<int>& handled, std::string* error) {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = onDeadlySignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int signal : kDeadlySignals) {
        if (std::find(handled.begin(), handled.end(), signal) != handled.end()) {
            continue;
        }
        if (sigaction(signal, &action, nullptr) != 0) {
            *error = std::string("cannot handle signal ") + std::to_string(signal) + ": " +
                     strerror(errno);
            return false;
        }
    }
    return true;
}

void beginLaunch() {
    gLaunching = 1;
}

void endLaunch(pid_t group) {
    // The group first: a signal from now on finds it.
    gGroup = group;
    gLaunching = 0;
    const int held = gHeldSignal;
    if (held != 0) {
        killGroupAndDie(held);
    }
}

struct timespec escalationLength(bool hasSteps, const std::vector<KillStep>& steps) {
    if (!hasSteps) {
        return {6, 0};  // TERM:2s,QUIT:2s,KILL:2s
    }
    struct timespec total = {0, 0};
    for (const KillStep& step : steps) {
        if (step.wait.tv_sec >= kMaxDurationSeconds - total.tv_sec) {
            return {kMaxDurationSeconds, 0};
        }
        total.tv_sec += step.wait.tv_sec;
        total.tv_nsec += step.wait.tv_nsec;
        if (total.tv_nsec >= 1000000000L) {
            total.tv_nsec -= 1000000000L;
            total.tv_sec += 1;
        }
    }
    return total;
}

void awaitGroupEnd(pid_t group, struct timespec deadline) {
    for (;;) {
        if (!hasMembers(group)) {
            return;
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (!before(now, deadline)) {
            break;
        }
        const struct timespec look = {0, kGroupLookNanos};
        nanosleep(&look, nullptr);
    }
    kill(-group, SIGKILL);
}

}  // namespace wkrun
