// System calls made directly, for the launched child: no C library wrapper,
// so no errno (the calling thread's TLS is shared with the child), no fdsan
// (bionic's close() records ownership in memory the child shares), no
// cancellation points and no function call at all. Every function is forced
// inline; each returns what the kernel returned, a negative errno on failure.
#ifndef WARDKEEP_SRC_SUPERVISOR_RAWSYSCALLS_H
#define WARDKEEP_SRC_SUPERVISOR_RAWSYSCALLS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <sys/types.h>

#if !defined(__x86_64__) && !defined(__aarch64__) && !defined(__arm__) && !defined(__i386__)
#error "libwardkeep's launch needs raw system calls for this architecture (RawSyscalls.h)"
#endif

#ifndef __NR_close_range
#define __NR_close_range 436
#endif

#define WK_RAW_INLINE inline __attribute__((always_inline))

namespace NsWardkeeper {
namespace raw {

#if defined(__x86_64__)

WK_RAW_INLINE long call(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
    long result;
    register long r10 __asm__("r10") = d;
    register long r8 __asm__("r8") = e;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(nr), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                     : "rcx", "r11", "memory");
    return result;
}

#elif defined(__aarch64__)

WK_RAW_INLINE long call(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
    register long x8 __asm__("x8") = nr;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    register long x3 __asm__("x3") = d;
    register long x4 __asm__("x4") = e;
    __asm__ volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4) : "memory");
    return x0;
}

#elif defined(__arm__)

// EABI: the number in r7. Thumb code keeps its frame pointer in r7, which may
// not be named in a constraint there, so r7 is swapped in around the svc.
WK_RAW_INLINE long call(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
    register long r0 __asm__("r0") = a;
    register long r1 __asm__("r1") = b;
    register long r2 __asm__("r2") = c;
    register long r3 __asm__("r3") = d;
    register long r4 __asm__("r4") = e;
#if defined(__thumb__)
    long saved;
    __asm__ volatile("mov %[saved], r7\n\tmov r7, %[nr]\n\tsvc #0\n\tmov r7, %[saved]"
                     : "+r"(r0), [saved] "=&r"(saved)
                     : [nr] "r"(nr), "r"(r1), "r"(r2), "r"(r3), "r"(r4)
                     : "memory");
#else
    register long r7 __asm__("r7") = nr;
    __asm__ volatile("svc #0" : "+r"(r0) : "r"(r7), "r"(r1), "r"(r2), "r"(r3), "r"(r4) : "memory");
#endif
    return r0;
}

#elif defined(__i386__)

// int $0x80 rather than the vDSO's entry, which is reached by a call. ebx
// may be the PIC register, so it is swapped in around the trap.
WK_RAW_INLINE long call(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
    long result;
    __asm__ volatile("xchg %%ebx, %[a]\n\tint $0x80\n\txchg %%ebx, %[a]"
                     : "=a"(result), [a] "+r"(a)
                     : "0"(nr), "c"(b), "d"(c), "S"(d), "D"(e)
                     : "memory");
    return result;
}

#endif

// The kernel's signal set for the rt_ calls: 64 signals on every architecture
// above. As one 64-bit integer it is the kernel's array of longs only on a
// little-endian machine (low word first on 32-bit).
constexpr long kSigsetBytes = 8;
using Sigset = uint64_t;
static_assert(sizeof(Sigset) == kSigsetBytes, "the kernel's sigset_t has 64 bits");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "Sigset's words in the kernel's order");

// The kernel's struct sigaction as rt_sigaction reads and writes it (every
// architecture above has sa_restorer). Its mask is the kernel's sigset_t, an
// array of longs: 4-byte aligned on 32-bit architectures, where a uint64_t
// would be moved to the next 8-byte boundary on arm. Only the handler is
// read, and only SIG_DFL with no flags is written.
struct KernelSigaction {
    unsigned long handler;
    unsigned long flags;
    unsigned long restorer;
    unsigned long mask[kSigsetBytes / sizeof(unsigned long)];
};

// SIG_DFL, no flags, no mask.
WK_RAW_INLINE void clearSigaction(KernelSigaction& action) {
    action.handler = 0;
    action.flags = 0;
    action.restorer = 0;
    for (unsigned long& word : action.mask) {
        word = 0;
    }
}

