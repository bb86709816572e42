// The clock readings that the log formatter takes, fixed on request.
#include <atomic>

#include "Faults.h"
#include "SeamTable.h"

namespace wktest {
namespace {

std::atomic<bool> gFakeTimeOn{false};
time_t gFakeSeconds;
struct timeval gFakeTimeOfDay;

decltype(&::time) next_time;
int (*next_gettimeofday)(struct timeval*, void*);

// Priority 101 runs this ahead of constructors with a higher or no priority, so both pointers are
// set before those can read the clock.
__attribute__((constructor(101))) void resolveNextClock() {
    next_time = reinterpret_cast<decltype(next_time)>(nextDefinition("time"));
    next_gettimeofday =
        reinterpret_cast<decltype(next_gettimeofday)>(nextDefinition("gettimeofday"));
}

}  // namespace

// A null `seconds` brings back the real clock and leaves `timeOfDay` unread; otherwise both must
// be non-null.
void setFakeTime(const time_t* seconds, const struct timeval* timeOfDay) {
    if (seconds == nullptr) {
        gFakeTimeOn.store(false);
        return;
    }
    gFakeSeconds = *seconds;
    gFakeTimeOfDay = *timeOfDay;
    // Stored last, so that a thread that sees the flag turn on also sees both plain values.
    gFakeTimeOn.store(true);
}

}  // namespace wktest

extern "C" {

time_t time(time_t* out) {
    if (wktest::gFakeTimeOn.load()) {
        if (out != nullptr) {
            *out = wktest::gFakeSeconds;
        }
        return wktest::gFakeSeconds;
    }
    return wktest::next_time(out);
}

int gettimeofday(struct timeval* tv, void* tz) {
    if (wktest::gFakeTimeOn.load()) {
        *tv = wktest::gFakeTimeOfDay;
        // `tz` is left untouched while the time is fixed.
        return 0;
    }
    return wktest::next_gettimeofday(tv, tz);
}

}  // extern "C"
