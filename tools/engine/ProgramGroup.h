// The process group the program leads (unless --foreground): every kill step
// reaches it through the library, and it does not outlive the tool where the
// tool can help it.
#ifndef WARDKEEP_TOOLS_ENGINE_PROGRAMGROUP_H
#define WARDKEEP_TOOLS_ENGINE_PROGRAMGROUP_H

#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

#include "KillSteps.h"

namespace engine {

// Handlers for the signals that would end the tool and that it does not
// handle otherwise (those in `leftAlone`: its stop signals, which start the
// kill or are relayed instead, and the ones its caller ignored, which stay
// so): each kills the group given to endLaunch() with SIGKILL, gives the
// terminal back, then lets the signal end the tool as it would have. Faults
// (SIGSEGV and the like) are left to the system's own handlers. One call per
// process; false with *error on failure.
bool installGroupGuard(const std::vector<int>& leftAlone, std::string* error);
// The signals installGroupGuard() may take.
std::vector<int> guardableSignals();

// Around the launch, whose group is not known until it returns: such a signal
// arriving meanwhile is held, and acted on by endLaunch(). `group` is the
// program's group (> 1), or -1 when there is none.
void beginLaunch();
void endLaunch(pid_t group);
// With the whole tree: the guard also kills every other child of the tool
// (Descendants.h), `program` left to the library.
void guardWholeTree(pid_t program);

// How long the escalation of `steps` takes at most (the library's default
// without steps), capped at the longest duration the tool handles.
struct timespec escalationLength(bool hasSteps, const std::vector<KillStep>& steps);

// After a kill whose program has ended: what it left in its group is the
// escalation's to end, so the tool waits while the group has members that
// can act (ended ones that nobody reaps do not count), until `deadline`
// (CLOCK_MONOTONIC) at most, then kills what is left.
void awaitGroupEnd(pid_t group, struct timespec deadline);

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_PROGRAMGROUP_H
