// The clock reading that the log formatter takes, fixed on request.
#include <atomic>

#include "Faults.h"
#include "SeamTable.h"

namespace wktest {
namespace {

std::atomic<bool> gFakeTimeOn{false};
struct timeval gFakeTimeOfDay;

int (*next_gettimeofday)(struct timeval*, void*);

// Priority 101 runs this before the binary's constructors that have no priority, so their clock
// readings can already be forwarded.
__attribute__((constructor(101))) void resolveNextClock() {
    next_gettimeofday =
        reinterpret_cast<decltype(next_gettimeofday)>(nextDefinition("gettimeofday"));
}

}  // namespace

void setFakeTime(const struct timeval* timeOfDay) {
    if (timeOfDay == nullptr) {
        gFakeTimeOn.store(false);
        return;
    }
    // Written before the flag is set, so a reader that sees the flag true finds the whole time.
    gFakeTimeOfDay = *timeOfDay;
    gFakeTimeOn.store(true);
}

}  // namespace wktest

extern "C" {

// While faked, each call gives the same time and leaves tz untouched.
int gettimeofday(struct timeval* tv, void* tz) {
    if (wktest::gFakeTimeOn.load()) {
        *tv = wktest::gFakeTimeOfDay;
        return 0;
    }
    return wktest::next_gettimeofday(tv, tz);
}

}  // extern "C"
