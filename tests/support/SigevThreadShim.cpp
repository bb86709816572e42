// Built without instrumentation, like the fault seam: only the two explicit
// annotations below are visible to ThreadSanitizer, so the stand-in adds no
// ordering between threads beyond arming-before-expiry.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "SigevThreadShim.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <new>

extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

namespace wktest {
namespace {

struct ShimTimer {
    void (*function)(sigval) = nullptr;  // null: not a SIGEV_THREAD timer
    sigval value{};
    timer_t kernelTimer{};
    std::atomic<bool> deleted{false};
    char armed = 0;  // the address that arming releases and the expiry acquires
};

int (*gRealCreate)(clockid_t, struct sigevent*, timer_t*);
int (*gRealSettime)(timer_t, int, const struct itimerspec*, struct itimerspec*);
int (*gRealDelete)(timer_t);
int (*gRealPthreadCreate)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

__attribute__((constructor(101))) void resolve() {
    gRealCreate = reinterpret_cast<decltype(gRealCreate)>(dlsym(RTLD_NEXT, "timer_create"));
    gRealSettime = reinterpret_cast<decltype(gRealSettime)>(dlsym(RTLD_NEXT, "timer_settime"));
    gRealDelete = reinterpret_cast<decltype(gRealDelete)>(dlsym(RTLD_NEXT, "timer_delete"));
    // The sanitizer's pthread_create, which registers the new thread.
    gRealPthreadCreate =
        reinterpret_cast<decltype(gRealPthreadCreate)>(dlsym(RTLD_NEXT, "pthread_create"));
    if (gRealCreate == nullptr || gRealSettime == nullptr || gRealDelete == nullptr ||
        gRealPthreadCreate == nullptr) {
        abort();
    }
}

std::atomic<pid_t> gHelperTid{0};
pthread_once_t gHelperOnce = PTHREAD_ONCE_INIT;

void* expiryThread(void* arg) {
    auto* timer = static_cast<ShimTimer*>(arg);
    __tsan_acquire(&timer->armed);
    timer->function(timer->value);
    return nullptr;
}

void* helperThread(void*) {
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGRTMAX);
    pthread_sigmask(SIG_BLOCK, &wanted, nullptr);
    gHelperTid.store(static_cast<pid_t>(syscall(SYS_gettid)));
    for (;;) {
        siginfo_t info;
        if (sigwaitinfo(&wanted, &info) != SIGRTMAX || info.si_code != SI_TIMER) {
            continue;
        }
        auto* timer = static_cast<ShimTimer*>(info.si_value.sival_ptr);
        // Arming came before this signal; without telling the sanitizer so,
        // the timer's creation on another thread races with this read.
        __tsan_acquire(&timer->armed);
        // A signal queued before its timer was deleted.
        if (timer->deleted.load()) {
            continue;
        }
        pthread_t thread;
        if (gRealPthreadCreate(&thread, nullptr, expiryThread, timer) == 0) {
            pthread_detach(thread);
        }
    }
    return nullptr;
}

void startHelper() {
    pthread_t thread;
    if (gRealPthreadCreate(&thread, nullptr, helperThread, nullptr) != 0) {
        abort();
    }
    pthread_detach(thread);
    while (gHelperTid.load() == 0) {
        sched_yield();
    }
}

}  // namespace

int shimTimerCreate(clockid_t clock, struct sigevent* event, timer_t* id) noexcept {
    void* memory = malloc(sizeof(ShimTimer));
    if (memory == nullptr) {
        errno = EAGAIN;
        return -1;
    }
    auto* timer = new (memory) ShimTimer();
    struct sigevent kernelEvent;
    if (event != nullptr && event->sigev_notify == SIGEV_THREAD) {
        pthread_once(&gHelperOnce, startHelper);
        timer->function = event->sigev_notify_function;
        timer->value = event->sigev_value;
        memset(&kernelEvent, 0, sizeof(kernelEvent));
        kernelEvent.sigev_notify = SIGEV_THREAD_ID;
        kernelEvent.sigev_signo = SIGRTMAX;
        kernelEvent.sigev_value.sival_ptr = timer;
        kernelEvent._sigev_un._tid = gHelperTid.load();
    } else if (event != nullptr) {
        kernelEvent = *event;
    }
    if (gRealCreate(clock, event != nullptr ? &kernelEvent : nullptr, &timer->kernelTimer) != 0) {
        const int err = errno;
        timer->~ShimTimer();
        free(memory);
        errno = err;
        return -1;
    }
    *id = static_cast<timer_t>(timer);
    return 0;
}

int shimTimerSettime(timer_t id, int flags, const struct itimerspec* value,
                     struct itimerspec* old) noexcept {
    auto* timer = static_cast<ShimTimer*>(id);
    __tsan_release(&timer->armed);
    return gRealSettime(timer->kernelTimer, flags, value, old);
}

// The ShimTimer itself is never released: a signal already queued for it may
// still name it. Test processes make few enough timers for that.
int shimTimerDelete(timer_t id) noexcept {
    auto* timer = static_cast<ShimTimer*>(id);
    timer->deleted.store(true);
    return gRealDelete(timer->kernelTimer);
}

}  // namespace wktest
