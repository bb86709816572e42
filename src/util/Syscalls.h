// Kernel interfaces that the C library may not wrap at the oldest supported
// level (bionic at API 21, older glibc), called directly, and the rule for
// whether they may be tried at all.
//
// On Android, app processes run under a seccomp filter that kills the process
// with SIGSYS for a system call their bionic does not expose, instead of
// returning ENOSYS: never probe there, decide by the device's API level.
// Elsewhere, try and fall back on ENOSYS.
#ifndef WARDKEEP_SRC_UTIL_SYSCALLS_H
#define WARDKEEP_SRC_UTIL_SYSCALLS_H

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifdef __ANDROID__
#include <android/api-level.h>
#endif

#ifndef __NR_pidfd_open
#define __NR_pidfd_open 434
#endif
#ifndef __NR_pidfd_send_signal
#define __NR_pidfd_send_signal 424
#endif

namespace NsWardkeeper {
namespace sys {

// First API levels whose app seccomp filter allows these calls.
constexpr int kAndroidApiPidfd = 31;
constexpr int kAndroidApiCloseRange = 34;

// On Android, whether the device's level is at least `androidApi`; true
// elsewhere.
inline bool deviceAllows(int androidApi) {
#ifdef __ANDROID__
    return android_get_device_api_level() >= androidApi;
#else
    static_cast<void>(androidApi);
    return true;
#endif
}

inline bool mayTryPidfd() {
    return deviceAllows(kAndroidApiPidfd);
}

inline bool mayTryCloseRange() {
    return deviceAllows(kAndroidApiCloseRange);
}

// Raw calls: -1 with errno on failure, as the kernel reports it.
inline int pidfdOpen(pid_t pid, unsigned int flags) {
    return static_cast<int>(::syscall(__NR_pidfd_open, pid, flags));
}

inline int pidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(__NR_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace sys
}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_UTIL_SYSCALLS_H
