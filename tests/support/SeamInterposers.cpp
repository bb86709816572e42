// The C library functions that the library calls, stood in for by the test
// binary: each counts its call, fails it when its fault is armed, and
// otherwise forwards to the next definition. The clock's are in SeamClock.cpp,
// clone() in SeamClone.cpp.
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>

#include <algorithm>
#include <vector>

#include "Faults.h"
#include "SeamTable.h"

namespace wktest {
namespace {

// Lock-free, so that a child that closes descriptors cannot block.
constexpr int kCloseLogCapacity = 65536;
std::atomic<bool> gCloseLogOn{false};
std::atomic<int> gCloseLogSize{0};
int gCloseLog[kCloseLogCapacity];

std::atomic<long> gNanosleepSeconds{0};
std::atomic<long> gNanosleepNanoseconds{0};

constexpr long long kNanosPerSecond = 1000000000LL;
std::atomic<long long> gLongestPpollNanos{0};
std::atomic<long long> gHoldNextSignalNanos{0};

// The first pidfd_send_signal() calls since clearFaults(): a slot is read
// only once its writer has marked it done.
constexpr int kPidfdSignalCapacity = 16;
std::atomic<int> gPidfdSignalCount{0};
std::atomic<int> gPidfdSignalFields[kPidfdSignalCapacity][3];
std::atomic<bool> gPidfdSignalDone[kPidfdSignalCapacity];

void recordPidfdSignal(long pidFd, long signal, long result, int error) {
    const int slot = gPidfdSignalCount.fetch_add(1);
    if (slot >= kPidfdSignalCapacity) {
        return;
    }
    gPidfdSignalFields[slot][0].store(static_cast<int>(pidFd));
    gPidfdSignalFields[slot][1].store(static_cast<int>(signal));
    gPidfdSignalFields[slot][2].store(result == 0 ? 0 : error);
    gPidfdSignalDone[slot].store(true);
}

std::atomic<pid_t> gHoldAfterReapOf{0};
std::atomic<bool> gReapHeld{false};
std::atomic<bool> gReapReleased{false};

// What holdAfterReapOf() asked, once `reaped` is its pid.
void holdIfReaped(pid_t reaped) {
    pid_t expected = reaped;
    if (reaped <= 0 || !gHoldAfterReapOf.compare_exchange_strong(expected, 0)) {
        return;
    }
    gReapHeld.store(true);
    const struct timespec look = {0, 1000000};
    while (!gReapReleased.load()) {
        clock_nanosleep(CLOCK_MONOTONIC, 0, &look, nullptr);
    }
}

// Sleeps for what holdNextSignal() asked, once.
void holdSignalIfAsked() {
    const long long nanos = gHoldNextSignalNanos.exchange(0);
    if (nanos <= 0) {
        return;
    }
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    const long long end =
        static_cast<long long>(until.tv_sec) * kNanosPerSecond + until.tv_nsec + nanos;
    until.tv_sec = static_cast<time_t>(end / kNanosPerSecond);
    until.tv_nsec = static_cast<long>(end % kNanosPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void recordPpollWait(const struct timespec* timeout) {
    if (timeout == nullptr) {
        return;
    }
    // Capped at about 31 years, so that the product stays in range.
    const long long seconds = std::min<long long>(timeout->tv_sec, kNanosPerSecond);
    const long long nanos = seconds * kNanosPerSecond + timeout->tv_nsec;
    long long longest = gLongestPpollNanos.load();
    while (nanos > longest && !gLongestPpollNanos.compare_exchange_weak(longest, nanos)) {
    }
}

// dlsym may allocate before next_malloc is known: serve those few requests
// from a static arena. They are never freed.
alignas(16) char gBootArena[16384];
size_t gBootUsed = 0;

long (*next_syscall)(long, ...);

__attribute__((constructor(101))) void resolveNextSyscall() {
    next_syscall = reinterpret_cast<decltype(next_syscall)>(nextDefinition("syscall"));
}

// The raw system calls that the library makes through syscall() (where the C
// library lacks a wrapper) fail through the fault of the call's name.
constexpr FaultId syscallFault(long number) {
    switch (number) {
        case __NR_pidfd_open:
            return FaultId::pidfd_open;
        case __NR_pidfd_send_signal:
            return FaultId::pidfd_send_signal;
        default:
            return FaultId::kCount;
    }
}

// Every fcntl command takes at most one argument, an int or a pointer.
int forwardFcntl(int fd, int cmd, va_list args) {
    void* arg = va_arg(args, void*);
    WKT_FAIL_ERRNO(fcntl, -1);
    return next_fcntl(fd, cmd, arg);
}

}  // namespace

void startCloseLog() {
    gCloseLogSize.store(0);
    gCloseLogOn.store(true);
}

std::vector<int> stopCloseLog() {
    gCloseLogOn.store(false);
    const int size = std::min(gCloseLogSize.load(), kCloseLogCapacity);
    return std::vector<int>(gCloseLog, gCloseLog + size);
}

struct timespec longestPpollWait() {
    const long long nanos = gLongestPpollNanos.load();
    struct timespec longest;
    longest.tv_sec = static_cast<time_t>(nanos / kNanosPerSecond);
    longest.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
    return longest;
}

void holdAfterReapOf(pid_t pid) {
    gReapHeld.store(false);
    gReapReleased.store(false);
    gHoldAfterReapOf.store(pid);
}

bool reapHeld() {
    return gReapHeld.load();
}

void releaseHeldReap() {
    gReapReleased.store(true);
}

void holdNextSignal(struct timespec delay) {
    gHoldNextSignalNanos.store(static_cast<long long>(delay.tv_sec) * kNanosPerSecond +
                               delay.tv_nsec);
}

void clearRecordedWaits() {
    gLongestPpollNanos.store(0);
    gHoldNextSignalNanos.store(0);
    const int recorded = std::min(gPidfdSignalCount.exchange(0), kPidfdSignalCapacity);
    for (int slot = 0; slot < recorded; ++slot) {
        gPidfdSignalDone[slot].store(false);
    }
}

std::vector<PidfdSignal> pidfdSignals() {
    std::vector<PidfdSignal> sent;
    const int recorded = std::min(gPidfdSignalCount.load(), kPidfdSignalCapacity);
    for (int slot = 0; slot < recorded && gPidfdSignalDone[slot].load(); ++slot) {
        sent.push_back({gPidfdSignalFields[slot][0].load(), gPidfdSignalFields[slot][1].load(),
                        gPidfdSignalFields[slot][2].load()});
    }
    return sent;
}

struct timespec lastNanosleepRequest() {
    struct timespec asked;
    asked.tv_sec = static_cast<time_t>(gNanosleepSeconds.load());
    asked.tv_nsec = gNanosleepNanoseconds.load();
    return asked;
}

}  // namespace wktest

extern "C" {

int pipe2(int fds[2], int flags) {
    WKT_FAIL_ERRNO(pipe2, -1);
    return wktest::next_pipe2(fds, flags);
}
int fcntl(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    const int result = wktest::forwardFcntl(fd, cmd, args);
    va_end(args);
    return result;
}
// The name fcntl has where off_t is 64 bits on a 32-bit system.
int fcntl64(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    const int result = wktest::forwardFcntl(fd, cmd, args);
    va_end(args);
    return result;
}
ssize_t read(int fd, void* buf, size_t count) {
    WKT_FAIL_ERRNO(read, -1);
    return wktest::next_read(fd, buf, count);
}
ssize_t write(int fd, const void* buf, size_t count) {
    WKT_FAIL_ERRNO(write, -1);
    return wktest::next_write(fd, buf, count);
}
int close(int fd) {
    if (wktest::gCloseLogOn.load()) {
        const int slot = wktest::gCloseLogSize.fetch_add(1);
        if (slot < wktest::kCloseLogCapacity) {
            wktest::gCloseLog[slot] = fd;
        }
    }
    // A failing close still releases the descriptor, as on Linux.
    const int result = wktest::next_close(fd);
    WKT_FAIL_ERRNO(close, -1);
    return result;
}
pid_t waitpid(pid_t pid, int* status, int options) {
    WKT_FAIL_ERRNO(waitpid, -1);
    const pid_t reaped = wktest::next_waitpid(pid, status, options);
    wktest::holdIfReaped(reaped);
    return reaped;
}
int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
    WKT_FAIL_ERRNO(waitid, -1);
    return wktest::next_waitid(type, id, info, options);
}
int poll(struct pollfd* fds, nfds_t nfds, int timeout) {
    WKT_FAIL_ERRNO(poll, -1);
    return wktest::next_poll(fds, nfds, timeout);
}
int ppoll(struct pollfd* fds, nfds_t nfds, const struct timespec* timeout, const sigset_t* mask) {
    wktest::recordPpollWait(timeout);
    WKT_FAIL_ERRNO(ppoll, -1);
    return wktest::next_ppoll(fds, nfds, timeout, mask);
}
int nanosleep(const struct timespec* duration, struct timespec* leftOver) {
    wktest::gNanosleepSeconds.store(static_cast<long>(duration->tv_sec));
    wktest::gNanosleepNanoseconds.store(duration->tv_nsec);
    if (const int err = wktest::shouldFail(wktest::FaultId::nanosleep)) {
        // As the kernel reports an interruption before any time has passed.
        if (err == EINTR && leftOver != nullptr) {
            *leftOver = *duration;
        }
        errno = err;
        return -1;
    }
    return wktest::next_nanosleep(duration, leftOver);
}
int sigaction(int sig, const struct sigaction* action, struct sigaction* old) {
    WKT_FAIL_ERRNO(sigaction, -1);
    return wktest::next_sigaction(sig, action, old);
}
int kill(pid_t pid, int sig) {
    wktest::holdSignalIfAsked();
    WKT_FAIL_ERRNO(kill, -1);
    return wktest::next_kill(pid, sig);
}
// The thread calls return their error instead of setting errno.
int pthread_attr_init(pthread_attr_t* attr) {
    if (const int err = wktest::shouldFail(wktest::FaultId::pthread_attr_init)) {
        return err;
    }
    return wktest::next_pthread_attr_init(attr);
}
int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* arg) {
    if (const int err = wktest::shouldFail(wktest::FaultId::pthread_create)) {
        return err;
    }
    return wktest::next_pthread_create(thread, attr, start, arg);
}
char* strdup(const char* text) {
    WKT_FAIL_ERRNO(strdup, nullptr);
    return wktest::next_strdup(text);
}
void* malloc(size_t size) {
    static bool resolving = false;
    if (wktest::next_malloc == nullptr && !resolving) {
        resolving = true;
        wktest::next_malloc =
            reinterpret_cast<decltype(wktest::next_malloc)>(wktest::nextDefinition("malloc"));
        resolving = false;
    }
    if (wktest::next_malloc == nullptr) {
        size_t start = (wktest::gBootUsed + 15) & ~static_cast<size_t>(15);
        if (start + size > sizeof(wktest::gBootArena)) {
            abort();
        }
        wktest::gBootUsed = start + size;
        return wktest::gBootArena + start;
    }
    WKT_FAIL_ERRNO(malloc, nullptr);
    return wktest::next_malloc(size);
}

long syscall(long number, ...) noexcept {
    // Six arguments, as many as any system call takes; extra ones are ignored.
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& arg : a) {
        arg = va_arg(args, long);
    }
    va_end(args);
    if (number == __NR_pidfd_send_signal) {
        wktest::holdSignalIfAsked();
    }
    const wktest::FaultId fault = wktest::syscallFault(number);
    if (fault != wktest::FaultId::kCount) {
        if (const int err = wktest::shouldFail(fault)) {
            errno = err;
            if (number == __NR_pidfd_send_signal) {
                wktest::recordPidfdSignal(a[0], a[1], -1, err);
            }
            return -1;
        }
    }
    const long result = wktest::next_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    if (number == __NR_pidfd_send_signal) {
        wktest::recordPidfdSignal(a[0], a[1], result, errno);
    }
    return result;
}

// LeakSanitizer leaves alone what the dynamic linker allocates by looking at
// who called malloc; through the interposer above that caller is this file, so
// the loader's lasting allocations (the dlopen of the unwinder on a thread's
// first pthread_exit) would be reported as leaks.
const char* __lsan_default_suppressions() {
    return "leak:_dl_map_object_deps\n";
}

// Test children are this binary too, and tests compare their standard error:
// the summary of suppressions used must not end up in it.
const char* __lsan_default_options() {
    return "print_suppressions=0";
}

}  // extern "C"

void* operator new(size_t size, const std::nothrow_t& tag) noexcept {
    WKT_FAIL_ERRNO(nothrow_new, nullptr);
    return wktest::next_nothrow_new(size, tag);
}
