// The child's pidfd, held from its birth: signals sent through it reach the
// child or, once it has been reaped, nobody, never a process that was given
// the child's id afterwards.
#ifndef WARDKEEP_SRC_SUPERVISOR_CHILDPIDFD_H
#define WARDKEEP_SRC_SUPERVISOR_CHILDPIDFD_H

#include <sys/types.h>

namespace NsWardkeeper {
namespace launch {

// The clone flag that makes the kernel return a pidfd through clone()'s
// parent-tid argument, or 0 where the C library's clone() would not pass that
// argument on.
int pidFdCloneFlag();

// The launched child's pidfd: `fromClone` when the kernel gave one (kernels
// before 5.2 ignore the flag and leave it at -1), otherwise one opened now.
// Called before the child's Reaper starts: nothing has reaped the child yet,
// so its id is still its own, zombie or not. -1 where there are no pidfds
// (Android below API level 31, kernels before 5.3), logged. Close-on-exec.
int childPidFd(pid_t childPid, int fromClone);

}  // namespace launch
}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_SUPERVISOR_CHILDPIDFD_H
