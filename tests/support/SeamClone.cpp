// clone(): the launch's seam. A child that shares the caller's memory (the
// library's launch, whose own calls are raw system calls) can be held before
// its code runs, through a start function of this file: it runs on the
// child's stack, with the caller held, so it uses the next definitions only.
#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>

#include "Faults.h"
#include "SeamTable.h"

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

namespace wktest {
namespace {

// A pidfd whose process's end a launched child waits for; -1 = none.
std::atomic<int> gHoldPidfd{-1};
std::atomic<int> gHoldReadyFd{-1};
std::atomic<bool> gCloneDropsPidfdFlag{false};

// The C library's own, past ThreadSanitizer's, which treats every clone as a
// fork and resets its state in the child, here the caller's memory. (Looked
// up by a dlopen only then: LeakSanitizer reports what dlopen keeps.)
__attribute__((constructor(102))) void skipThreadSanitizersClone() {
    Dl_info where;
    if (dladdr(reinterpret_cast<void*>(next_clone), &where) == 0 || where.dli_fname == nullptr) {
        return;
    }
    const char* slash = strrchr(where.dli_fname, '/');
    if (strstr(slash != nullptr ? slash + 1 : where.dli_fname, "tsan") == nullptr) {
        return;
    }
    void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    void* own = libc != nullptr ? dlsym(libc, "clone") : nullptr;
    if (own != nullptr) {
        next_clone = reinterpret_cast<decltype(next_clone)>(own);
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
    const int holdFd = wktest::gHoldPidfd.load();
    if (holdFd >= 0 && (flags & CLONE_VM) != 0) {
        wktest::HeldStart held = {start, arg, holdFd, wktest::gHoldReadyFd.load()};
        return wktest::next_clone(wktest::startWhenReleased, stack, flags, &held, parentTid, tls,
                                  childTid);
    }
    return wktest::next_clone(start, stack, flags, arg, parentTid, tls, childTid);
}
