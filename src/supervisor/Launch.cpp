// The caller's half of the launch; the child's half is in ChildSide.cpp.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Wardkeeper.h"
#include "supervisor/ChildSide.h"
#include "supervisor/CloseFds.h"
#include "util/Log.h"

namespace NsWardkeeper {
namespace {

// No Reaper runs for a child whose watchers could not be set up, so it is
// reaped here rather than left a zombie.
void killAndReap(pid_t childPid) {
    if (childPid <= 0) {
        return;
    }
    kill(childPid, SIGKILL);
    int status;
    while (waitpid(childPid, &status, 0) == -1 && errno == EINTR) {
    }
}

}  // namespace

int Wardkeeper::createChild(const char* file, char* const argv[], const int* dupFrom,
                            const int* dupTo) {
    if (mChildPid != -1) {
        WK_ERROR("Invalid attempt to reuse Wardkeeper on another child");
        return -1;
    }
    WK_INFO("Running %s", file);
    for (int i = 0; argv[i] != nullptr; ++i) {
        WK_INFO("argv[%d]=%s", i, argv[i]);
    }

    launch::KeepList keep;
    if (!keep.assign(dupTo)) {
        return -1;
    }
    launch::ChildPlan plan;
    plan.file = file;
    plan.argv = argv;
    plan.dupFrom = dupFrom;
    plan.dupTo = dupTo;
    plan.keepFds = keep.fds();
    plan.closeByRanges = launch::mayCloseByRanges();
    plan.parentPid = getpid();
    plan.parentDeathSignal = mParentDeathSignal;
    plan.setUmask = mSetUmask;
    plan.umask = mUmask;

    const pid_t childPid = launch::spawnChild(plan);
    if (childPid == -1) {
        WK_ERROR("fork() failed; errno=%d", errno);
        return -1;
    }
    WK_INFO("childPid=%d created", childPid);
    mChildPid = childPid;
    if (setupChildWatchers(childPid)) {
        return mUserFromReaperFd;
    }
    killAndReap(childPid);
    return -1;
}

int Wardkeeper::createChild(const char* file, const char* argv0, const char* params,
                            const int* dupFrom, const int* dupTo) {
    char** argv = buildArgv(argv0, params);
    if (argv == nullptr) {
        WK_ERROR("buildArgv() failed");
        return -1;
    }
    const int result = createChild(file, argv, dupFrom, dupTo);
    // Only the caller gets here: the child became the program or ended.
    freeArgv(argv);
    return result;
}

}  // namespace NsWardkeeper
