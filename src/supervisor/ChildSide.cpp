#include "supervisor/ChildSide.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include "supervisor/CloseFds.h"

namespace NsWardkeeper {
namespace launch {
namespace {

// ===========================================================================
// EVERYTHING BELOW RUNS IN THE FORKED CHILD, a copy of the caller in which
// only the calling thread exists. Any lock another thread held at the fork
// (malloc's, stdio's, a mutex of the caller's) stays held for ever here.
//
// It may call: prctl, getppid, sigaction, sigprocmask, raise, umask, dup2,
// fcntl, open, close, syscall (close_range, getdents64), execvp, _exit, and
// the library's log macros, which the caller's log gate usually suppresses
// below INFO. It may NOT allocate, use stdio, take locks, throw, call exit(),
// or touch the Wardkeeper object (everything comes from the ChildPlan, made
// before the fork). Every way out before the program runs is _exit(1).
// ===========================================================================

// Signals whose default action does not end the process.
bool defaultActionEnds(int signal) {
    switch (signal) {
        case SIGCHLD:
        case SIGCONT:
        case SIGURG:
        case SIGWINCH:
        case SIGSTOP:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
            return false;
        default:
            return true;
    }
}

// The parent died before the request took hold, so the signal will never
// come: end as it would have ended the program.
[[noreturn]] void endAsParentDeathSignal(int signal) {
    if (defaultActionEnds(signal)) {
        struct sigaction byDefault;
        memset(&byDefault, 0, sizeof(byDefault));
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        sigaction(signal, &byDefault, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        raise(signal);
    }
    _exit(1);
}

void requestParentDeathSignal(int signal, pid_t parentPid) {
    // Linux sends it when the thread that forked ends, not only the process;
    // getppid() sees only the process, which is what the re-check is for.
    if (prctl(PR_SET_PDEATHSIG, signal, 0, 0, 0) == 0 && signal > 0 && getppid() != parentPid) {
        endAsParentDeathSignal(signal);
    }
}

void remap(const int* dupFrom, const int* dupTo) {
    for (int i = 0; dupFrom[i] != -1; ++i) {
        if (dupTo[i] == -1) {
            WK_CHILD_FATAL("dupFrom[%d] does not match dupTo[%d]", i, i);
        }
        WK_VERBOSE("Duplicating fd=%d to fd=%d", dupFrom[i], dupTo[i]);
        while (dup2(dupFrom[i], dupTo[i]) == -1) {
            if (errno != EINTR) {
                WK_CHILD_FATAL("dup2() failed; errno=%d", errno);
            }
            WK_WARN("Got EINTR; retrying dup2()");
        }
    }
}

// A kept descriptor must reach the program: dup2 onto itself leaves
// close-on-exec as it was, and the caller may have listed one that has it.
void keepAcrossExec(const int* keepFds) {
    for (const int* fd = keepFds; *fd != -1; ++fd) {
        const int flags = fcntl(*fd, F_GETFD);
        if (flags != -1 && (flags & FD_CLOEXEC) != 0) {
            fcntl(*fd, F_SETFD, flags & ~FD_CLOEXEC);
        }
    }
}

[[noreturn]] void runChild(const ChildPlan& plan) {
    if (plan.parentDeathSignal != -1) {
        requestParentDeathSignal(plan.parentDeathSignal, plan.parentPid);
    }
    if (plan.setUmask) {
        const mode_t oldUmask = umask(plan.umask);
        WK_DEBUG("oldUmask=%d", static_cast<int>(oldUmask));
    }
    if (plan.dupFrom != nullptr && plan.dupTo != nullptr) {
        remap(plan.dupFrom, plan.dupTo);
    }
    closeFdsExcept(plan.keepFds, plan.closeByRanges);
    keepAcrossExec(plan.keepFds);
    execvp(plan.file, plan.argv);
    WK_CHILD_FATAL("execvp() failed; errno=%d", errno);
}

// ===========================================================================
// END OF THE CHILD'S CODE.
// ===========================================================================

}  // namespace

pid_t spawnChild(const ChildPlan& plan) {
    const pid_t pid = fork();
    if (pid == 0) {
        runChild(plan);
    }
    return pid;
}

}  // namespace launch
}  // namespace NsWardkeeper
