#include "util/DetachedThread.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "Wardkeeper.h"
#include "util/Log.h"

namespace NsWardkeeper {
namespace {

// The threads' work is a wait, a few log lines and a write: a few KiB, a
// log line the deepest part, with or without a sanitizer (measured by the
// reaper's tests). ThreadSanitizer adds room for its own thread state.
constexpr size_t kStackSize = size_t{64} * 1024;

}  // namespace

size_t threadStackSize() {
    size_t minimum = PTHREAD_STACK_MIN;
#ifdef _SC_THREAD_STACK_MIN
    const long reported = sysconf(_SC_THREAD_STACK_MIN);
    if (reported > 0 && static_cast<unsigned long>(reported) > minimum) {
        minimum = static_cast<size_t>(reported);
    }
#endif
    return kStackSize > minimum ? kStackSize : minimum;
}

bool startDetachedThread(void* (*entry)(void*), void* argument) {
    // Both return their error instead of setting errno: that number is logged.
    pthread_attr_t attributes;
    const int attributesError = pthread_attr_init(&attributes);
    if (attributesError != 0) {
        WK_ERROR("pthread_attr_init() failed; errno=%d", attributesError);
        return false;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, threadStackSize());
    // The thread starts with every signal blocked: the caller's handlers run
    // on the caller's threads, not on one that may be waiting for a child
    // for as long as the child runs.
    sigset_t all;
    sigset_t callerMask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &callerMask);
    pthread_t thread;
    const int createError = pthread_create(&thread, &attributes, entry, argument);
    pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
    if (createError != 0) {
        WK_ERROR("pthread_create() failed; errno=%d", createError);
    }
    pthread_attr_destroy(&attributes);
    return createError == 0;
}

}  // namespace NsWardkeeper
