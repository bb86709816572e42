// ThreadSanitizer builds of programs other than the test binaries (the
// command-line tool, which the tool tests run): their timers go to the
// stand-ins of SigevThreadShim.h, as the fault seam sends the tests' there.
#include <signal.h>
#include <time.h>

#include "SigevThreadShim.h"

extern "C" {

int timer_create(clockid_t clock, struct sigevent* event, timer_t* timer) noexcept {
    return wktest::shimTimerCreate(clock, event, timer);
}

int timer_settime(timer_t timer, int flags, const struct itimerspec* value,
                  struct itimerspec* old) noexcept {
    return wktest::shimTimerSettime(timer, flags, value, old);
}

int timer_delete(timer_t timer) noexcept {
    return wktest::shimTimerDelete(timer);
}

}  // extern "C"
