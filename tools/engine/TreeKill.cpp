#include "TreeKill.h"

#include <signal.h>

#include <algorithm>

#include "Descendants.h"
#include "util/MonotonicTime.h"

namespace engine {
namespace {

// How often the tool looks for new children while the kill runs.
constexpr long kLookNanos = 10 * NsWardkeeper::kNanosPerMilli;

}  // namespace

void TreeKill::start(const std::vector<TreeStep>& steps) {
    mStarted = true;
    mSteps = steps;
    mStep = 0;
    mSignalled.clear();
    const struct timespec now = NsWardkeeper::monotonicNow();
    mStepEnd = mSteps.empty() ? now : NsWardkeeper::addSaturating(now, mSteps.front().wait);
}

int TreeKill::currentSignal() const {
    return mStep < mSteps.size() ? mSteps[mStep].signal : SIGKILL;
}

bool TreeKill::advance() {
    std::vector<pid_t> alive = reapEndedChildren(mProgram);
    mChildrenLeft = !alive.empty();
    if (!mStarted) {
        return !mChildrenLeft;
    }
    // Each step's signal reaches what is there before the next step's: a
    // step whose time has passed (a zero wait) is not skipped.
    const struct timespec now = NsWardkeeper::monotonicNow();
    for (;;) {
        signalNew(alive);
        if (mStep >= mSteps.size() || NsWardkeeper::isBefore(now, mStepEnd)) {
            break;
        }
        ++mStep;
        mSignalled.clear();
        if (mStep < mSteps.size()) {
            mStepEnd = NsWardkeeper::addSaturating(mStepEnd, mSteps[mStep].wait);
        }
    }
    return !mChildrenLeft;
}

void TreeKill::signalNew(const std::vector<pid_t>& alive) {
    const int signal = currentSignal();
    std::vector<pid_t> signalled;
    for (pid_t child : alive) {
        const bool already =
            std::find(mSignalled.begin(), mSignalled.end(), child) != mSignalled.end();
        // SIGKILL goes again each round: it costs nothing, and a process
        // that was just handed up may have been missed in the last. The
        // child is the tool's and not reaped: its id is still its own.
        if (signal != 0 && (signal == SIGKILL || !already)) {
            kill(child, signal);
            if (signal != SIGKILL && signal != SIGCONT) {
                kill(child, SIGCONT);
            }
        }
        signalled.push_back(child);
    }
    mSignalled.swap(signalled);
}

bool TreeKill::nextLook(struct timespec* wait) const {
    if (!mStarted || !mChildrenLeft) {
        return false;
    }
    struct timespec look = {0, kLookNanos};
    if (mStep < mSteps.size()) {
        const struct timespec untilStep =
            NsWardkeeper::timeBetween(NsWardkeeper::monotonicNow(), mStepEnd);
        if (NsWardkeeper::isBefore(untilStep, look)) {
            look = untilStep;
        }
    }
    *wait = look;
    return true;
}

}  // namespace engine
