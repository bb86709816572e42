#include "killer/Killer.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <new>

#include "util/Log.h"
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

bool isZero(const timespec& timeout) {
    return timeout.tv_sec == 0 && timeout.tv_nsec == 0;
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
    // Otherwise the armed timer owns the Killer, which may already be gone.
}

Killer::Killer(int childPid, int killerFromReaperFd, int killerToUserFd)
    : mChildPid(childPid),
      mProfileList(nullptr),
      mKillerFromReaperFd(killerFromReaperFd),
      mKillerToUserFd(killerToUserFd),
      mTimer(killerThread, this, "Death"),
      mChildDead(false),
      mChildPidFd(-1),
      mEscalationFinished(false) {}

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
        signalChild(mChildPid, mChildPidFd, SIGKILL);
    }
    if (mChildPidFd != -1) {
        WK_VERBOSE("close(mChildPidFd=%d)", mChildPidFd);
        mChildPidFd = closeFd(mChildPidFd);
    }
    // mTimer goes after this: deleting its POSIX timer cancels a pending
    // expiry, and is safe on the timer's own notification thread.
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
    if (!mTimer.init()) {
        return true;
    }
    mProfileList = new (std::nothrow) List;
    if (mProfileList == nullptr) {
        WK_ERROR("new List failed");
        return true;
    }
    for (const KILL_PROFILE_T* record = profiles; record != nullptr && record->name != nullptr;
         ++record) {
        KillProfile* profile =
            new (std::nothrow) KillProfile(record->name, record->signal, record->timeout);
        if (profile == nullptr || !mProfileList->insertAfter(mProfileList->getLast(), profile)) {
            delete profile;
            WK_ERROR("new KillProfile failed");
            return true;
        }
    }
    if (mProfileList->mHead == nullptr) {
        WK_ERROR("mProfileList is empty");
        return true;
    }
    return actOnHeadProfile();
}

bool Killer::resume() {
    if (isChildDead()) {
        return true;
    }
    if (mProfileList->mHead == nullptr) {
        WK_WARN("No profiles left for killing; giving up");
        WK_DEBUG("Killer writing exitStatus=-1 to User");
        Utils::writeExitStatus(-1, mKillerToUserFd);
        return true;
    }
    return actOnHeadProfile();
}

bool Killer::actOnHeadProfile() {
    // The profile leaves the list, and the child's id and a pidfd of our own
    // are taken, before the timer is armed: its expiry may come at once, on
    // another thread, and go on with the list or destroy this Killer (and
    // close mChildPidFd) while this thread still logs and signals.
    KillProfile* profile = static_cast<KillProfile*>(mProfileList->mHead);
    mProfileList->remove(profile);
    const pid_t childPid = mChildPid;

    if (isZero(profile->mTimeout)) {
        // No expiry would ever wake the Killer again: it ends now, without
        // a SIGKILL of its own.
        WK_INFO("kill(childPid=%d, signal=%d); profile=%s", childPid, profile->mSignal,
                profile->getName());
        signalChild(childPid, mChildPidFd, profile->mSignal);
        delete profile;
        mEscalationFinished = true;
        return true;
    }

    int pidFd = -1;
    if (mChildPidFd != -1) {
        pidFd = fcntl(mChildPidFd, F_DUPFD_CLOEXEC, 0);
        if (pidFd == -1) {
            WK_ERROR("fcntl(mChildPidFd=%d) failed; errno=%d", mChildPidFd, errno);
            delete profile;
            return true;
        }
    }
    if (!mTimer.start(profile->mTimeout)) {
        closeFd(pidFd);
        delete profile;
        return true;
    }
    // Armed: `this` must not be touched again.
    WK_INFO("kill(childPid=%d, signal=%d); profile=%s", childPid, profile->mSignal,
            profile->getName());
    signalChild(childPid, pidFd, profile->mSignal);
    closeFd(pidFd);
    delete profile;
    return false;
}

void killerThread(sigval value) {
    WK_VERBOSE("killerThread is starting");
    if (value.sival_ptr == nullptr) {
        WK_FATAL("killerThread() sigval.sival_ptr is NULL");
    }
    Killer* killer = static_cast<Killer*>(value.sival_ptr);
    if (killer->resume()) {
        delete killer;
    }
    WK_VERBOSE("killerThread is dying");
}

}  // namespace NsWardkeeper
