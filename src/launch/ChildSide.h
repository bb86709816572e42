// The launched child: everything it does until its program runs. It is
// started by clone(CLONE_VM | CLONE_VFORK), with CLONE_FILES where it may use
// close_range, in Launch.cpp, on the caller's memory, with the caller held
// until it has executed its program or ended.
#ifndef WARDKEEP_SRC_SUPERVISOR_CHILDSIDE_H
#define WARDKEEP_SRC_SUPERVISOR_CHILDSIDE_H

#include <stdint.h>
#include <sys/types.h>

#include "launch/ChildRelay.h"
#include "launch/RawSyscalls.h"

namespace NsWardkeeper {
namespace launch {

// Everything the child needs, prepared by the caller before the launch. The
// child runs in the caller's memory, so the pointers are the caller's own;
// the child writes none of it but the relay's buffer and shellArgv[1].
struct ChildPlan {
    // The program: the candidates of ExecSearch, tried in order.
    char* const* candidates;
    int noCandidateError;
    char* const* argv;
    const char* shell;
    char** shellArgv;
    char* const* environment;

    const int* dupFrom;  // may be null
    const int* dupTo;    // may be null
    const int* keepFds;  // dupTo's descriptors ascending, ending with -1
    int highestListed;   // in dupFrom or dupTo; -1 for none
    bool mayTryCloseRange;
    // Started on the caller's own descriptor table (CLONE_FILES), which the
    // child must make its own before any other descriptor call.
    bool sharesDescriptorTable;
    // Where the kernel leaves the child's pidfd (CLONE_PIDFD), in the
    // caller's table and so, when shared, in the child's copy too; -1 there
    // when it made none.
    const int* pidFd;

    // The relay (ChildRelay.h): the caller's buffer for the records, and
    // which of the non-fatal messages pass the log gate.
    ChildRecordBuffer* relay;
    bool relayDebug;
    bool relayVerbose;
    bool relayWarn;
    bool relayDescriptorsClosed;

    pid_t parentPid;  // the caller, for the parent-death re-check
    int parentDeathSignal;
    bool setUmask;
    mode_t umask;
    bool newProcessGroup;          // become the leader of a new process group
    bool newSession;               // setsid(): a new session and group, no terminal
    const char* workingDirectory;  // null: the caller's
    uint64_t defaultSignals;       // set to SIG_DFL, ignored or not
    uint64_t callerMask;           // the caller's signal mask, to restore before execve
    // Resource n is set to resourceLimits[n] where bit n of resourceLimitsSet
    // is.
    const raw::KernelRlimit64* resourceLimits;
    uint32_t resourceLimitsSet;
};

// The child's entry, given to clone() with a ChildPlan. Never returns: the
// child becomes the program, or ends with exit status 1 (or as its
// parent-death signal would have ended it).
__attribute__((visibility("hidden"))) int childMain(void* plan);

}  // namespace launch
}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_SUPERVISOR_CHILDSIDE_H
