// Test-only fault injection: the test binary defines the C library functions
// the library calls and forwards them to the real ones unless a fault is
// armed. Nothing in the library's own code knows about it.
#ifndef WARDKEEP_TESTS_SUPPORT_FAULTS_H
#define WARDKEEP_TESTS_SUPPORT_FAULTS_H

#include <sys/time.h>
#include <time.h>

#include <vector>

namespace wktest {

// Names: "pipe2", "dup", "fcntl", "dup2", "fork", "read", "write", "waitpid",
// "poll", "select", "nanosleep", "pthread_attr_init", "pthread_create",
// "timer_create", "timer_settime", "timer_delete", "strdup", "malloc",
// "new" (nothrow operator new), "sigaction", "open", "close_range", "kill",
// "prctl", "execvp", "execve". "close_range" also covers syscall(__NR_close_range);
// "pidfd_open" and "pidfd_send_signal" are the raw system calls. "close" closes
// the descriptor and then reports the failure; an EINTR of "nanosleep" reports
// the whole duration as left over.
//
// The `nth` call from now (1 = the next one) and the `count - 1` calls after
// it fail with `err`. A fault armed in the parent also holds in a forked
// child, which gets a copy of the counters.
void injectFault(const char* function, int err, int nth = 1, int count = 1);
// Disarms every fault and zeroes the call counters.
void clearFaults();
// Calls of `function` since the last clearFaults(), failed ones included.
int callCount(const char* function);

// While recording, every close() of this process is remembered.
void startCloseLog();
std::vector<int> stopCloseLog();

// The launch's clone() is the fault "clone".
//
// While `pidfd` is not -1, a prctl(PR_SET_PDEATHSIG) in this process or a
// child forked from it first waits until the process of `pidfd` has ended, so
// that a parent dies before its child's request. A child started by
// clone(CLONE_VM) (the launch, whose prctl is a raw system call) first writes
// one byte to `readyFd` (unless -1) and waits the same way before its own code
// runs; its caller is held meanwhile, so something else must end that
// process. -1 turns this off.
void holdParentDeathRequestsUntilExitOf(int pidfd, int readyFd = -1);

// While true, the launch's clone() drops CLONE_PIDFD, as kernels before 5.2
// do: no pidfd comes back from it.
void cloneDropsPidfdFlag(bool drop);

// Fixed clock readings for time() and gettimeofday(); nullptr restores them.
void setFakeTime(const time_t* seconds, const struct timeval* timeOfDay);

// The duration of the last nanosleep() call of this process.
struct timespec lastNanosleepRequest();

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
