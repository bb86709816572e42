// Definitions in the executable come first in the dynamic linker's lookup
// order, before libc and before a sanitizer runtime, so libwardkeep.so binds
// to these. Each resolves the next definition (the sanitizer's or libc's) once,
// at load, so that a forked child never calls dlsym.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "Faults.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>

namespace wktest {
namespace {

constexpr const char* kFaultNames[] = {
    "pipe2",
    "dup",
    "fcntl",
    "dup2",
    "fork",
    "read",
    "write",
    "waitpid",
    "poll",
    "select",
    "nanosleep",
    "pthread_attr_init",
    "pthread_create",
    "timer_create",
    "timer_settime",
    "timer_delete",
    "strdup",
    "malloc",
    "new",
    "sigaction",
    "open",
    "close_range",
    "kill",
    "prctl",
    "execvp",
    "execve",
    "pipe",
    "dup3",
    "pidfd_open",
    "pidfd_send_signal",
    "close",
    "clone",
};
constexpr int kFaultCount = static_cast<int>(sizeof(kFaultNames) / sizeof(kFaultNames[0]));

constexpr bool sameName(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Compile-time, so that an interposer needs no function-local static (whose
// guard a sanitizer intercepts before it has set itself up).
constexpr int faultIndex(const char* name) {
    for (int i = 0; i < kFaultCount; ++i) {
        if (sameName(kFaultNames[i], name)) {
            return i;
        }
    }
    return -1;
}

struct Fault {
    std::atomic<int> calls{0};
    std::atomic<int> failFrom{0};  // 1-based call number of the first failure; 0 = disarmed
    std::atomic<int> failUntil{0};
    std::atomic<int> err{0};
};

Fault gFaults[kFaultCount];

Fault* findFault(const char* name) {
    const int index = faultIndex(name);
    if (index < 0) {
        abort();
    }
    return &gFaults[index];
}

// Returns the errno to fail with, or 0 to call through.
int shouldFail(Fault& fault) {
    const int call = fault.calls.fetch_add(1) + 1;
    const int from = fault.failFrom.load();
    if (from != 0 && call >= from && call < fault.failUntil.load()) {
        return fault.err.load();
    }
    return 0;
}

// Lock-free, so that a forked child that closes descriptors cannot block.
constexpr int kCloseLogCapacity = 65536;
std::atomic<bool> gCloseLogOn{false};
std::atomic<int> gCloseLogSize{0};
int gCloseLog[kCloseLogCapacity];

std::atomic<long> gNanosleepSeconds{0};
std::atomic<long> gNanosleepNanoseconds{0};

// A pidfd whose process's end a parent-death request waits for; -1 = none.
std::atomic<int> gHoldPdeathsigPidfd{-1};
std::atomic<bool> gCloneDropsPidfdFlag{false};
std::atomic<int> gHoldReadyFd{-1};

std::atomic<bool> gFakeTimeOn{false};
time_t gFakeSeconds;
struct timeval gFakeTimeOfDay;

template <typename Fn>
Fn next(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        abort();
    }
    return reinterpret_cast<Fn>(symbol);
}

#define WKT_REAL(fn) real_##fn
#define WKT_DECLARE_REAL(fn) decltype(&::fn) real_##fn
WKT_DECLARE_REAL(pipe);
WKT_DECLARE_REAL(pipe2);
WKT_DECLARE_REAL(dup);
WKT_DECLARE_REAL(dup2);
WKT_DECLARE_REAL(dup3);
WKT_DECLARE_REAL(fork);
WKT_DECLARE_REAL(read);
WKT_DECLARE_REAL(write);
WKT_DECLARE_REAL(waitpid);
WKT_DECLARE_REAL(poll);
WKT_DECLARE_REAL(select);
WKT_DECLARE_REAL(nanosleep);
WKT_DECLARE_REAL(pthread_attr_init);
WKT_DECLARE_REAL(pthread_create);
WKT_DECLARE_REAL(timer_create);
WKT_DECLARE_REAL(timer_settime);
WKT_DECLARE_REAL(timer_delete);
WKT_DECLARE_REAL(strdup);
WKT_DECLARE_REAL(sigaction);
WKT_DECLARE_REAL(close);
WKT_DECLARE_REAL(kill);
WKT_DECLARE_REAL(execvp);
WKT_DECLARE_REAL(execve);
WKT_DECLARE_REAL(time);
WKT_DECLARE_REAL(gettimeofday);
int (*real_fcntl)(int, int, ...);
int (*real_open)(const char*, int, ...);
int (*real_prctl)(int, ...);
int (*real_close_range)(unsigned, unsigned, int);
void* (*real_malloc)(size_t);
void* (*real_new_nothrow)(size_t, const std::nothrow_t&);

// dlsym may allocate before real_malloc is known: serve those few requests
// from a static arena. They are never freed.
alignas(16) char gBootArena[16384];
size_t gBootUsed = 0;

__attribute__((constructor(101))) void resolveRealFunctions() {
#define WKT_RESOLVE(fn) real_##fn = next<decltype(real_##fn)>(#fn)
    WKT_RESOLVE(pipe);
    WKT_RESOLVE(pipe2);
    WKT_RESOLVE(dup);
    WKT_RESOLVE(dup2);
    WKT_RESOLVE(dup3);
    WKT_RESOLVE(fork);
    WKT_RESOLVE(read);
    WKT_RESOLVE(write);
    WKT_RESOLVE(waitpid);
    WKT_RESOLVE(poll);
    WKT_RESOLVE(select);
    WKT_RESOLVE(nanosleep);
    WKT_RESOLVE(pthread_attr_init);
    WKT_RESOLVE(pthread_create);
    WKT_RESOLVE(timer_create);
    WKT_RESOLVE(timer_settime);
    WKT_RESOLVE(timer_delete);
    WKT_RESOLVE(strdup);
    WKT_RESOLVE(sigaction);
    WKT_RESOLVE(close);
    WKT_RESOLVE(kill);
    WKT_RESOLVE(execvp);
    WKT_RESOLVE(execve);
    WKT_RESOLVE(time);
    WKT_RESOLVE(gettimeofday);
    WKT_RESOLVE(fcntl);
    WKT_RESOLVE(open);
    WKT_RESOLVE(prctl);
    WKT_RESOLVE(close_range);
    real_new_nothrow = next<decltype(real_new_nothrow)>("_ZnwmRKSt9nothrow_t");
#undef WKT_RESOLVE
}

}  // namespace

void injectFault(const char* function, int err, int nth, int count) {
    Fault* fault = findFault(function);
    fault->err.store(err);
    const int base = fault->calls.load();
    fault->failUntil.store(base + nth + count);
    fault->failFrom.store(base + nth);
}

void clearFaults() {
    for (Fault& fault : gFaults) {
        fault.failFrom.store(0);
        fault.calls.store(0);
    }
}

int callCount(const char* function) {
    return findFault(function)->calls.load();
}

void startCloseLog() {
    gCloseLogSize.store(0);
    gCloseLogOn.store(true);
}

std::vector<int> stopCloseLog() {
    gCloseLogOn.store(false);
    const int size = std::min(gCloseLogSize.load(), kCloseLogCapacity);
    return std::vector<int>(gCloseLog, gCloseLog + size);
}

struct timespec lastNanosleepRequest() {
    struct timespec asked;
    asked.tv_sec = gNanosleepSeconds.load();
    asked.tv_nsec = gNanosleepNanoseconds.load();
    return asked;
}

void holdParentDeathRequestsUntilExitOf(int pidfd, int readyFd) {
    gHoldReadyFd.store(readyFd);
    gHoldPdeathsigPidfd.store(pidfd);
}

void cloneDropsPidfdFlag(bool drop) {
    gCloneDropsPidfdFlag.store(drop);
}

void setFakeTime(const time_t* seconds, const struct timeval* timeOfDay) {
    if (seconds == nullptr) {
        gFakeTimeOn.store(false);
        return;
    }
    gFakeSeconds = *seconds;
    gFakeTimeOfDay = *timeOfDay;
    gFakeTimeOn.store(true);
}

}  // namespace wktest

using wktest::shouldFail;

#define WKT_FAIL_ERRNO(fn, result)                                  \
    do {                                                            \
        constexpr int index_ = wktest::faultIndex(#fn);             \
        static_assert(index_ >= 0, "unknown fault " #fn);           \
        if (const int err_ = shouldFail(wktest::gFaults[index_])) { \
            errno = err_;                                           \
            return result;                                          \
        }                                                           \
    } while (0)

extern "C" {

int pipe(int fds[2]) {
    WKT_FAIL_ERRNO(pipe, -1);
    return wktest::real_pipe(fds);
}
int pipe2(int fds[2], int flags) {
    WKT_FAIL_ERRNO(pipe2, -1);
    return wktest::real_pipe2(fds, flags);
}
int dup(int fd) {
    WKT_FAIL_ERRNO(dup, -1);
    return wktest::real_dup(fd);
}
int dup2(int from, int to) {
    WKT_FAIL_ERRNO(dup2, -1);
    return wktest::real_dup2(from, to);
}
int dup3(int from, int to, int flags) {
    WKT_FAIL_ERRNO(dup3, -1);
    return wktest::real_dup3(from, to, flags);
}
int fcntl(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    void* arg = va_arg(args, void*);
    va_end(args);
    WKT_FAIL_ERRNO(fcntl, -1);
    return wktest::real_fcntl(fd, cmd, arg);
}
int fcntl64(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    void* arg = va_arg(args, void*);
    va_end(args);
    WKT_FAIL_ERRNO(fcntl, -1);
    return wktest::real_fcntl(fd, cmd, arg);
}
int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    WKT_FAIL_ERRNO(open, -1);
    return wktest::real_open(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    WKT_FAIL_ERRNO(open, -1);
    return wktest::real_open(path, flags, mode);
}
pid_t fork() {
    WKT_FAIL_ERRNO(fork, -1);
    return wktest::real_fork();
}
ssize_t read(int fd, void* buf, size_t count) {
    WKT_FAIL_ERRNO(read, -1);
    return wktest::real_read(fd, buf, count);
}
ssize_t write(int fd, const void* buf, size_t count) {
    WKT_FAIL_ERRNO(write, -1);
    return wktest::real_write(fd, buf, count);
}
pid_t waitpid(pid_t pid, int* status, int options) {
    WKT_FAIL_ERRNO(waitpid, -1);
    return wktest::real_waitpid(pid, status, options);
}
int poll(struct pollfd* fds, nfds_t nfds, int timeout) {
    WKT_FAIL_ERRNO(poll, -1);
    return wktest::real_poll(fds, nfds, timeout);
}
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
           struct timeval* timeout) {
    WKT_FAIL_ERRNO(select, -1);
    return wktest::real_select(nfds, readfds, writefds, exceptfds, timeout);
}
int nanosleep(const struct timespec* duration, struct timespec* leftOver) {
    wktest::gNanosleepSeconds.store(duration->tv_sec);
    wktest::gNanosleepNanoseconds.store(duration->tv_nsec);
    constexpr int index = wktest::faultIndex("nanosleep");
    if (const int err = shouldFail(wktest::gFaults[index])) {
        // As the kernel reports an interruption before any time has passed.
        if (err == EINTR && leftOver != nullptr) {
            *leftOver = *duration;
        }
        errno = err;
        return -1;
    }
    return wktest::real_nanosleep(duration, leftOver);
}
int sigaction(int sig, const struct sigaction* action, struct sigaction* old) {
    WKT_FAIL_ERRNO(sigaction, -1);
    return wktest::real_sigaction(sig, action, old);
}
int kill(pid_t pid, int sig) {
    WKT_FAIL_ERRNO(kill, -1);
    return wktest::real_kill(pid, sig);
}
int prctl(int option, ...) {
    va_list args;
    va_start(args, option);
    unsigned long a2 = va_arg(args, unsigned long);
    unsigned long a3 = va_arg(args, unsigned long);
    unsigned long a4 = va_arg(args, unsigned long);
    unsigned long a5 = va_arg(args, unsigned long);
    va_end(args);
    if (option == PR_SET_PDEATHSIG) {
        const int holdFd = wktest::gHoldPdeathsigPidfd.load();
        struct pollfd ended = {holdFd, POLLIN, 0};
        while (holdFd >= 0 && wktest::real_poll(&ended, 1, -1) == -1 && errno == EINTR) {
        }
    }
    WKT_FAIL_ERRNO(prctl, -1);
    return wktest::real_prctl(option, a2, a3, a4, a5);
}
int close_range(unsigned first, unsigned last, int flags) {
    WKT_FAIL_ERRNO(close_range, -1);
    return wktest::real_close_range(first, last, flags);
}
int execvp(const char* file, char* const argv[]) {
    WKT_FAIL_ERRNO(execvp, -1);
    return wktest::real_execvp(file, argv);
}
int execve(const char* path, char* const argv[], char* const envp[]) {
    WKT_FAIL_ERRNO(execve, -1);
    return wktest::real_execve(path, argv, envp);
}
int pthread_attr_init(pthread_attr_t* attr) {
    if (const int err = shouldFail(wktest::gFaults[wktest::faultIndex("pthread_attr_init")])) {
        return err;
    }
    return wktest::real_pthread_attr_init(attr);
}
int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* arg) {
    if (const int err = shouldFail(wktest::gFaults[wktest::faultIndex("pthread_create")])) {
        return err;
    }
    return wktest::real_pthread_create(thread, attr, start, arg);
}
int timer_create(clockid_t clock, struct sigevent* event, timer_t* timer) {
    WKT_FAIL_ERRNO(timer_create, -1);
    return wktest::real_timer_create(clock, event, timer);
}
int timer_settime(timer_t timer, int flags, const struct itimerspec* value,
                  struct itimerspec* old) {
    WKT_FAIL_ERRNO(timer_settime, -1);
    return wktest::real_timer_settime(timer, flags, value, old);
}
int timer_delete(timer_t timer) {
    WKT_FAIL_ERRNO(timer_delete, -1);
    return wktest::real_timer_delete(timer);
}
char* strdup(const char* text) {
    WKT_FAIL_ERRNO(strdup, nullptr);
    return wktest::real_strdup(text);
}
void* malloc(size_t size) {
    static bool resolving = false;
    if (wktest::real_malloc == nullptr && !resolving) {
        resolving = true;
        wktest::real_malloc = wktest::next<decltype(wktest::real_malloc)>("malloc");
        resolving = false;
    }
    if (wktest::real_malloc == nullptr) {
        size_t start = (wktest::gBootUsed + 15) & ~static_cast<size_t>(15);
        if (start + size > sizeof(wktest::gBootArena)) {
            abort();
        }
        wktest::gBootUsed = start + size;
        return wktest::gBootArena + start;
    }
    WKT_FAIL_ERRNO(malloc, nullptr);
    return wktest::real_malloc(size);
}
int close(int fd) {
    if (wktest::gCloseLogOn.load()) {
        const int slot = wktest::gCloseLogSize.fetch_add(1);
        if (slot < wktest::kCloseLogCapacity) {
            wktest::gCloseLog[slot] = fd;
        }
    }
    // A failing close still releases the descriptor, as on Linux.
    const int result = wktest::real_close(fd);
    WKT_FAIL_ERRNO(close, -1);
    return result;
}
time_t time(time_t* out) {
    if (wktest::gFakeTimeOn.load()) {
        if (out != nullptr) {
            *out = wktest::gFakeSeconds;
        }
        return wktest::gFakeSeconds;
    }
    return wktest::real_time(out);
}
int gettimeofday(struct timeval* tv, void* tz) {
    if (wktest::gFakeTimeOn.load()) {
        *tv = wktest::gFakeTimeOfDay;
        return 0;
    }
    return wktest::real_gettimeofday(tv, tz);
}

}  // extern "C"

void* operator new(size_t size, const std::nothrow_t& tag) noexcept {
    WKT_FAIL_ERRNO(new, nullptr);
    return wktest::real_new_nothrow(size, tag);
}

// LeakSanitizer leaves alone what the dynamic linker allocates by looking at
// who called malloc; through the interposer above that caller is this file, so
// the loader's lasting allocations (the dlopen of the unwinder on a thread's
// first pthread_exit) would be reported as leaks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dl_map_object_deps\n";
}

