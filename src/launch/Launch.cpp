// The caller's half of the launch; the child's half is in ChildSide.cpp.
#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "Wardkeeper.h"
#include "launch/ChildPidFd.h"
#include "launch/ChildRelay.h"
#include "launch/ChildSide.h"
#include "launch/ExecSearch.h"
#include "launch/KeepList.h"
#include "launch/LaunchStack.h"
#include "launch/RawSyscalls.h"
#include "launch/ThreadSanitizerClone.h"
#include "supervisor/ChildWatchers.h"
#include "util/Log.h"
#include "util/RetryOnEintr.h"
#include "util/Syscalls.h"
#include "util/UniqueFd.h"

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
    retryOnEintr([&] { return waitpid(childPid, &status, 0); });
}

// With SIGCHLD ignored, or SA_NOCLDWAIT set, the kernel reaps every child
// itself and the Reaper's waitpid finds nothing to report.
bool sigchldIgnored() {
    struct sigaction current;
    if (sigaction(SIGCHLD, nullptr, &current) != 0) {
        return false;
    }
    const bool ignored = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
    return ignored || (current.sa_flags & SA_NOCLDWAIT) != 0;
}

size_t pairCount(const int* dupFrom, const int* dupTo) {
    size_t pairs = 0;
    if (dupFrom != nullptr && dupTo != nullptr) {
        while (dupFrom[pairs] != -1) {
            ++pairs;
        }
    }
    return pairs;
}

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

// The clone() to call: whichever the process binds (a test's seam included),
// except ThreadSanitizer's (ThreadSanitizerClone.h).
CloneFunction cloneFunction() {
#ifdef WARDKEEP_UNDER_TSAN
    static const CloneFunction chosen = [] {
        void* own = launch::pastThreadSanitizersClone(dlsym(RTLD_DEFAULT, "clone"));
        return own != nullptr ? reinterpret_cast<CloneFunction>(own) : &clone;
    }();
    return chosen;
#else
    return &clone;
#endif
}

// Set once a clone carrying CLONE_PIDFD or CLONE_FILES was refused and the
// same clone without them worked: a host that refuses them once (a seccomp
// profile, a user-mode emulator) refuses them for good, so later launches of
// the process go without them rather than fail first each time.
std::atomic<bool> gOptionalCloneFlagsRefused{false};

// What a host answers for a flag it refuses: EINVAL (an emulator), EPERM or
// ENOSYS (seccomp profiles). EAGAIN and ENOMEM are not about the flags.
bool refusesFlags(int error) {
    return error == EINVAL || error == EPERM || error == ENOSYS;
}

// clone(CLONE_VM | CLONE_VFORK): no copy of the caller's memory, and the
// calling thread is held until the child has executed its program or ended.
// With CLONE_FILES no copy of its descriptor table either: the child copies
// only what it keeps.
// Through the C library's clone() (never clone3, which Android's app filter
// does not allow), with every signal blocked meanwhile: a handler must not
// run in the child, and none should run in the caller with the child on its
// memory. The raw call blocks the C library's own signals too. *pidFd gets
// the child's pidfd where the kernel returns one with the clone, else -1.
pid_t launchChild(launch::ChildPlan& plan, void* stackTop, int* pidFd) {
    const raw::Sigset all = ~static_cast<raw::Sigset>(0);
    raw::Sigset callerMask = 0;
    raw::sigprocmask(SIG_SETMASK, &all, &callerMask);
    plan.callerMask = callerMask;
    *pidFd = -1;
    plan.pidFd = pidFd;
    constexpr int kPlainFlags = CLONE_VM | CLONE_VFORK | SIGCHLD;
    const bool refusedBefore = gOptionalCloneFlagsRefused.load(std::memory_order_relaxed);
    if (refusedBefore) {
        plan.sharesDescriptorTable = false;
    }
    const int optionalFlags =
        refusedBefore ? 0
                      : launch::pidFdCloneFlag() | (plan.sharesDescriptorTable ? CLONE_FILES : 0);
    pid_t pid = cloneFunction()(launch::childMain, stackTop, kPlainFlags | optionalFlags, &plan,
                                pidFd, nullptr, nullptr);
    // Without them the child has a table of its own, and the pidfd is opened
    // after the clone.
    if (pid == -1 && optionalFlags != 0 && refusesFlags(errno)) {
        WK_DEBUG("clone() failed; errno=%d; retrying without CLONE_PIDFD and CLONE_FILES", errno);
        plan.sharesDescriptorTable = false;
        *pidFd = -1;
        pid = cloneFunction()(launch::childMain, stackTop, kPlainFlags, &plan, pidFd, nullptr,
                              nullptr);
        if (pid != -1) {
            gOptionalCloneFlagsRefused.store(true, std::memory_order_relaxed);
        }
    }
    const int error = errno;
    raw::sigprocmask(SIG_SETMASK, &callerMask, nullptr);
    errno = error;
    return pid;
}

