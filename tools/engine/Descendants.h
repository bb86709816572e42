// The processes the program started, wherever they went. The tool makes
// itself a child subreaper (or is PID 1 of a PID namespace), so that each
// descendant orphaned during the run becomes a child of the tool: then none
// escapes by leaving the program's process group (setsid, setpgid, a daemon's
// double fork), and none is left a zombie.
//
// The tool's children other than the program are reaped and signalled here,
// each by its own id: a child that has not been reaped keeps its id, and this
// is the only place that reaps them, so no signal can reach a process that
// was later given the id. The program is never reaped or signalled here: it
// is the library's, whose reaper must get its status.
//
// What it cannot reach: a descendant that makes itself a subreaper keeps its
// own orphans; one that is still the child of a living descendant outside the
// program's group is reached only once that parent has ended; and nothing is
// done if the tool itself is killed by SIGKILL.
#ifndef WARDKEEP_TOOLS_ENGINE_DESCENDANTS_H
#define WARDKEEP_TOOLS_ENGINE_DESCENDANTS_H

#include <sys/types.h>

#include <vector>

namespace engine {

// PR_SET_CHILD_SUBREAPER for the tool. False where the kernel refuses it
// (before 3.4, or an emulator): orphans then go to init as before.
bool becomeSubreaper();

// The tool's children but `program`, living or ended: from
// /proc/self/task/*/children, or from every process's stat where the kernel
// has no such file. Empty when neither can be read.
std::vector<pid_t> otherChildren(pid_t program);

// Reaps each of the tool's children but `program` that has ended, and
// returns the ones still alive.
std::vector<pid_t> reapEndedChildren(pid_t program);

// For a signal handler that is about to let the tool die: SIGKILL to each of
// the main thread's children but `program` (where the kernel hands orphans
// while it lives), each reaped, round after round until none is left (at
// most 100 rounds). System calls only, nothing allocated: async-signal-safe.
void killChildrenNow(pid_t program);

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_DESCENDANTS_H
