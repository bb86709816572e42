// Durations as the command line writes them: "10", "1.5s", "500ms", "2m".
#ifndef WARDKEEP_TOOLS_RUN_DURATION_H
#define WARDKEEP_TOOLS_RUN_DURATION_H

#include <time.h>

#include <limits>
#include <string>

namespace wkrun {

// A decimal number (digits, optionally a fraction) followed by an optional
// unit: none or "s" seconds, "ms" milliseconds, "m" minutes, "h" hours, "d"
// days. No sign, no spaces, no exponent. Fraction digits past the eleventh are
// dropped. Values above kMaxDurationSeconds are refused, so that a deadline on
// the monotonic clock cannot overflow.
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

}  // namespace wkrun

#endif  // WARDKEEP_TOOLS_RUN_DURATION_H
