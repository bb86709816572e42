#include <signal.h>
#include <string.h>
#include <sys/resource.h>

#include "Wardkeeper.h"
#include "util/Log.h"
#include "util/LoggedClose.h"

namespace NsWardkeeper {
namespace {

// A reaper writing its record after the caller closed the read end must get
// EPIPE, not end the caller's process. Set only when not ignored already:
// setting SIG_IGN makes the kernel walk every thread of the process for
// pending signals to drop, and each live child has a reaper thread.
void ignoreSigpipe() {
    struct sigaction current;
    if (sigaction(SIGPIPE, nullptr, &current) != 0) {
        WK_FATAL("sigaction() failed; errno=%d", errno);
    }
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction ignore;
    memset(&ignore, 0, sizeof(ignore));
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, nullptr) != 0) {
        WK_FATAL("sigaction() failed; errno=%d", errno);
    }
}

}  // namespace

Wardkeeper::Wardkeeper(const char* logTag, LOG_PRI_T minLogPri) {
    Utils::mMinLogPri.store(minLogPri, std::memory_order_relaxed);
    Utils::mLogTag.store(logTag, std::memory_order_relaxed);
    init();
}

Wardkeeper::Wardkeeper(const char* logTag) {
    Utils::mLogTag.store(logTag, std::memory_order_relaxed);
    init();
}

Wardkeeper::Wardkeeper() {
    init();
}

void Wardkeeper::init() {
    mChildPid = -1;
    mKillerFromReaperFd = -1;
    mUserFromReaperFd = -1;
    mKillerToUserFd = -1;
    mSetUmask = false;
    mUmask = 0;
    mParentDeathSignal = SIGKILL;
    mNewProcessGroup = false;
    mChildPidFd = -1;
    mEnvironment = nullptr;
    mWorkingDirectory = nullptr;
    mDefaultSignals = 0;
    mLaunchFailureLogged = true;
    mLaunchFailure = {LAUNCH_STEP_NONE, 0};
    mNewSession = false;
    for (ResourceLimit& limit : mResourceLimits) {
        limit.soft = 0;
        limit.hard = 0;
    }
    mResourceLimitsSet = 0;

    ignoreSigpipe();
}

Wardkeeper::~Wardkeeper() {
    const struct {
        const char* name;
        int* fd;
    } held[] = {{"mKillerFromReaperFd", &mKillerFromReaperFd},
                {"mUserFromReaperFd", &mUserFromReaperFd},
                {"mKillerToUserFd", &mKillerToUserFd},
                {"mChildPidFd", &mChildPidFd}};
    for (const auto& descriptor : held) {
        if (*descriptor.fd != -1) {
            *descriptor.fd = closeLogged(descriptor.name, *descriptor.fd);
        }
    }
}

void Wardkeeper::setUmask(mode_t mask) {
    mSetUmask = true;
    mUmask = mask;
}

void Wardkeeper::setParentDeathSignal(int signal) {
    mParentDeathSignal = signal;
}

void Wardkeeper::setNewProcessGroup(bool newGroup) {
    mNewProcessGroup = newGroup;
}

void Wardkeeper::setNewSession(bool newSession) {
    mNewSession = newSession;
}

namespace {

static_assert(RLIMIT_RTTIME == 15, "the resources a Wardkeeper holds limits for");

// The kernel's 64-bit value: where rlim_t has 32 bits, its RLIM_INFINITY is
// 2^32 - 1, which prlimit64 would take for a finite limit.
uint64_t kernelLimit(rlim_t value) {
    return value == RLIM_INFINITY ? ~static_cast<uint64_t>(0) : static_cast<uint64_t>(value);
}

}  // namespace

bool Wardkeeper::setResourceLimit(int resource, rlim_t softLimit, rlim_t hardLimit) {
    if (resource < 0 || resource >= kResourceCount) {
        WK_ERROR("Invalid attempt to limit an unknown resource (resource=%d)", resource);
        return false;
    }
    mResourceLimits[resource].soft = kernelLimit(softLimit);
    mResourceLimits[resource].hard = kernelLimit(hardLimit);
    mResourceLimitsSet |= static_cast<uint32_t>(1) << resource;
    return true;
}

pid_t Wardkeeper::getChildPid() const {
    // A child whose watchers could not be set up was killed at once and never
    // reported; only a launch that returned a descriptor counts.
    return mUserFromReaperFd != -1 ? mChildPid : -1;
}

LAUNCH_FAILURE_T Wardkeeper::getLaunchFailure() const {
    return mLaunchFailure;
}

void Wardkeeper::setLaunchFailureLogged(bool logged) {
    mLaunchFailureLogged = logged;
}

void Wardkeeper::setEnvironment(char* const envp[]) {
    mEnvironment = envp;
}

void Wardkeeper::setWorkingDirectory(const char* path) {
    mWorkingDirectory = path;
}

void Wardkeeper::setDefaultSignals(const sigset_t* signals) {
    mDefaultSignals = 0;
    if (signals == nullptr) {
        return;
    }
    // In the kernel's layout, for the child's raw calls. A 32-bit bionic
    // sigset_t holds only 1 to 32; sigismember refuses the rest.
    for (int signal = 1; signal <= 64; ++signal) {
        if (sigismember(signals, signal) == 1) {
            mDefaultSignals |= static_cast<uint64_t>(1) << (signal - 1);
        }
    }
}

}  // namespace NsWardkeeper
