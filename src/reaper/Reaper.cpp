#include "reaper/Reaper.h"

#include <errno.h>
#include <pthread.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <new>

#include "Wardkeeper.h"
#include "util/DetachedThread.h"
#include "util/Log.h"
#include "util/LoggedClose.h"
#include "util/RetryOnEintr.h"
#include "util/UniqueFd.h"

namespace NsWardkeeper {

Reaper::Reaper(int childPid, int reaperToUserFd, int reaperToKillerFd)
    : mChildPid(childPid), mReaperToUserFd(reaperToUserFd), mReaperToKillerFd(reaperToKillerFd) {}

// The user end goes first: a Killer that sees end of file on its pipe may rely
// on the record already being in the user pipe.
Reaper::~Reaper() {
    mReaperToUserFd = closeLogged("reaperToUserFd", mReaperToUserFd);
    mReaperToKillerFd = closeLogged("reaperToKillerFd", mReaperToKillerFd);
}

bool Reaper::start(int childPid, int reaperToUserFd, int reaperToKillerFd) {
    Reaper* reaper = new (std::nothrow) Reaper(childPid, reaperToUserFd, reaperToKillerFd);
    if (reaper == nullptr) {
        WK_ERROR("new Reaper failed");
        closeFd(reaperToUserFd);
        closeFd(reaperToKillerFd);
        return false;
    }

    // The thread owns the Reaper only if it was started; otherwise it is
    // still ours, and its destructor closes both descriptors.
    if (!startDetachedThread(reaperThread, reaper)) {
        delete reaper;
        return false;
    }
    return true;
}

// The status is read without reaping and written first: reaping (the
// kernel freeing the child) takes longer than the write, and the caller waits
// for the record, not for the reap. The reap follows at once, before the
// write ends close, so a Killer's end of file still means "reaped".
void Reaper::run() {
    int waitStatus = 0;
    const bool ended = waitForEnd(&waitStatus);
    const int exitStatus = ended ? exitStatusOf(waitStatus) : -1;
    WK_DEBUG("Reaper writing exitStatus=%d to User", exitStatus);
    Utils::writeExitStatus(exitStatus, mReaperToUserFd);
    if (ended) {
        reap();
    }
}

bool Reaper::waitForEnd(int* waitStatus) const {
    siginfo_t info;
    info.si_pid = 0;
    // The text names waitpid(), fixed; the call is waitid().
    const int waited = retryOnEintr([&] {
        WK_DEBUG("Waiting to reap childPid=%d", mChildPid);
        return waitid(P_PID, static_cast<id_t>(mChildPid), &info, WEXITED | WNOWAIT);
    });
    if (waited == -1) {
        WK_ERROR("waitpid(childPid=%d) failed; errno=%d", mChildPid, errno);
        return false;
    }
    if (info.si_pid != mChildPid) {
        WK_ERROR("Reaped wrong child; reapedChildPid=%d, childPid=%d",
                 static_cast<int>(info.si_pid), mChildPid);
        return false;
    }
    *waitStatus = waitStatusOf(info);
    return true;
}

void Reaper::reap() const {
    int waitStatus = 0;
    const pid_t reaped = retryOnEintr([&] { return waitpid(mChildPid, &waitStatus, 0); });
    if (reaped == -1) {
        // Taken by another waiter after the status was read: the record
        // already holds it.
        WK_ERROR("waitpid(childPid=%d) failed; errno=%d", mChildPid, errno);
        return;
    }
    logReap(mChildPid, waitStatus);
}

int Reaper::waitStatusOf(const siginfo_t& info) {
    switch (info.si_code) {
        case CLD_EXITED:
            return (info.si_status & 0xFF) << 8;
        case CLD_KILLED:
            return info.si_status & 0x7F;
        case CLD_DUMPED:
            return (info.si_status & 0x7F) | 0x80;
        case CLD_CONTINUED:
            return 0xFFFF;
        default:  // stopped or trapped
            return ((info.si_status & 0xFF) << 8) | 0x7F;
    }
}

int Reaper::exitStatusOf(int waitStatus) {
    const int low = waitStatus & 0x7F;
    if (low == 0) {
        return (waitStatus >> 8) & 0xFF;
    }
    // Bit 7 is the core-dump flag, outside the low seven bits.
    return low != 0x7F ? 128 + low : -1;
}

void Reaper::logReap(int childPid, int waitStatus) {
    const int low = waitStatus & 0x7F;
    if (low == 0) {
        WK_INFO("childPid=%d is reaped; exitStatus=%d", childPid, exitStatusOf(waitStatus));
    } else if (low != 0x7F) {
        WK_INFO("childPid=%d is reaped; killed by signal=%d", childPid, low);
    } else {
        WK_ERROR("Impossible reap; reapedChildPid=%d; waitpidStatus=%d", childPid, waitStatus);
    }
}

void* reaperThread(void* params) {
    WK_VERBOSE("reaperThread is starting");
    if (params == nullptr) {
        WK_FATAL("reaperThread() params is NULL");
    }
    Reaper* reaper = static_cast<Reaper*>(params);
    reaper->run();
    delete reaper;
    WK_VERBOSE("reaperThread is dying");
    pthread_exit(nullptr);
}

}  // namespace NsWardkeeper
