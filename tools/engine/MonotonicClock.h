// The tools' few operations on CLOCK_MONOTONIC points and durations. Sums
// stay in range because durations are at most kMaxDurationSeconds.
#ifndef WARDKEEP_TOOLS_ENGINE_MONOTONICCLOCK_H
#define WARDKEEP_TOOLS_ENGINE_MONOTONICCLOCK_H

#include <time.h>

namespace engine {

constexpr long kNanosPerSecond = 1000000000L;

inline struct timespec monotonicNow() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

inline bool before(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

inline struct timespec sum(const struct timespec& a, const struct timespec& b) {
    struct timespec total = {a.tv_sec + b.tv_sec, a.tv_nsec + b.tv_nsec};
    if (total.tv_nsec >= kNanosPerSecond) {
        total.tv_sec += 1;
        total.tv_nsec -= kNanosPerSecond;
    }
    return total;
}

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_MONOTONICCLOCK_H
