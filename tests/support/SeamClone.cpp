// clone(): the launch's seam. A child that shares the caller's memory (the
// library's launch, whose own calls are raw system calls) can be held before
// its code runs, through a start function of this file: it runs on the
// child's stack, with the caller held, so it uses the next definitions only.
#include <sched.h>
#include <stdarg.h>

#include "Faults.h"
#include "SeamTable.h"
#include "launch/ThreadSanitizerClone.h"

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

namespace wktest {
namespace {

// A pidfd whose process's end a launched child waits for; -1 = none.
std::atomic<int> gHoldPidfd{-1};
std::atomic<int> gHoldReadyFd{-1};
std::atomic<bool> gCloneDropsPidfdFlag{false};
std::atomic<int> gLastCloneFlags{0};

// The C library's own, past ThreadSanitizer's (ThreadSanitizerClone.h).
__attribute__((constructor(102))) void skipThreadSanitizersClone() {
    next_clone = reinterpret_cast<decltype(next_clone)>(
        NsWardkeeper::launch::pastThreadSanitizersClone(reinterpret_cast<void*>(next_clone)));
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
        ssize_t ignored = next_write(held.readyFd, "h", 1);
        (void)ignored;
    }
    struct pollfd ended = {held.pidfd, POLLIN, 0};
    while (next_poll(&ended, 1, -1) == -1 && errno == EINTR) {
    }
    return held.start(held.arg);
}

}  // namespace

void holdParentDeathRequestsUntilExitOf(int pidfd, int readyFd) {
    gHoldReadyFd.store(readyFd);
    gHoldPidfd.store(pidfd);
}

void cloneDropsPidfdFlag(bool drop) {
    gCloneDropsPidfdFlag.store(drop);
}

int lastCloneFlags() {
    return gLastCloneFlags.load();
}

}  // namespace wktest

extern "C" int clone(int (*start)(void*), void* stack, int flags, void* arg, ...) noexcept {
    va_list args;
    va_start(args, arg);
    void* parentTid = va_arg(args, void*);
    void* tls = va_arg(args, void*);
    void* childTid = va_arg(args, void*);
    va_end(args);
    wktest::gLastCloneFlags.store(flags);
    WKT_FAIL_ERRNO(clone, -1);
    if (wktest::gCloneDropsPidfdFlag.load()) {
        flags &= ~CLONE_PIDFD;
    }
    const int holdFd = wktest::gHoldPidfd.load();
    if (holdFd >= 0 && (flags & CLONE_VM) != 0) {
        wktest::HeldStart held = {start, arg, holdFd, wktest::gHoldReadyFd.load()};
        return wktest::next_clone(wktest::startWhenReleased, stack, flags, &held, parentTid, tls,
                                  childTid);
    }
    return wktest::next_clone(start, stack, flags, arg, parentTid, tls, childTid);
}
