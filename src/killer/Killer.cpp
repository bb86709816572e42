#include "killer/Killer.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <new>

#include "util/DetachedThread.h"
#include "util/Log.h"
#include "util/MonotonicTime.h"
#include "util/Syscalls.h"
#include "util/UniqueFd.h"

namespace NsWardkeeper {

namespace {

enum class PidFdOutcome {
    kOpened,
    kUseKill,  // no pidfd: signals go through kill()
    kGone,     // no process has the id: the child has been reaped
};

// Without a reaper-to-killer pipe (no watchers, or a second kill) the child
// counts as dead and nothing will be signalled: no pidfd is needed then.
PidFdOutcome openPidFd(pid_t childPid, int killerFromReaperFd, int* pidFd) {
    *pidFd = -1;
    if (childPid <= 0 || killerFromReaperFd == -1 || !sys::mayTryPidfd()) {
        return PidFdOutcome::kUseKill;
    }
    const int fd = sys::pidfdOpen(childPid, 0);
    if (fd >= 0) {
        *pidFd = fd;
        return PidFdOutcome::kOpened;
    }
    // A child that is not yet reaped has its id, zombie or not: ESRCH means
    // it has been reaped and its id names nobody.
    if (errno == ESRCH) {
        WK_DEBUG("pidfd_open(childPid=%d) failed; errno=%d", childPid, errno);
        return PidFdOutcome::kGone;
    }
    if (errno == ENOSYS) {
        WK_DEBUG("pidfd_open(childPid=%d) failed; errno=%d", childPid, errno);
    } else {
        WK_WARN("pidfd_open(childPid=%d) failed; errno=%d", childPid, errno);
    }
    return PidFdOutcome::kUseKill;
}

// Through the pidfd a signal reaches the child or, once it is reaped, nobody;
// kill() is only for kernels without pidfds.
void signalChild(pid_t childPid, int pidFd, int signal) {
    if (pidFd != -1) {
        if (sys::pidfdSendSignal(pidFd, signal) == 0 || errno != ENOSYS) {
            return;
        }
    }
    if (childPid <= 0) {
        // kill() would address a process group, or every process we may signal.
        WK_ERROR("kill(childPid=%d, signal=%d) refused", childPid, signal);
        return;
    }
    ::kill(childPid, signal);
}

// One look at the reaper-to-killer pipe. End of file (or a byte) means the
// Reaper has closed its end, so the child is reaped; a pipe that cannot be
// read (-1 when there are no watchers) counts as death too, so that nothing
// is signalled. `knownDead`: the child was found gone by other means, and an
// empty pipe only means the Reaper has not closed its end yet.
bool reaperPipeShowsDeath(int killerFromReaperFd, pid_t childPid, bool knownDead) {
    char scratch;
    for (;;) {
        if (read(killerFromReaperFd, &scratch, 1) >= 0) {
            break;
        }
        if (errno == EAGAIN) {
            if (!knownDead) {
                WK_DEBUG("childPid=%d not dead yet", childPid);
            }
            return knownDead;
        }
        WK_ERROR("read() failed; errno=%d", errno);
        if (errno != EINTR) {
            break;
        }
    }
    WK_DEBUG("Killer got notif from Reaper; childPid=%d", childPid);
    return true;
}

// No Killer could be made: one SIGKILL now, to a real child not seen dead.
void killWithoutKiller(int childPid, int killerFromReaperFd, int killerToUserFd) {
    int pidFd = -1;
    const bool gone = openPidFd(childPid, killerFromReaperFd, &pidFd) == PidFdOutcome::kGone;
    const bool alive = childPid > 0 && !reaperPipeShowsDeath(killerFromReaperFd, childPid, gone);
    WK_VERBOSE("close(killerFromReaperFd=%d)", killerFromReaperFd);
    closeFd(killerFromReaperFd);
    WK_VERBOSE("close(killerToUserFd=%d)", killerToUserFd);
    closeFd(killerToUserFd);
    if (alive) {
        WK_ERROR("kill(childPid=%d, signal=%d)", childPid, SIGKILL);
        signalChild(childPid, pidFd, SIGKILL);
    }
    closeFd(pidFd);
}

// Waits until `deadline` has passed, whatever interrupts the sleep.
void sleepUntil(const timespec& deadline) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace

void Killer::kill(int childPid, const KILL_PROFILE_T* profiles, int killerFromReaperFd,
                  int killerToUserFd) {
    Killer* killer = new (std::nothrow) Killer(childPid, killerFromReaperFd, killerToUserFd);
    if (killer == nullptr) {
        WK_ERROR("new Killer failed");
        killWithoutKiller(childPid, killerFromReaperFd, killerToUserFd);
        return;
    }
    // The pidfd comes first: if the pipe then shows the child alive, the pidfd
    // was opened while the child still had its id.
    killer->openChildPidFd();
    if (killer->isChildDead()) {
        delete killer;
        return;
    }
    if (killer->start(profiles)) {
        delete killer;
    }
    // Otherwise its thread owns the Killer, which may already be gone.
}

Killer::Killer(int childPid, int killerFromReaperFd, int killerToUserFd)
    : mChildPid(childPid),
      mProfileList(nullptr),
      mKillerFromReaperFd(killerFromReaperFd),
      mKillerToUserFd(killerToUserFd),
      mChildDead(false),
      mChildPidFd(-1),
      mEscalationFinished(false),
      mDeadline{0, 0},
      mHandOff(PTHREAD_MUTEX_INITIALIZER) {}

Killer::~Killer() {
    WK_VERBOSE("close(mKillerFromReaperFd=%d)", mKillerFromReaperFd);
    mKillerFromReaperFd = closeFd(mKillerFromReaperFd);
    WK_VERBOSE("close(mKillerToUserFd=%d)", mKillerToUserFd);
    mKillerToUserFd = closeFd(mKillerToUserFd);
    if (mProfileList != nullptr) {
        delete mProfileList;
        mProfileList = nullptr;
    }
    if (!mChildDead && !mEscalationFinished) {
        WK_ERROR("kill(childPid=%d, signal=%d)", mChildPid, SIGKILL);
        sendSignal(SIGKILL);
    }
    if (mChildPidFd != -1) {
        WK_VERBOSE("close(mChildPidFd=%d)", mChildPidFd);
        mChildPidFd = closeFd(mChildPidFd);
    }
    pthread_mutex_destroy(&mHandOff);
}

void Killer::openChildPidFd() {
    if (openPidFd(mChildPid, mKillerFromReaperFd, &mChildPidFd) == PidFdOutcome::kGone) {
        mChildDead = true;
    }
}

bool Killer::isChildDead() {
    if (reaperPipeShowsDeath(mKillerFromReaperFd, mChildPid, mChildDead)) {
        mChildDead = true;
    }
    return mChildDead;
}

bool Killer::start(const KILL_PROFILE_T* profiles) {
    if (!buildProfileList(profiles)) {
        return true;
    }
    const KillProfile* first = static_cast<const KillProfile*>(mProfileList->mHead);
    if (!first->isUsable() || isZero(first->mTimeout)) {
        // The last step either way: no thread is needed to wait it out.
        return actOnHeadProfile();
    }
    pthread_mutex_lock(&mHandOff);
    if (!startThread()) {
        pthread_mutex_unlock(&mHandOff);
        return true;
    }
    // The thread owns the Killer now, but waits for mHandOff before it
    // touches it; after the unlock this thread must not touch it again. A
    // usable first step with a wait ahead does not end the escalation.
    mDeadline = monotonicNow();
    actOnHeadProfile();
    pthread_mutex_unlock(&mHandOff);
    return false;
}

bool Killer::buildProfileList(const KILL_PROFILE_T* profiles) {
    mProfileList = new (std::nothrow) List;
    if (mProfileList == nullptr) {
        WK_ERROR("new List failed");
        return false;
    }
    for (const KILL_PROFILE_T* record = profiles; record != nullptr && record->name != nullptr;
         ++record) {
        KillProfile* profile =
            new (std::nothrow) KillProfile(record->name, record->signal, record->timeout);
        if (profile == nullptr || !mProfileList->insertAfter(mProfileList->getLast(), profile)) {
            delete profile;
            WK_ERROR("new KillProfile failed");
            return false;
        }
        if (!isValidDuration(profile->mTimeout)) {
            WK_WARN("Invalid timeout={%lld, %ld}; profile=%s gets SIGKILL instead",
                    static_cast<long long>(profile->mTimeout.tv_sec),
                    static_cast<long>(profile->mTimeout.tv_nsec), profile->getName());
        } else if (!profile->isUsable()) {
            WK_WARN("Invalid signal=%d; profile=%s gets SIGKILL instead", profile->mSignal,
                    profile->getName());
        }
    }
    if (mProfileList->mHead == nullptr) {
        WK_ERROR("mProfileList is empty");
        return false;
    }
    return true;
}

bool Killer::startThread() {
    // The thread starts with every signal blocked: the caller's handlers run
    // on the caller's threads, not here.
    sigset_t all;
    sigset_t callerMask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &callerMask);
    const bool started = startDetachedThread(killerThread, this);
    pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
    return started;
}

void Killer::run() {
    for (;;) {
        waitForStepEnd();
        mProfileList->removeAndDelete(mProfileList->mHead);
        if (isChildDead()) {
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
    WK_INFO("kill(childPid=%d, signal=%d); profile=%s", mChildPid, profile->mSignal,
            profile->getName());
    sendSignal(profile->mSignal);
    return mEscalationFinished;
}

void Killer::waitForStepEnd() const {
    struct pollfd reaper;
    reaper.fd = mKillerFromReaperFd;
    reaper.events = POLLIN;
    for (;;) {
        const timespec left = timeBetween(monotonicNow(), mDeadline);
        if (isZero(left)) {
            return;
        }
        reaper.revents = 0;
        const int ready = ppoll(&reaper, 1, &left, nullptr);
        if (ready > 0) {
            return;  // end of file: the child is reaped
        }
        if (ready == -1 && errno != EINTR) {
            WK_ERROR("ppoll() failed; errno=%d", errno);
            sleepUntil(mDeadline);
            return;
        }
    }
}

void Killer::sendSignal(int signal) const {
    signalChild(mChildPid, mChildPidFd, signal);
}

void* killerThread(void* params) {
    WK_VERBOSE("killerThread is starting");
    if (params == nullptr) {
        WK_FATAL("killerThread() params is NULL");
    }
    Killer* killer = static_cast<Killer*>(params);
    // Until the caller's thread has sent the first signal.
    pthread_mutex_lock(&killer->mHandOff);
    pthread_mutex_unlock(&killer->mHandOff);
    killer->run();
    delete killer;
    WK_VERBOSE("killerThread is dying");
    return nullptr;
}

}  // namespace NsWardkeeper
