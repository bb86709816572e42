#include "ProgramGroup.h"

#include <errno.h>
#include <signal.h>

#include <algorithm>
#include <iterator>

#include "Descendants.h"
#include "Duration.h"
#include "SignalHandlers.h"
#include "TerminalJob.h"
#include "killer/DefaultKillProfiles.h"
#include "util/GroupMembers.h"
#include "util/MonotonicTime.h"

namespace engine {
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
constexpr long kGroupLookNanos = 10L * 1000 * 1000;

volatile sig_atomic_t gGroup = 0;
volatile sig_atomic_t gLaunching = 0;
volatile sig_atomic_t gHeldSignal = 0;
volatile sig_atomic_t gTreeProgram = 0;

void killGroupAndDie(int signal) {
    const pid_t group = gGroup;
    if (group > 1) {
        kill(-group, SIGKILL);
    }
    const pid_t treeProgram = gTreeProgram;
    if (treeProgram > 0) {
        killChildrenNow(treeProgram);
    }
    takeTerminalBackBeforeDying();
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

}  // namespace

bool installGroupGuard(const std::vector<int>& leftAlone, std::string* error) {
    std::vector<int> guarded;
    for (int signal : kDeadlySignals) {
        if (std::find(leftAlone.begin(), leftAlone.end(), signal) == leftAlone.end()) {
            guarded.push_back(signal);
        }
    }
    return handleSignals(guarded, onDeadlySignal, SA_RESETHAND, error);
}

std::vector<int> guardableSignals() {
    return std::vector<int>(std::begin(kDeadlySignals), std::end(kDeadlySignals));
}

void guardWholeTree(pid_t program) {
    gTreeProgram = program;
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
    std::vector<struct timespec> waits;
    if (hasSteps) {
        for (const KillStep& step : steps) {
            waits.push_back(step.wait);
        }
    } else {
        for (const NsWardkeeper::KILL_PROFILE_T& profile : NsWardkeeper::kDefaultKillProfiles) {
            waits.push_back(profile.timeout);
        }
    }
    struct timespec total = {0, 0};
    for (const struct timespec& wait : waits) {
        if (wait.tv_sec >= kMaxDurationSeconds - total.tv_sec) {
            return {kMaxDurationSeconds, 0};
        }
        total = NsWardkeeper::addSaturating(total, wait);
    }
    return total;
}

void awaitGroupEnd(pid_t group, struct timespec deadline) {
    using NsWardkeeper::GroupMembers;
    pid_t liveMember = 0;
    for (;;) {
        const GroupMembers left = NsWardkeeper::groupMembers(group, &liveMember);
        if (left == GroupMembers::kNone) {
            return;
        }
        // Members that have ended and wait for a parent that may never reap
        // them: the group is done. The SIGKILL is for what the look at them
        // may have missed.
        if (left == GroupMembers::kEnded ||
            !NsWardkeeper::isBefore(NsWardkeeper::monotonicNow(), deadline)) {
            break;
        }
        const struct timespec look = {0, kGroupLookNanos};
        nanosleep(&look, nullptr);
    }
    kill(-group, SIGKILL);
}

}  // namespace engine
