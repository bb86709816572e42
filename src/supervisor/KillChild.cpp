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
    // The child id is not checked here: without watchers both descriptors are
    // -1, and the Killer then counts the child as dead and signals nothing.
    Killer::kill(mChildPid, killProfiles, mKillerFromReaperFd, mKillerToUserFd);
    mKillerToUserFd = -1;
    mKillerFromReaperFd = -1;
}

void Wardkeeper::killChild() {
    // A copy of our own: the Killer has copied every record before the call
    // returns, so the stack will do.
    KILL_PROFILE_T profiles[sizeof(kDefaultKillProfiles) / sizeof(kDefaultKillProfiles[0])];
    std::copy(std::begin(kDefaultKillProfiles), std::end(kDefaultKillProfiles), profiles);
    killChild(profiles);
}

}  // namespace NsWardkeeper
