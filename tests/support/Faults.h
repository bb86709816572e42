// Test-only fault injection: the test binary defines the C library functions
// the library calls and forwards them to the real ones unless a fault is
// armed. Nothing in the library's own code knows about it.
#ifndef WARDKEEP_TESTS_SUPPORT_FAULTS_H
#define WARDKEEP_TESTS_SUPPORT_FAULTS_H

#include <sys/time.h>
#include <time.h>

#include <ostream>
#include <vector>

namespace wktest {

// The names are those of the seam's table (SeamTable.h): the C library
// functions the library calls ("new" is the nothrow operator new), and
// "pidfd_open" and "pidfd_send_signal", raw system calls made through
// syscall(). "close" closes the descriptor and then reports the failure; an
// EINTR of "nanosleep" reports the whole duration as left over.
//
// The `nth` call from now (1 = the next one) and the `count - 1` calls after
// it fail with `err`. An unknown name aborts. A process that a test forks gets
// a copy of the faults armed in its parent.
void injectFault(const char* function, int err, int nth = 1, int count = 1);
// Disarms every fault and zeroes the call counters.
void clearFaults();
// Calls of `function` since the last clearFaults(), failed ones included.
int callCount(const char* function);

// While recording, every close() of this process is remembered.
void startCloseLog();
std::vector<int> stopCloseLog();

// While `pidfd` is not -1, a child started by clone(CLONE_VM) (the launch)
// first writes one byte to `readyFd` (unless -1) and then waits, before its
// own code runs, until the process of `pidfd` has ended, so that a parent dies
// before its child asks for the parent-death signal. Its caller is held
// meanwhile, so something else must end that process. -1 turns this off.
void holdParentDeathRequestsUntilExitOf(int pidfd, int readyFd = -1);

// While true, the launch's clone() drops CLONE_PIDFD, as kernels before 5.2
// do: no pidfd comes back from it.
void cloneDropsPidfdFlag(bool drop);

// The flags the last clone() of this process was called with, as asked
// (before a fault or cloneDropsPidfdFlag applies).
int lastCloneFlags();

// A fixed clock reading for gettimeofday(); nullptr restores the clock.
void setFakeTime(const struct timeval* timeOfDay);

// The duration of the last nanosleep() call of this process.
struct timespec lastNanosleepRequest();

// The longest time-out handed to ppoll() ("ppoll" is also a fault) since the
// last clearFaults(); {0, 0} when there was none.
struct timespec longestPpollWait();

// One pidfd_send_signal() of this process: the descriptor, the signal, and
// the call's errno (0: it succeeded).
struct PidfdSignal {
    int pidFd;
    int signal;
    int error;
};
inline bool operator==(const PidfdSignal& a, const PidfdSignal& b) {
    return a.pidFd == b.pidFd && a.signal == b.signal && a.error == b.error;
}
inline void PrintTo(const PidfdSignal& sent, std::ostream* os) {
    *os << "{pidfd " << sent.pidFd << ", signal " << sent.signal << ", errno " << sent.error << "}";
}
// The first 16 pidfd_send_signal() calls since the last clearFaults(), in
// order, as far as their callers have returned from them.
std::vector<PidfdSignal> pidfdSignals();

// The next signal this process sends (pidfd_send_signal or kill) is held for
// `delay` first, as a slow step would be.
void holdNextSignal(struct timespec delay);

// The next waitpid() that reaps `pid` returns only after
// releaseHeldReap(): the Reaper held between the reap and telling the Killer
// of it. reapHeld() says whether that waitpid has reaped and is holding.
// Atomics, no descriptors: ThreadSanitizer does not see these files' own
// synchronisation.
void holdAfterReapOf(pid_t pid);
bool reapHeld();
void releaseHeldReap();

// RAII: clears faults on entry and exit.
class FaultScope {
  public:
    FaultScope() { clearFaults(); }
    ~FaultScope() { clearFaults(); }
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
};

}  // namespace wktest

#endif  // WARDKEEP_TESTS_SUPPORT_FAULTS_H
