/*
 * Sleeps on the calling thread for the requested time: the millisecond form converts to a
 * timespec, and the timespec form restarts nanosleep after a signal with the time still left.
 */
#include <errno.h>
#include <time.h>

#include "Wardkeeper.h"
#include "util/Log.h"

namespace NsWardkeeper {

bool Wardkeeper::nSleep(struct timespec duration) {
    struct timespec remaining = duration;
    for (;;) {
        struct timespec leftOver;
        if (nanosleep(&remaining, &leftOver) == 0) {
            return true;
        }
        if (errno != EINTR) {
            WK_ERROR("nanosleep() failed; errno=%d", errno);
            return false;
        }
        WK_DEBUG("nanosleep() got EINTR");
        remaining = leftOver;
    }
}

bool Wardkeeper::mSleep(unsigned long milliseconds) {
    struct timespec duration;
    duration.tv_sec = static_cast<time_t>(milliseconds / 1000);
    // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps tv_nsec below the 1000000000 that
    // nanosleep refuses.
    duration.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000UL);
    return nSleep(duration);
}

}  // namespace NsWardkeeper
