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

void Reaper::run() {
    int waitStatus = 0;
    const pid_t reaped = retryOnEintr([&] {
        WK_DEBUG("Waiting to reap childPid=%d", mChildPid);
        return waitpid(mChildPid, &waitStatus, 0);
    });

    int exitStatus = -1;
    if (reaped == -1) {
        WK_ERROR("waitpid(childPid=%d) failed; errno=%d", mChildPid, errno);
    } else if (reaped != mChildPid) {
        WK_ERROR("Reaped wrong child; reapedChildPid=%d, childPid=%d", static_cast<int>(reaped),
                 mChildPid);
    } else {
        exitStatus = exitStatusFromWaitStatus(mChildPid, waitStatus);
    }

    WK_DEBUG("Reaper writing exitStatus=%d to User", exitStatus);
    Utils::writeExitStatus(exitStatus, mReaperToUserFd);
}

int Reaper::exitStatusFromWaitStatus(int childPid, int waitStatus) {
    const int low = waitStatus & 0x7F;
    if (low == 0) {
        const int code = (waitStatus >> 8) & 0xFF;
        WK_INFO("childPid=%d is reaped; exitStatus=%d", childPid, code);
        return code;
    }
    if (low != 0x7F) {
        // Bit 7 is the core-dump flag, outside the low seven bits.
        WK_INFO("childPid=%d is reaped; killed by signal=%d", childPid, low);
        return 128 + low;
    }
    WK_ERROR("Impossible reap; reapedChildPid=%d; waitpidStatus=%d", childPid, waitStatus);
    return -1;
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
