/*
 * Signals whole process groups by handing kill() a negated group id. Each function passes the id
 * through isSignallableGroup() first, directly or by way of groupHasMembers().
 */
#include "killer/ChildGroup.h"

#include <signal.h>

#include "util/Log.h"

namespace NsWardkeeper {

bool groupHasMembers(pid_t group) {
    // Signal 0 delivers nothing; kill() only checks that a member exists and may be signalled.
    return isSignallableGroup(group) && ::kill(-group, 0) == 0;
}

void signalGroup(pid_t group, int signal, const char* profileName) {
    if (!isSignallableGroup(group)) {
        WK_ERROR("kill(childGroup=%d, signal=%d) refused", group, signal);
        return;
    }
    WK_INFO("kill(childGroup=%d, signal=%d); profile=%s", group, signal, profileName);
    ::kill(-group, signal);
    // SIGKILL ends even a stopped process, so it needs no SIGCONT after it.
    if (signal != SIGKILL && signal != SIGCONT && signal != 0) {
        WK_INFO("kill(childGroup=%d, signal=%d); profile=%s", group, SIGCONT, profileName);
        ::kill(-group, SIGCONT);
    }
}

void killGroupIfMembersLeft(pid_t group) {
    if (groupHasMembers(group)) {
        WK_ERROR("kill(childGroup=%d, signal=%d)", group, SIGKILL);
        ::kill(-group, SIGKILL);
    }
}

}  // namespace NsWardkeeper
