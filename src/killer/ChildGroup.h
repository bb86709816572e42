// The process group a child leads (setNewProcessGroup): what a kill sends to
// it besides the child, and whether anyone is left in it.
#ifndef WARDKEEP_SRC_KILLER_CHILDGROUP_H
#define WARDKEEP_SRC_KILLER_CHILDGROUP_H

#include <sys/types.h>

namespace NsWardkeeper {

// A group id that kill(-group) may be given: 0 and 1 would address the
// caller's own group and every process the caller may signal.
inline bool isSignallableGroup(pid_t group) {
    return group > 1;
}

// True while some member of `group` can be signalled by this process
// (kill(-group, 0) succeeds). False for a group that is not signallable.
bool groupHasMembers(pid_t group);

// One kill step for the group: `signal` to every member, then SIGCONT unless
// the signal was SIGKILL, SIGCONT or 0, so that stopped members act on it.
// Each signal is logged at INFO with `profileName`. Refuses (ERROR) a group
// that is not signallable.
void signalGroup(pid_t group, int signal, const char* profileName);

// The teardown's SIGKILL to a group that still has members, logged at ERROR
// like the child's.
void killGroupIfMembersLeft(pid_t group);

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_KILLER_CHILDGROUP_H
