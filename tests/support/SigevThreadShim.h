// ThreadSanitizer builds only: POSIX timers whose SIGEV_THREAD notifications
// run on threads that the sanitizer knows.
//
// The C library starts its timer helper thread and each notification thread
// with an internal pthread_create that no sanitizer intercepts; the first
// allocation on such a thread crashes ThreadSanitizer. These stand-ins do what
// the C library does (a helper thread waits for the kernel's signal and starts
// a detached thread per expiry) through the intercepted pthread_create, and
// tell the sanitizer that arming a timer happens before the expiry it causes.
// The fault seam's timer interposers forward to them.
#ifndef WARDKEEP_TESTS_SUPPORT_SIGEVTHREADSHIM_H
#define WARDKEEP_TESTS_SUPPORT_SIGEVTHREADSHIM_H

#include <signal.h>
#include <time.h>

namespace wktest {

int shimTimerCreate(clockid_t clock, struct sigevent* event, timer_t* timer) noexcept;
int shimTimerSettime(timer_t timer, int flags, const struct itimerspec* value,
                     struct itimerspec* old) noexcept;
int shimTimerDelete(timer_t timer) noexcept;

}  // namespace wktest

#endif  // WARDKEEP_TESTS_SUPPORT_SIGEVTHREADSHIM_H
