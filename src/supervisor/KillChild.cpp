#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <iterator>

#include "Wardkeeper.h"
#include "killer/Killer.h"
#include "util/Log.h"

namespace NsWardkeeper {

void Wardkeeper::killChild(const KILL_PROFILE_T* killProfiles) {
    if (killProfiles == nullptr) {
        WK_FATAL("killProfiles is NULL");
    }
    if (killProfiles[0].name == nullptr) {
        WK_FATAL("killProfiles is empty");
    }
    // The child id is not checked here: without watchers (no child, or a
    // second kill) both descriptors are -1, and the Killer then counts the
    // child as dead and signals nothing; no group and no pidfd go with them.
    int pidFd = -1;
    pid_t group = 0;
    if (mKillerFromReaperFd != -1) {
        group = mNewProcessGroup || mNewSession ? mChildPid : 0;
        pidFd = killerPidFd();
    }
    Killer::kill(mChildPid, pidFd, group, killProfiles, mKillerFromReaperFd, mKillerToUserFd);
    mKillerToUserFd = -1;
    mKillerFromReaperFd = -1;
}

int Wardkeeper::killerPidFd() {
    if (mChildPidFd == -1) {
        return -1;
    }
    const int copy = fcntl(mChildPidFd, F_DUPFD_CLOEXEC, 0);
    if (copy != -1) {
        return copy;
    }
    // Without a copy the Killer gets this one rather than none, which would
    // send its signals by id.
    WK_WARN("fcntl(mChildPidFd=%d) failed; errno=%d", mChildPidFd, errno);
    const int own = mChildPidFd;
    mChildPidFd = -1;
    return own;
}

void Wardkeeper::killChild() {
    // A copy of our own: the Killer has copied every record before the call
    // returns, so the stack will do.
    KILL_PROFILE_T profiles[sizeof(kDefaultKillProfiles) / sizeof(kDefaultKillProfiles[0])];
    std::copy(std::begin(kDefaultKillProfiles), std::end(kDefaultKillProfiles), profiles);
    killChild(profiles);
}

}  // namespace NsWardkeeper