// What the child is to do, from what createChild prepared for it; the
// object's own settings are the caller's to add.
launch::ChildPlan planChild(char* const argv[], const int* dupFrom, const int* dupTo,
                            const launch::KeepList& keep, const launch::ExecSearch& search,
                            launch::ChildRelay& relay) {
    launch::ChildPlan plan{};
    plan.candidates = search.candidates();
    plan.noCandidateError = search.noCandidateError();
    plan.argv = argv;
    plan.shell = search.shell();
    plan.shellArgv = search.shellArgv();
    plan.environment = search.environment();
    plan.dupFrom = dupFrom;
    plan.dupTo = dupTo;
    plan.keepFds = keep.fds();
    plan.highestListed = launch::highestListed(dupFrom, dupTo);
    plan.mayTryCloseRange = sys::mayTryCloseRange();
    // Only where close_range may be tried: elsewhere (Android before 34) an
    // unshare() would copy the whole table just as clone() does.
    plan.sharesDescriptorTable = plan.mayTryCloseRange;
    plan.relay = relay.buffer();
    plan.relayDebug = detail::logGateOpen(LOG_PRI_DEBUG);
    plan.relayVerbose = detail::logGateOpen(LOG_PRI_VERBOSE);
    plan.relayWarn = detail::logGateOpen(LOG_PRI_WARN);
    plan.relayDescriptorsClosed = relay.hasSnapshot();
    plan.parentPid = getpid();
    return plan;
}

}  // namespace

int Wardkeeper::createChild(const char* file, char* const argv[], const int* dupFrom,
                            const int* dupTo) {
    if (mChildPid != -1) {
        WK_ERROR("Invalid attempt to reuse Wardkeeper on another child");
        return -1;
    }
    if (file == nullptr) {
        WK_ERROR("Invalid attempt to run a child without a file (file is NULL)");
        return -1;
    }
    if (argv == nullptr) {
        WK_ERROR("Invalid attempt to run a child without arguments (argv is NULL)");
        return -1;
    }
    if (sigchldIgnored()) {
        WK_ERROR(
            "SIGCHLD is ignored (SIG_IGN or SA_NOCLDWAIT): the kernel would reap the child "
            "and its status would be lost");
        return -1;
    }
    WK_INFO("Running %s", WK_FITTED(file));
    for (int i = 0; argv[i] != nullptr; ++i) {
        WK_INFO("argv[%d]=%s", i, WK_FITTED(argv[i]));
    }

    // Everything the child needs, computed here: it may do nothing but
    // system calls.
    launch::KeepList keep;
    if (!keep.assign(dupTo)) {
        return -1;
    }
    launch::ExecSearch search;
    if (!search.prepare(file, argv, mEnvironment)) {
        return -1;
    }
    launch::LaunchStack stack;
    if (!stack.acquire()) {
        return -1;
    }
    launch::ChildRelay relay;
    relay.setWorkingDirectory(mWorkingDirectory);
    relay.snapshotDescriptors(dupFrom, dupTo);
    // At most: the mask, two per pair, the descriptors' place, one FATAL.
    if (!relay.reserve(3 + 2 * pairCount(dupFrom, dupTo))) {
        return -1;
    }

    launch::ChildPlan plan = planChild(argv, dupFrom, dupTo, keep, search, relay);
    plan.parentDeathSignal = mParentDeathSignal;
    plan.setUmask = mSetUmask;
    plan.umask = mUmask;
    plan.newProcessGroup = mNewProcessGroup;
    plan.workingDirectory = mWorkingDirectory;
    plan.defaultSignals = mDefaultSignals;
    plan.newSession = mNewSession;
    raw::KernelRlimit64 limits[kResourceCount];
    for (int resource = 0; resource < kResourceCount; ++resource) {
        limits[resource].soft = mResourceLimits[resource].soft;
        limits[resource].hard = mResourceLimits[resource].hard;
    }
    plan.resourceLimits = limits;
    plan.resourceLimitsSet = mResourceLimitsSet;

    // Every descriptor the watchers need is made before the clone, so that
    // -1 always means that no program ran.
    ChildWatchers watchers;
    if (!makeChildWatchers(&watchers, ListedFds{dupFrom, dupTo})) {
        return -1;
    }

    int pidFdFromClone = -1;
    const pid_t childPid = launchChild(plan, stack.top(), &pidFdFromClone);
    if (childPid == -1) {
        // A fixed message: it names fork() although the launch calls clone().
        WK_ERROR("fork() failed; errno=%d", errno);
        return -1;
    }
    // Before the Reaper starts, so that the id is still the child's.
    UniqueFd childPidFd(launch::childPidFd(childPid, pidFdFromClone));
    mLaunchFailure = relay.failure();
    relay.logChildMessages(keep, mLaunchFailureLogged);
    WK_INFO("childPid=%d created", childPid);
    mChildPid = childPid;
    if (startChildWatchers(childPid, &watchers)) {
        if (childPidFd.valid()) {
            WK_VERBOSE("childPidFd=%d", childPidFd.get());
        }
        mChildPidFd = childPidFd.release();
        return mUserFromReaperFd;
    }
    killAndReap(childPid);
    return -1;
}

int Wardkeeper::createChild(const char* file, const char* argv0, const char* params,
                            const int* dupFrom, const int* dupTo) {
    if (argv0 == nullptr) {
        WK_ERROR("Invalid attempt to run a child without argument 0 (argv0 is NULL)");
        return -1;
    }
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
