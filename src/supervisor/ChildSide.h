// The launch's child half: what the forked child does until its program runs.
#ifndef WARDKEEP_SRC_SUPERVISOR_CHILDSIDE_H
#define WARDKEEP_SRC_SUPERVISOR_CHILDSIDE_H

#include <sys/types.h>
#include <unistd.h>

#include "util/Log.h"

// FATAL in the forked child: the message (if the gate lets it through), then
// _exit(1). exit() would run the caller's atexit handlers and static
// destructors and flush its stdio buffers a second time in this copy of it.
#define WK_CHILD_FATAL(...)                                 \
    do {                                                    \
        WK_LOG(::NsWardkeeper::LOG_PRI_FATAL, __VA_ARGS__); \
        ::_exit(1);                                         \
    } while (0)

namespace NsWardkeeper {
namespace launch {

// Everything the child needs, prepared by the caller before the launch. The
// pointers stay valid in the child because it runs on a copy of the caller.
struct ChildPlan {
    const char* file;
    char* const* argv;
    const int* dupFrom;  // may be null
    const int* dupTo;    // may be null
    const int* keepFds;  // dupTo's descriptors ascending, ending with -1
    bool closeByRanges;  // see mayCloseByRanges()
    pid_t parentPid;     // the caller, for the parent-death re-check
    int parentDeathSignal;
    bool setUmask;
    mode_t umask;
};

// Starts the child on `plan`. Returns its id in the caller, or -1 with errno
// when no child could be made. The child never returns: it becomes the
// program, or ends with status 1.
pid_t spawnChild(const ChildPlan& plan);

}  // namespace launch
}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_SUPERVISOR_CHILDSIDE_H
