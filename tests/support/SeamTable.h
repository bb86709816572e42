// The fault seam's one table: every C library function the test binary stands
// in for, with the type of the definition it forwards to. The fault names, the
// forwarding pointers and their look-up at load are all made from it.
//
// Internal to the seam's files (SeamTable.cpp, SeamInterposers.cpp,
// SeamClock.cpp, SeamClone.cpp); tests use Faults.h.
#ifndef WARDKEEP_TESTS_SUPPORT_SEAMTABLE_H
#define WARDKEEP_TESTS_SUPPORT_SEAMTABLE_H

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <type_traits>

// X(id, name, Next, symbol): the fault `name` (the id is the same but for
// operator new), and the definition its interposer forwards to, of type Next,
// looked up at load as `symbol` (nullptr: no look-up; malloc finds its own,
// before dlsym may allocate, and the raw system calls go through syscall()).
#define WKT_SEAM_TABLE(X)                                                                          \
    X(pipe2, "pipe2", decltype(&::pipe2), "pipe2")                                                 \
    X(fcntl, "fcntl", decltype(&::fcntl), "fcntl")                                                 \
    X(read, "read", decltype(&::read), "read")                                                     \
    X(write, "write", decltype(&::write), "write")                                                 \
    X(close, "close", decltype(&::close), "close")                                                 \
    X(waitpid, "waitpid", decltype(&::waitpid), "waitpid")                                         \
    X(waitid, "waitid", decltype(&::waitid), "waitid")                                             \
    X(poll, "poll", decltype(&::poll), "poll")                                                     \
    X(ppoll, "ppoll", decltype(&::ppoll), "ppoll")                                                 \
    X(nanosleep, "nanosleep", decltype(&::nanosleep), "nanosleep")                                 \
    X(sigaction, "sigaction", decltype(&::sigaction), "sigaction")                                 \
    X(kill, "kill", decltype(&::kill), "kill")                                                     \
    X(pthread_attr_init, "pthread_attr_init", decltype(&::pthread_attr_init), "pthread_attr_init") \
    X(pthread_create, "pthread_create", decltype(&::pthread_create), "pthread_create")             \
    X(strdup, "strdup", decltype(&::strdup), "strdup")                                             \
    X(malloc, "malloc", decltype(&::malloc), nullptr)                                              \
    X(nothrow_new, "new", NothrowNew, ::wktest::kNothrowNewSymbol)                                 \
    X(clone, "clone", decltype(&::clone), "clone")                                                 \
    X(pidfd_open, "pidfd_open", NoNext, nullptr)                                                   \
    X(pidfd_send_signal, "pidfd_send_signal", NoNext, nullptr)

namespace wktest {

// operator new(size_t, const std::nothrow_t&), whose mangled name spells
// size_t's type: unsigned long (m) on 64-bit targets, unsigned int (j) on
// 32-bit ones, where the two have the same size.
constexpr const char* kNothrowNewSymbol =
    std::is_same<size_t, unsigned long>::value ? "_ZnwmRKSt9nothrow_t" : "_ZnwjRKSt9nothrow_t";

using NothrowNew = void* (*)(size_t, const std::nothrow_t&) noexcept;
using NoNext = void*;

enum class FaultId : int {
#define WKT_SEAM_ID(id, name, Next, symbol) id,
    WKT_SEAM_TABLE(WKT_SEAM_ID)
#undef WKT_SEAM_ID
        kCount
};

struct Fault {
    std::atomic<int> calls{0};
    std::atomic<int> failFrom{0};  // 1-based call number of the first failure; 0 = disarmed
    std::atomic<int> failUntil{0};
    std::atomic<int> err{0};
};

extern Fault gFaults[static_cast<int>(FaultId::kCount)];

// Counts the call; returns the errno to fail it with, or 0 to call through.
inline int shouldFail(FaultId id) {
    Fault& fault = gFaults[static_cast<int>(id)];
    const int call = fault.calls.fetch_add(1) + 1;
    const int from = fault.failFrom.load();
    if (from != 0 && call >= from && call < fault.failUntil.load()) {
        return fault.err.load();
    }
    return 0;
}

// The next definition of each function of the table (the sanitizer's or the
// C library's), resolved once at load so that no child ever calls dlsym.
#define WKT_SEAM_NEXT(id, name, Next, symbol) extern Next next_##id;
WKT_SEAM_TABLE(WKT_SEAM_NEXT)
#undef WKT_SEAM_NEXT

// The next definition of `symbol`; aborts when there is none.
void* nextDefinition(const char* symbol);

// Forgets the longest ppoll() wait and a signal hold (SeamInterposers.cpp).
void clearRecordedWaits();

}  // namespace wktest

// In an interposer: counts the call and, when its fault is armed, fails it
// with errno set and `result` returned.
#define WKT_FAIL_ERRNO(id, result)                                          \
    do {                                                                    \
        if (const int err_ = ::wktest::shouldFail(::wktest::FaultId::id)) { \
            errno = err_;                                                   \
            return result;                                                  \
        }                                                                   \
    } while (0)

#endif  // WARDKEEP_TESTS_SUPPORT_SEAMTABLE_H
