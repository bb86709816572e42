// The process group a child leads (setNewProcessGroup): what a kill sends to
// it besides the child, and whether anyone is left in it.
#ifndef WARDKEEP_SRC_KILLER_CHILDGROUP_H
#define WARDKEEP_SRC_KILLER_CHILDGROUP_H

#include <signal.h>
#include <sys/types.h>

#include "util/GroupMembers.h"

namespace NsWardkeeper {

// A group id that kill(-group) may be given: 0 and 1 would address the
// caller's own group and every process the caller may signal.
inline bool isSignallableGroup(pid_t group) {
    return group > 1;
}

// True while some member of `group` that this process may signal can still
// act: members that have ended and wait to be reaped do not count. False for
// a group that is not signallable.
inline bool groupHasLiveMembers(pid_t group) {
    return groupMembers(group) == GroupMembers::kLive;
}

// Whether SIGCONT follows `signal` sent to a group, so that stopped members
// act on it: not after SIGKILL, which needs no running member, nor SIGCONT.
inline bool continueFollows(int signal) {
    return signal != SIGKILL && signal != SIGCONT;
}

// `signal` to every member of the signallable `group`, then SIGCONT where
// continueFollows(signal). Nothing logged, nothing allocated: the tools call
// it too.
inline void signalThenContinue(pid_t group, int signal) {
    ::kill(-group, signal);
    if (continueFollows(signal)) {
        ::kill(-group, SIGCONT);
    }
}

// One kill step for the group: signalThenContinue(), except that 0 is sent
// alone (a step that only waits). Each signal is logged at INFO with
// `profileName`. Refuses (ERROR) a group that is not signallable.
void signalGroup(pid_t group, int signal, const char* profileName);

// The teardown's SIGKILL to a group that still has live members, logged at
// ERROR like the child's; sent unlogged to one that holds only ended members,
// for what a look at them may have missed.
void killGroupIfMembersLeft(pid_t group);

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_KILLER_CHILDGROUP_H
