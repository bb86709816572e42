/*
 * Sends one kill step's signals to a child's process group, or at teardown a last SIGKILL chosen
 * by what groupMembers() still finds there.
 */
#include "killer/ChildGroup.h"

#include <signal.h>

#include "util/GroupMembers.h"
#include "util/Log.h"

namespace NsWardkeeper {

void signalGroup(pid_t group, int signal, const char* profileName) {
    if (!isSignallableGroup(group)) {
        WK_ERROR("kill(childGroup=%d, signal=%d) refused", group, signal);
        return;
    }
    WK_INFO("kill(childGroup=%d, signal=%d); profile=%s", group, signal, WK_FITTED(profileName));
    // continueFollows(0) is true, so without this early return a step that only waits would also
    // send SIGCONT and wake stopped members.
    if (signal == 0) {
        ::kill(-group, 0);
        return;
    }
    if (continueFollows(signal)) {
        WK_INFO("kill(childGroup=%d, signal=%d); profile=%s", group, SIGCONT,
                WK_FITTED(profileName));
    }
    signalThenContinue(group, signal);
}

void killGroupIfMembersLeft(pid_t group) {
    switch (groupMembers(group)) {
        case GroupMembers::kLive:
            WK_ERROR("kill(childGroup=%d, signal=%d)", group, SIGKILL);
            ::kill(-group, SIGKILL);
            break;
        case GroupMembers::kEnded:
            ::kill(-group, SIGKILL);
            break;
        case GroupMembers::kNone:
            break;
    }
}

}  // namespace NsWardkeeper
