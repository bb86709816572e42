// Points in time on CLOCK_MONOTONIC as timespecs, with sums that saturate
// instead of overflowing (time_t is 32-bit on 32-bit Android).
#ifndef WARDKEEP_SRC_UTIL_MONOTONICTIME_H
#define WARDKEEP_SRC_UTIL_MONOTONICTIME_H

#include <time.h>

#include <limits>

namespace NsWardkeeper {

constexpr long kNanosPerSecond = 1000000000L;
constexpr long kNanosPerMilli = 1000000L;

inline timespec monotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// A valid relative time: no negative part, nanoseconds below one second.
inline bool isValidDuration(const timespec& duration) {
    return duration.tv_sec >= 0 && duration.tv_nsec >= 0 && duration.tv_nsec < kNanosPerSecond;
}

// `start` + `duration` (both valid), or the last representable instant when
// the sum would not fit.
inline timespec addSaturating(const timespec& start, const timespec& duration) {
    timespec sum;
    sum.tv_nsec = start.tv_nsec + duration.tv_nsec;
    time_t carry = 0;
    if (sum.tv_nsec >= kNanosPerSecond) {
        sum.tv_nsec -= kNanosPerSecond;
        carry = 1;
    }
    const time_t maxSeconds = std::numeric_limits<time_t>::max();
    if (duration.tv_sec > maxSeconds - start.tv_sec - carry) {
        sum.tv_sec = maxSeconds;
        sum.tv_nsec = kNanosPerSecond - 1;
    } else {
        sum.tv_sec = start.tv_sec + duration.tv_sec + carry;
    }
    return sum;
}

inline bool isBefore(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Time from `now` until `deadline`; {0, 0} once it has passed.
inline timespec timeBetween(const timespec& now, const timespec& deadline) {
    timespec left = {0, 0};
    if (!isBefore(now, deadline)) {
        return left;
    }
    left.tv_sec = deadline.tv_sec - now.tv_sec;
    left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
    if (left.tv_nsec < 0) {
        left.tv_nsec += kNanosPerSecond;
        left.tv_sec -= 1;
    }
    return left;
}

inline bool isZero(const timespec& duration) {
    return duration.tv_sec == 0 && duration.tv_nsec == 0;
}

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_UTIL_MONOTONICTIME_H
