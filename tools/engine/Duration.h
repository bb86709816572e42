// Durations as the command line writes them: "10", "1.5s", "500ms", "2m", "1e-3", "inf".
#ifndef WARDKEEP_TOOLS_ENGINE_DURATION_H
#define WARDKEEP_TOOLS_ENGINE_DURATION_H

#include <time.h>

#include <limits>
#include <string>

namespace engine {

// A number as the C library's floating-point conversion reads it (leading
// spaces, a sign, decimal digits with a fraction and an exponent "1.5e-3",
// hexadecimal "0x1p-4", "inf" or "infinity" in any case), followed by an
// optional unit: none or "s" seconds, "ms" milliseconds, "m" minutes, "h"
// hours, "d" days. The value is exact, not a double's: 0.1 is 100 ms. A value
// longer than kMaxDurationSeconds becomes kMaxDurationSeconds (so that a
// deadline on the monotonic clock cannot overflow); a fraction of a
// nanosecond rounds up, so that no positive value becomes 0.
// Zero ("0", "-0", "0x0p0") is zero; any other negative value is refused.
// On failure returns false and sets *error to a short reason.
bool parseDuration(const char* text, struct timespec* out, std::string* error);

// "1.5s", "500ms", "2s": the shortest exact spelling, for messages.
std::string formatDuration(struct timespec duration);

// A hundred years where time_t has 64 bits. With a 32-bit time_t, half of
// what it holds (about 34 years), which leaves the monotonic clock, the time
// since boot, room for a deadline that far ahead.
constexpr time_t kMaxDurationSeconds = sizeof(time_t) >= 8
                                           ? static_cast<time_t>(100LL * 365 * 24 * 3600)
                                           : std::numeric_limits<time_t>::max() / 2;

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_DURATION_H