// The kernel's layouts, architecture by architecture.
#if defined(__x86_64__) || defined(__aarch64__)
static_assert(sizeof(KernelSigaction) == 32 && offsetof(KernelSigaction, handler) == 0 &&
                  offsetof(KernelSigaction, flags) == 8 &&
                  offsetof(KernelSigaction, restorer) == 16 &&
                  offsetof(KernelSigaction, mask) == 24,
              "struct sigaction of x86-64 and arm64");
#elif defined(__arm__) || defined(__i386__)
static_assert(sizeof(KernelSigaction) == 20 && offsetof(KernelSigaction, handler) == 0 &&
                  offsetof(KernelSigaction, flags) == 4 &&
                  offsetof(KernelSigaction, restorer) == 8 && offsetof(KernelSigaction, mask) == 12,
              "struct sigaction of arm and x86");
#endif

// The kernel's numbers of the calls below, architecture by architecture: a
// seccomp filter (Android's app filter among them) allows or kills by number.
#if defined(__x86_64__)
static_assert(__NR_read == 0 && __NR_close == 3 && __NR_dup3 == 292 && __NR_fcntl == 72 &&
                  __NR_close_range == 436 && __NR_unshare == 272 && __NR_openat == 257 &&
                  __NR_getdents64 == 217 && __NR_chdir == 80 && __NR_umask == 95 &&
                  __NR_prctl == 157 && __NR_setpgid == 109 && __NR_getpid == 39 &&
                  __NR_getppid == 110 && __NR_kill == 62 && __NR_rt_sigprocmask == 14 &&
                  __NR_rt_sigaction == 13 && __NR_execve == 59 && __NR_exit_group == 231 &&
                  __NR_setsid == 112 && __NR_prlimit64 == 302,
              "system call numbers of x86-64");
#elif defined(__aarch64__)
static_assert(__NR_read == 63 && __NR_close == 57 && __NR_dup3 == 24 && __NR_fcntl == 25 &&
                  __NR_close_range == 436 && __NR_unshare == 97 && __NR_openat == 56 &&
                  __NR_getdents64 == 61 && __NR_chdir == 49 && __NR_umask == 166 &&
                  __NR_prctl == 167 && __NR_setpgid == 154 && __NR_getpid == 172 &&
                  __NR_getppid == 173 && __NR_kill == 129 && __NR_rt_sigprocmask == 135 &&
                  __NR_rt_sigaction == 134 && __NR_execve == 221 && __NR_exit_group == 94 &&
                  __NR_setsid == 157 && __NR_prlimit64 == 261,
              "system call numbers of arm64");
#elif defined(__arm__)
static_assert(__NR_read == 3 && __NR_close == 6 && __NR_dup3 == 358 && __NR_fcntl64 == 221 &&
                  __NR_close_range == 436 && __NR_unshare == 337 && __NR_openat == 322 &&
                  __NR_getdents64 == 217 && __NR_chdir == 12 && __NR_umask == 60 &&
                  __NR_prctl == 172 && __NR_setpgid == 57 && __NR_getpid == 20 &&
                  __NR_getppid == 64 && __NR_kill == 37 && __NR_rt_sigprocmask == 175 &&
                  __NR_rt_sigaction == 174 && __NR_execve == 11 && __NR_exit_group == 248 &&
                  __NR_setsid == 66 && __NR_prlimit64 == 369,
              "system call numbers of arm (EABI)");
#elif defined(__i386__)
static_assert(__NR_read == 3 && __NR_close == 6 && __NR_dup3 == 330 && __NR_fcntl64 == 221 &&
                  __NR_close_range == 436 && __NR_unshare == 310 && __NR_openat == 295 &&
                  __NR_getdents64 == 220 && __NR_chdir == 12 && __NR_umask == 60 &&
                  __NR_prctl == 172 && __NR_setpgid == 57 && __NR_getpid == 20 &&
                  __NR_getppid == 64 && __NR_kill == 37 && __NR_rt_sigprocmask == 175 &&
                  __NR_rt_sigaction == 174 && __NR_execve == 11 && __NR_exit_group == 252 &&
                  __NR_setsid == 66 && __NR_prlimit64 == 340,
              "system call numbers of x86");