// Test children are this binary too, and tests compare their standard error:
// the summary of suppressions used must not end up in it.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}

// Raw system calls, for the calls the library makes through syscall() (where
// the C library lacks a wrapper): a call is failed through the fault of the
// wrapper's name.
namespace wktest {
namespace {

long (*real_syscall)(long, ...);

__attribute__((constructor(101))) void resolveRealSyscall() {
    real_syscall = next<decltype(real_syscall)>("syscall");
}

constexpr int syscallFaultIndex(long number) {
    switch (number) {
        case __NR_close_range:
            return faultIndex("close_range");
        case __NR_pidfd_open:
            return faultIndex("pidfd_open");
        case __NR_pidfd_send_signal:
            return faultIndex("pidfd_send_signal");
        default:
            return -1;
    }
}

}  // namespace
}  // namespace wktest

extern "C" long syscall(long number, ...) noexcept {
    // Six arguments, as many as any system call takes; extra ones are ignored.
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& arg : a) {
        arg = va_arg(args, long);
    }
    va_end(args);
    const int index = wktest::syscallFaultIndex(number);
    if (index >= 0) {
        if (const int err = shouldFail(wktest::gFaults[index])) {
            errno = err;
            return -1;
        }
    }
    return wktest::real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

#ifdef WARDKEEP_TEST_SIGEV_THREAD_SHIM
// Under ThreadSanitizer the timer calls go on to stand-ins whose notification
// threads the sanitizer knows (SigevThreadShim.h).
#include "SigevThreadShim.h"

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

