#include "launch/ChildPidFd.h"

#include <errno.h>
#include <sched.h>

#include "util/Log.h"
#include "util/Syscalls.h"

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

namespace NsWardkeeper {
namespace launch {

int pidFdCloneFlag() {
#ifdef __ANDROID__
    // bionic's clone() passes the parent-tid argument on only with
    // CLONE_PARENT_SETTID and the like (which the kernel refuses together
    // with CLONE_PIDFD): the kernel would write the pidfd to a null address
    // and fail the launch with EFAULT.
    return 0;
#else
    return CLONE_PIDFD;
#endif
}

int childPidFd(pid_t childPid, int fromClone) {
    if (fromClone >= 0) {
        return fromClone;
    }
    if (!sys::mayTryPidfd()) {
        return -1;
    }
    const int fd = sys::pidfdOpen(childPid, 0);
    if (fd >= 0) {
        return fd;
    }
    if (errno == ENOSYS) {
        WK_DEBUG("pidfd_open(childPid=%d) failed; errno=%d", childPid, errno);
    } else {
        WK_WARN("pidfd_open(childPid=%d) failed; errno=%d", childPid, errno);
    }
    return -1;
}

}  // namespace launch
}  // namespace NsWardkeeper