#endif

WK_RAW_INLINE long read(int fd, void* data, unsigned long size) {
    return call(__NR_read, fd, reinterpret_cast<long>(data), static_cast<long>(size));
}
WK_RAW_INLINE long close(int fd) {
    return call(__NR_close, fd);
}
WK_RAW_INLINE long dup3(int from, int to, int flags) {
    return call(__NR_dup3, from, to, flags);
}
// 32-bit ABIs: fcntl64, as their C library calls it. Android's app filter lets
// the plain fcntl through there only as a legacy entry, its system filter not
// at all.
WK_RAW_INLINE long fcntl(int fd, int command, long arg) {
#if defined(__LP64__)
    return call(__NR_fcntl, fd, command, arg);
#else
    return call(__NR_fcntl64, fd, command, arg);
#endif
}
WK_RAW_INLINE long closeRange(unsigned int first, unsigned int last, unsigned int flags) {
    return call(__NR_close_range, static_cast<long>(first), static_cast<long>(last),
                static_cast<long>(flags));
}
WK_RAW_INLINE long unshare(int flags) {
    return call(__NR_unshare, flags);
}
WK_RAW_INLINE long openat(int dirFd, const char* path, int flags) {
    return call(__NR_openat, dirFd, reinterpret_cast<long>(path), flags);
}
WK_RAW_INLINE long getdents64(int fd, void* buffer, unsigned long size) {
    return call(__NR_getdents64, fd, reinterpret_cast<long>(buffer), static_cast<long>(size));
}
WK_RAW_INLINE long chdir(const char* path) {
    return call(__NR_chdir, reinterpret_cast<long>(path));
}
WK_RAW_INLINE long umask(unsigned int mask) {
    return call(__NR_umask, static_cast<long>(mask));
}
WK_RAW_INLINE long prctl(int option, unsigned long arg) {
    return call(__NR_prctl, option, static_cast<long>(arg));
}
WK_RAW_INLINE long setpgid(long pid, long group) {
    return call(__NR_setpgid, pid, group);
}
WK_RAW_INLINE long setsid() {
    return call(__NR_setsid);
}
WK_RAW_INLINE long getpid() {
    return call(__NR_getpid);
}
WK_RAW_INLINE long getppid() {
    return call(__NR_getppid);
}
WK_RAW_INLINE long kill(long pid, int signal) {
    return call(__NR_kill, pid, signal);
}
WK_RAW_INLINE long sigprocmask(int how, const Sigset* set, Sigset* old) {
    return call(__NR_rt_sigprocmask, how, reinterpret_cast<long>(set), reinterpret_cast<long>(old),
                kSigsetBytes);
}
WK_RAW_INLINE long sigaction(int signal, const KernelSigaction* action, KernelSigaction* old) {
    return call(__NR_rt_sigaction, signal, reinterpret_cast<long>(action),
                reinterpret_cast<long>(old), kSigsetBytes);
}
// The kernel's struct rlimit64: 64-bit values on every architecture, where
// rlim_t has 32 bits on arm and x86 (RLIM_INFINITY there is 2^32 - 1, the
// kernel's infinity 2^64 - 1).
struct KernelRlimit64 {
    uint64_t soft;
    uint64_t hard;
};
static_assert(sizeof(KernelRlimit64) == 16 && offsetof(KernelRlimit64, hard) == 8,
              "struct rlimit64, the same on every architecture");

// Only sets: the old limits are not asked for.
WK_RAW_INLINE long prlimit64(long pid, int resource, const KernelRlimit64* limit) {
    return call(__NR_prlimit64, pid, resource, reinterpret_cast<long>(limit), 0);
}
WK_RAW_INLINE long execve(const char* path, char* const* argv, char* const* envp) {
    return call(__NR_execve, reinterpret_cast<long>(path), reinterpret_cast<long>(argv),
                reinterpret_cast<long>(envp));
}
[[noreturn]] WK_RAW_INLINE void exitGroup(int status) {
    for (;;) {
        call(__NR_exit_group, status);
    }
}

}  // namespace raw
}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_SUPERVISOR_RAWSYSCALLS_H
