#include "killer/Killer.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "killer/ChildGroup.h"
#include "util/DetachedThread.h"
#include "util/Log.h"
#include "util/LoggedClose.h"
#include "util/MonotonicTime.h"
#include "util/ProcessStat.h"
#include "util/RetryOnEintr.h"
#include "util/Syscalls.h"
#include "util/UniqueFd.h"

namespace NsWardkeeper {

namespace {

// `signal` through the child's pidfd, which reaches the child or, once it is
// reaped, nobody (ESRCH). False when the call is refused: no pidfd, a kernel
// without the call, or a seccomp profile that answers EPERM, ENOSYS or
// anything else; the first refusal of a kill is logged, `*refusalWarned`
// says whether it was.
bool signalThroughPidFd(int pidFd, int signal, bool* refusalWarned) {
    if (pidFd == -1) {
        return false;
    }
    if (sys::pidfdSendSignal(pidFd, signal) == 0 || errno == ESRCH) {
        return true;
    }
    if (!*refusalWarned) {
        *refusalWarned = true;
        WK_WARN("pidfd_send_signal() failed; errno=%d; signalling by process id", errno);
    }
    return false;
}

// `signal` by the child's id, which is the child's own until it is reaped:
// the caller has seen that it is not.
void signalById(pid_t childPid, int signal) {
    if (childPid <= 0) {
        // kill() would address a process group, or every process we may signal.
        WK_ERROR("kill(childPid=%d, signal=%d) refused", childPid, signal);
        return;
    }
    ::kill(childPid, signal);
}

// Whether the Reaper still holds its end of the reaper-to-killer pipe, so
// that the child is not reaped yet and its id is still its own. Unlike
// reaperPipeShowsDeath(), logs nothing: it comes before each signal by id.
bool reaperStillHolds(int killerFromReaperFd) {
    char scratch;
    ssize_t got;
    do {
        got = read(killerFromReaperFd, &scratch, 1);
    } while (got == -1 && errno == EINTR);
    return got == -1 && errno == EAGAIN;
}

// One look at the reaper-to-killer pipe. End of file (or a byte) means the
// Reaper has closed its end, so the child is reaped; a pipe that cannot be
// read (-1 when there are no watchers) counts as death too, so that nothing
// is signalled.
bool reaperPipeShowsDeath(int killerFromReaperFd, pid_t childPid) {
    char scratch;
    const ssize_t got = retryOnEintr([&] { return read(killerFromReaperFd, &scratch, 1); },
                                     [] { WK_ERROR("read() failed; errno=%d", EINTR); });
    if (got == -1 && errno == EAGAIN) {
        WK_DEBUG("childPid=%d not dead yet", childPid);
        return false;
    }
    if (got == -1) {
        WK_ERROR("read() failed; errno=%d", errno);
    }
    WK_DEBUG("Killer got notif from Reaper; childPid=%d", childPid);
    return true;
}

// No Killer could be made: one SIGKILL now, to a real child not seen dead and
// to what is left in its group.
void killWithoutKiller(int childPid, int childPidFd, pid_t childGroup, int killerFromReaperFd,
                       int killerToUserFd) {
    const bool alive = childPid > 0 && !reaperPipeShowsDeath(killerFromReaperFd, childPid);
    closeLogged("killerFromReaperFd", killerFromReaperFd);
    closeLogged("killerToUserFd", killerToUserFd);
    if (alive) {
        WK_ERROR("kill(childPid=%d, signal=%d)", childPid, SIGKILL);
        bool refusalWarned = false;
        if (!signalThroughPidFd(childPidFd, SIGKILL, &refusalWarned)) {
            signalById(childPid, SIGKILL);
        }
    }
    killGroupIfMembersLeft(childGroup);
    closeFd(childPidFd);
}

// A poll may end up to 0.5% of its time-out late (the kernel's slack for
// waits: 0.1%, 0.5% for a niced thread, at most 100 ms). A long wait asks for
// that much less and the rest is waited again, so that a step's deadline is
// kept to the ordinary timer slack (50 us) however long the step.
timespec pollTimeFor(const timespec& left) {
    constexpr long kMaxSlackNanos = 100000000L;  // the kernel's cap
    constexpr long long kSlackDivisor = 200;
    constexpr time_t kCappedFrom = 20;  // seconds: 0.5% of them is the cap
    long slack = kMaxSlackNanos;
    if (left.tv_sec < kCappedFrom) {
        const long long nanos =
            static_cast<long long>(left.tv_sec) * kNanosPerSecond + left.tv_nsec;
        slack = static_cast<long>(nanos / kSlackDivisor);
    }
    return timeBetween(timespec{0, slack}, left);
}

// Waits until `deadline` has passed, whatever interrupts the sleep.
void sleepUntil(const timespec& deadline) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace

void Killer::kill(int childPid, int childPidFd, pid_t childGroup, const KILL_PROFILE_T* profiles,
                  int killerFromReaperFd, int killerToUserFd) {
    std::unique_ptr<Killer> killer(new (std::nothrow) Killer(childPid, childPidFd, childGroup,
                                                             killerFromReaperFd, killerToUserFd));
    if (killer == nullptr) {
        WK_ERROR("new Killer failed");
        killWithoutKiller(childPid, childPidFd, childGroup, killerFromReaperFd, killerToUserFd);
        return;
    }
    if (killer->isFinished()) {
        return;
    }
    if (killer->start(profiles) == Owner::kThread) {
        // Its thread owns the Killer, which may already be gone.
        static_cast<void>(killer.release());
    }
}

Killer::Killer(int childPid, int childPidFd, pid_t childGroup, int killerFromReaperFd,
               int killerToUserFd)
    : mChildPid(childPid),
      mProfileList(nullptr),
      mKillerFromReaperFd(killerFromReaperFd),
      mKillerToUserFd(killerToUserFd),
      mChildDead(false),
      mChildPidFd(childPidFd),
      mChildGroup(childGroup),
      mEscalationFinished(false),
      mPidFdRefusalWarned(false),
      mDeadline{0, 0},
      mHandOff(PTHREAD_MUTEX_INITIALIZER) {}

Killer::~Killer() {
    const bool killsChild = !mChildDead && !mEscalationFinished;
    // Whether the SIGKILL may go by id, should the pidfd be refused: the
    // pipe that tells is closed before the SIGKILL.
    const bool unreaped = killsChild && reaperStillHolds(mKillerFromReaperFd);
    mKillerFromReaperFd = closeLogged("mKillerFromReaperFd", mKillerFromReaperFd);
    mKillerToUserFd = closeLogged("mKillerToUserFd", mKillerToUserFd);
    mProfileList.reset();
    if (killsChild) {
        WK_ERROR("kill(childPid=%d, signal=%d)", mChildPid, SIGKILL);
        if (!signalThroughPidFd(mChildPidFd, SIGKILL, &mPidFdRefusalWarned) && unreaped) {
            signalById(mChildPid, SIGKILL);
        }
    }
    if (!mEscalationFinished) {
        killGroupIfMembersLeft(mChildGroup);
    }
    if (mChildPidFd != -1) {
        mChildPidFd = closeLogged("mChildPidFd", mChildPidFd);
    }
    pthread_mutex_destroy(&mHandOff);
}

bool Killer::isChildDead() {
    if (!mChildDead && reaperPipeShowsDeath(mKillerFromReaperFd, mChildPid)) {
        mChildDead = true;
    }
    return mChildDead;
}

bool Killer::isFinished() {
    return isChildDead() && !groupHasLiveMembers(mChildGroup);
}

Killer::Owner Killer::start(const KILL_PROFILE_T* profiles) {
    if (!buildProfileList(profiles)) {
        return Owner::kCaller;
    }
    const KillProfile* first = static_cast<const KillProfile*>(mProfileList->mHead);
    if (!first->isUsable() || isZero(first->mTimeout)) {
        // The last step either way: no thread is needed to wait it out.
        actOnHeadProfile();
        return Owner::kCaller;
    }
    pthread_mutex_lock(&mHandOff);
    if (!startThread()) {
        pthread_mutex_unlock(&mHandOff);
        return Owner::kCaller;
    }
    // The thread owns the Killer now, but waits for mHandOff before it
    // touches it; after the unlock this thread must not touch it again. A
    // usable first step with a wait ahead does not end the escalation.
    mDeadline = monotonicNow();
    actOnHeadProfile();
    pthread_mutex_unlock(&mHandOff);
    return Owner::kThread;
}

bool Killer::buildProfileList(const KILL_PROFILE_T* profiles) {
    mProfileList.reset(new (std::nothrow) List);
    if (mProfileList == nullptr) {
        WK_ERROR("new List failed");
        return false;
    }
    for (const KILL_PROFILE_T* record = profiles; record != nullptr && record->name != nullptr;
         ++record) {
        std::unique_ptr<KillProfile> made(
            new (std::nothrow) KillProfile(record->name, record->signal, record->timeout));
        if (made == nullptr || !mProfileList->insertAfter(mProfileList->getLast(), made.get())) {
            WK_ERROR("new KillProfile failed");
            return false;
        }
        const KillProfile* profile = made.release();  // the list's now
        if (!isValidDuration(profile->mTimeout)) {
            WK_WARN("Invalid timeout={%lld, %ld}; profile=%s gets SIGKILL instead",
                    static_cast<long long>(profile->mTimeout.tv_sec),
                    static_cast<long>(profile->mTimeout.tv_nsec), WK_FITTED(profile->getName()));
        } else if (!profile->isUsable()) {
            WK_WARN("Invalid signal=%d; profile=%s gets SIGKILL instead", profile->mSignal,
                    WK_FITTED(profile->getName()));
        }
    }
    if (mProfileList->mHead == nullptr) {
        WK_ERROR("mProfileList is empty");
        return false;
    }
    return true;
}

bool Killer::startThread() {
    return startDetachedThread(killerThread, this);
}

void Killer::run() {
    for (;;) {
        waitForStepEnd();
        const timespec stepTimeout = static_cast<const KillProfile*>(mProfileList->mHead)->mTimeout;
        mProfileList->removeAndDelete(mProfileList->mHead);
        if (mProfileList->mHead == nullptr && !mChildDead) {
            awaitReaperAfterLastStep(stepTimeout);
        }
        if (isFinished()) {
            return;
        }
        if (mProfileList->mHead == nullptr && mChildDead) {
            // The child's status came from the Reaper; the teardown kills
            // what is left of its group.
            WK_WARN("No profiles left for killing childGroup=%d; giving up", mChildGroup);
            return;
        }
        if (mProfileList->mHead == nullptr) {
            WK_WARN("No profiles left for killing; giving up");
            WK_DEBUG("Killer writing exitStatus=-1 to User");
            Utils::writeExitStatus(-1, mKillerToUserFd);
            return;
        }
        if (actOnHeadProfile()) {
            return;
        }
    }
}

bool Killer::actOnHeadProfile() {
    const KillProfile* profile = static_cast<const KillProfile*>(mProfileList->mHead);
    if (!profile->isUsable()) {
        // Refused when the list was built: the teardown's SIGKILL instead.
        return true;
    }
    if (isZero(profile->mTimeout)) {
        // No wait follows, so no later step: the Killer ends here, without a
        // SIGKILL of its own.
        mEscalationFinished = true;
    } else {
        // From the previous deadline (the first step's start for the first),
        // so that lateness does not add up along the steps.
        mDeadline = addSaturating(mDeadline, profile->mTimeout);
        WK_DEBUG("Started Death Timer (%u.%u secs)",
                 static_cast<unsigned>(profile->mTimeout.tv_sec),
                 static_cast<unsigned>(profile->mTimeout.tv_nsec / kNanosPerMilli));
    }
    if (!mChildDead) {
        WK_INFO("kill(childPid=%d, signal=%d); profile=%s", mChildPid, profile->mSignal,
                WK_FITTED(profile->getName()));
        sendSignal(profile->mSignal);
        // A stopped child would keep the signal pending until the SIGKILL
        // step; with a group, the group's SIGCONT reaches it.
        if (!isSignallableGroup(mChildGroup) && profile->mSignal != 0 &&
            continueFollows(profile->mSignal)) {
            WK_INFO("kill(childPid=%d, signal=%d); profile=%s", mChildPid, SIGCONT,
                    WK_FITTED(profile->getName()));
            sendSignal(SIGCONT);
        }
    }
    if (isSignallableGroup(mChildGroup)) {
        signalGroup(mChildGroup, profile->mSignal, profile->getName());
    }
    if (!mEscalationFinished && profile->mNext == nullptr) {
        // The last step lasts its whole time-out from when its signals went
        // out, however late that was: a child that dies of them is not given
        // up on for want of time.
        const timespec sentAt = monotonicNow();
        if (isBefore(mDeadline, addSaturating(sentAt, profile->mTimeout))) {
            mDeadline = addSaturating(sentAt, profile->mTimeout);
        }
    }
    return mEscalationFinished;
}

void Killer::waitForStepEnd() const {
    struct pollfd reaper;
    reaper.fd = mKillerFromReaperFd;
    reaper.events = POLLIN;
    while (!mChildDead) {
        const timespec left = timeBetween(monotonicNow(), mDeadline);
        if (isZero(left)) {
            return;
        }
        reaper.revents = 0;
        const timespec asked = pollTimeFor(left);
        const int ready = ppoll(&reaper, 1, &asked, nullptr);
        if (ready > 0) {
            // End of file: the child is reaped. What it left in its group
            // gets the next step on schedule.
            if (!groupHasLiveMembers(mChildGroup)) {
                return;
            }
            break;
        }
        if (ready == -1 && errno != EINTR) {
            WK_ERROR("ppoll() failed; errno=%d", errno);
            break;
        }
    }
    // Nothing to watch (the pipe stays at end of file once the child is
    // reaped): the rest of the step is slept.
    sleepUntil(mDeadline);
}

void Killer::sendSignal(int signal) {
    if (!signalThroughPidFd(mChildPidFd, signal, &mPidFdRefusalWarned) &&
        reaperStillHolds(mKillerFromReaperFd)) {
        signalById(mChildPid, signal);
    }
}

Killer::ChildEnd Killer::childEnd() const {
    if (mChildPid <= 0) {
        return ChildEnd::kLiving;
    }
    // A look that leaves the child to the Reaper. A zombie is seen without
    // /proc; an exit under way only with it.
    siginfo_t info;
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(mChildPid), &info, WEXITED | WNOHANG | WNOWAIT) == -1) {
        return errno == ECHILD ? ChildEnd::kReaped : ChildEnd::kLiving;
    }
    if (info.si_pid == mChildPid || procstat::isEnding(mChildPid)) {
        return ChildEnd::kEnding;
    }
    return ChildEnd::kLiving;
}