namespace wktest {
namespace {

__attribute__((constructor(102))) void useSigevThreadShim() {
    real_timer_create = shimTimerCreate;
    real_timer_settime = shimTimerSettime;
    real_timer_delete = shimTimerDelete;
}

}  // namespace
}  // namespace wktest
#endif

// clone(): the launch's seam, as fork() was. A child that shares the
// caller's memory (the library's launch, whose own calls are raw system
// calls) can also be held before its code runs, through a start function of
// this file: it runs on the child's stack, with the caller held, so it uses
// the real functions only.
namespace wktest {
namespace {

int (*real_clone)(int (*)(void*), void*, int, void*, ...);

// The C library's own, past ThreadSanitizer's, which treats every clone as a
// fork and resets its state in the child, here the caller's memory. (Looked
// up by a dlopen only then: LeakSanitizer reports what dlopen keeps.)
__attribute__((constructor(101))) void resolveRealClone() {
    real_clone = next<decltype(real_clone)>("clone");
    Dl_info where;
    if (dladdr(reinterpret_cast<void*>(real_clone), &where) == 0 || where.dli_fname == nullptr) {
        return;
    }
    const char* slash = strrchr(where.dli_fname, '/');
    if (strstr(slash != nullptr ? slash + 1 : where.dli_fname, "tsan") == nullptr) {
        return;
    }
    void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    void* own = libc != nullptr ? dlsym(libc, "clone") : nullptr;
    if (own != nullptr) {
        real_clone = reinterpret_cast<decltype(real_clone)>(own);
    }
}

struct HeldStart {
    int (*start)(void*);
    void* arg;
    int pidfd;
    int readyFd;
};

int startWhenReleased(void* opaque) {
    const HeldStart held = *static_cast<const HeldStart*>(opaque);
    if (held.readyFd >= 0) {
        ssize_t ignored = real_write(held.readyFd, "h", 1);
        (void)ignored;
    }
    struct pollfd ended = {held.pidfd, POLLIN, 0};
    while (real_poll(&ended, 1, -1) == -1 && errno == EINTR) {
    }
    return held.start(held.arg);
}

}  // namespace
}  // namespace wktest

extern "C" int clone(int (*start)(void*), void* stack, int flags, void* arg, ...) noexcept {
    va_list args;
    va_start(args, arg);
    void* parentTid = va_arg(args, void*);
    void* tls = va_arg(args, void*);
    void* childTid = va_arg(args, void*);
    va_end(args);
    WKT_FAIL_ERRNO(clone, -1);
    if (wktest::gCloneDropsPidfdFlag.load()) {
        flags &= ~CLONE_PIDFD;
    }
    const int holdFd = wktest::gHoldPdeathsigPidfd.load();
    if (holdFd >= 0 && (flags & CLONE_VM) != 0) {
        wktest::HeldStart held = {start, arg, holdFd, wktest::gHoldReadyFd.load()};
        return wktest::real_clone(wktest::startWhenReleased, stack, flags, &held, parentTid, tls,
                                  childTid);
    }
    return wktest::real_clone(start, stack, flags, arg, parentTid, tls, childTid);
}
