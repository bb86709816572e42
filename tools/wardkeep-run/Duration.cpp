/*
 * Turns a duration between its command-line text and a timespec. parseDuration() scans the digits
 * by hand into integers, matches the unit, then scales everything to nanoseconds in 64 bits; its
 * limits are checked before each product that could wrap. formatDuration() goes the other way, for
 * messages.
 */
#include "Duration.h"

#include <stdio.h>
#include <string.h>

namespace wkrun {
namespace {

constexpr unsigned long long kNanosPerMilli = 1000000ULL;
constexpr unsigned long long kNanosPerSecond = 1000000000ULL;

struct Unit {
    const char* suffix;
    unsigned long long millis;
};

constexpr Unit kUnits[] = {
    {"", 1000}, {"ms", 1}, {"s", 1000}, {"m", 60 * 1000}, {"h", 3600 * 1000}, {"d", 86400 * 1000},
};

// Fraction digits that count: with 11 of them and a day's 8.64e7 ms, the
// product stays within 64 bits; what is dropped is below a microsecond.
constexpr int kFractionDigits = 11;

// Unlike isdigit(), independent of the locale and defined for a negative char.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Called with n from 0 to 6 only, so the result stays at or below a million.
unsigned long long pow10(int n) {
    unsigned long long value = 1;
    while (n-- > 0) {
        value *= 10;
    }
    return value;
}

}  // namespace

bool parseDuration(const char* text, struct timespec* out, std::string* error) {
    constexpr unsigned long long kMaxMillis =
        static_cast<unsigned long long>(kMaxDurationSeconds) * 1000ULL;
    const char* p = text;
    unsigned long long whole = 0;
    bool tooLarge = false;
    while (isDigit(*p)) {
        // Checked before multiplying, so whole stops growing one digit past the limit and cannot
        // wrap, however many digits follow.
        if (whole > kMaxMillis) {
            tooLarge = true;  // keep scanning, so that a bad unit is still named
        } else {
            whole = whole * 10 + static_cast<unsigned>(*p - '0');
        }
        ++p;
    }
    const bool hadWhole = p != text;
    unsigned long long fraction = 0;
    int fractionDigits = 0;
    bool hadFraction = false;
    if (*p == '.') {
        ++p;
        while (isDigit(*p)) {
            hadFraction = true;
            if (fractionDigits < kFractionDigits) {
                fraction = fraction * 10 + static_cast<unsigned>(*p - '0');
                ++fractionDigits;
            }
            ++p;
        }
    }
    // One side of the point is enough: ".5s" and "5.s" pass, "." and "s" do not.
    if (!hadWhole && !hadFraction) {
        *error = "not a number";
        return false;
    }
    const Unit* unit = nullptr;
    for (const Unit& candidate : kUnits) {
        // The whole rest must match, so "ms" is not taken for "m", and "5sx" has no unit.
        if (strcmp(p, candidate.suffix) == 0) {
            unit = &candidate;
            break;
        }
    }
    if (unit == nullptr) {
        *error = "unknown unit (use s, ms, m, h or d)";
        return false;
    }
    // Dividing the limit keeps whole * millis in range: with a 64-bit time_t, 36500d passes and
    // 36501d does not.
    if (tooLarge || whole > kMaxMillis / unit->millis) {
        *error = "too large";
        return false;
    }
    // fraction / 10^digits of the unit, in nanoseconds: fraction * millis * 10^6 / 10^digits.
    unsigned long long fractionNanos = fraction * unit->millis;
    // For "1.5s", fraction is 5 with one digit: 5 * 1000 * 10^5 gives 500000000 ns.
    if (fractionDigits <= 6) {
        fractionNanos *= pow10(6 - fractionDigits);
    } else {
        fractionNanos /= pow10(fractionDigits - 6);
    }
    const unsigned long long nanos = whole * unit->millis * kNanosPerMilli + fractionNanos;
    // The fraction can still cross the limit, as in 36500.5d. *out is written only after this last
    // check.
    if (nanos > static_cast<unsigned long long>(kMaxDurationSeconds) * kNanosPerSecond) {
        *error = "too large";
        return false;
    }
    out->tv_sec = static_cast<time_t>(nanos / kNanosPerSecond);
    out->tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
    return true;
}

std::string formatDuration(struct timespec duration) {
    char text[48];
    if (duration.tv_nsec == 0) {
        snprintf(text, sizeof(text), "%llds", static_cast<long long>(duration.tv_sec));
    } else if (duration.tv_sec == 0 && duration.tv_nsec % 1000000 == 0) {
        snprintf(text, sizeof(text), "%ldms", duration.tv_nsec / 1000000);
    } else {
        snprintf(text, sizeof(text), "%lld.%09ld", static_cast<long long>(duration.tv_sec),
                 duration.tv_nsec);
        size_t length = strlen(text);
        // tv_nsec is not zero here, so the loop stops at a digit behind the point: 1.500000000
        // becomes 1.5, then 1.5s.
        while (text[length - 1] == '0') {
            text[--length] = '\0';
        }
        text[length] = 's';
        text[length + 1] = '\0';
    }
    return text;
}

}  // namespace wkrun