void Killer::awaitReaperAfterLastStep(const timespec& stepTimeout) const {
    switch (childEnd()) {
        case ChildEnd::kEnding:
            // Ended or ending within the last step, most likely of its
            // signal (an exit can be slow where many end at once): the
            // Reaper's record is on its way, and no give-up is due.
            waitForReaper(nullptr);
            break;
        case ChildEnd::kReaped:
            // The Reaper closes its end right after the reaping.
            waitForReaper(&stepTimeout);
            break;
        case ChildEnd::kLiving:
            break;
    }
}

void Killer::waitForReaper(const timespec* limit) const {
    struct pollfd reaper;
    reaper.fd = mKillerFromReaperFd;
    reaper.events = POLLIN;
    const timespec deadline =
        limit != nullptr ? addSaturating(monotonicNow(), *limit) : timespec{0, 0};
    for (;;) {
        timespec left = {0, 0};
        if (limit != nullptr) {
            left = timeBetween(monotonicNow(), deadline);
            if (isZero(left)) {
                return;
            }
        }
        reaper.revents = 0;
        const int ready = ppoll(&reaper, 1, limit != nullptr ? &left : nullptr, nullptr);
        if (ready > 0) {
            return;
        }
        if (ready == -1 && errno != EINTR) {
            WK_ERROR("ppoll() failed; errno=%d", errno);
            return;
        }
    }
}

void* killerThread(void* params) {
    WK_VERBOSE("killerThread is starting");
    if (params == nullptr) {
        WK_FATAL("killerThread() params is NULL");
    }
    std::unique_ptr<Killer> killer(static_cast<Killer*>(params));
    // Until the caller's thread has sent the first signal.
    pthread_mutex_lock(&killer->mHandOff);
    pthread_mutex_unlock(&killer->mHandOff);
    killer->run();
    killer.reset();
    WK_VERBOSE("killerThread is dying");
    return nullptr;
}

}  // namespace NsWardkeeper
