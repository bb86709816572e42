#include "Duration.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "Decimal.h"

namespace engine {
namespace {

constexpr uint64_t kNanosPerSecond = 1000000000ULL;
constexpr uint64_t kMaxNanos = static_cast<uint64_t>(kMaxDurationSeconds) * kNanosPerSecond;

// Nanoseconds per unit, as factor * 10^power: small factors keep the exact
// product short.
struct Unit {
    const char* suffix;
    unsigned factor;
    int power;
};

constexpr Unit kUnits[] = {
    {"", 1, 9}, {"s", 1, 9}, {"ms", 1, 6}, {"m", 6, 10}, {"h", 36, 11}, {"d", 864, 11},
};

// Binary exponents past these make any nonzero hexadecimal mantissa (up to
// 2^64) larger than the longest duration, or smaller than a nanosecond.
constexpr int64_t kLargestBinaryExponent = 128;
constexpr int64_t kSmallestBinaryExponent = -256;

// Mantissa digits kept from a hexadecimal number (64 bits); a nonzero digit
// after them only makes the value a little larger, for the rounding up.
constexpr int kHexDigitsKept = 16;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (isDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The optionally signed decimal exponent after the letter at `letter` ('e'
// or 'p'); *end is past its digits, or at the letter when no digit follows,
// as the C library's number conversion leaves such a letter unread.
int64_t readExponent(const char* letter, const char** end) {
    const char* p = letter + 1;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!isDigit(*p)) {
        *end = letter;
        return 0;
    }
    int64_t value = 0;
    for (; isDigit(*p); ++p) {
        if (value < 1000000000) {
            value = value * 10 + (*p - '0');
        }
    }
    *end = p;
    return negative ? -value : value;
}

// Digits, an optional fraction and an optional exponent; returns where the
// number ends, `p` itself when it holds no digit.
const char* readDecimal(const char* p, Decimal* value) {
    const char* q = p;
    bool sawDigit = false;
    for (; isDigit(*q); ++q) {
        value->appendWholeDigit(static_cast<unsigned>(*q - '0'));
        sawDigit = true;
    }
    if (*q == '.') {
        for (++q; isDigit(*q); ++q) {
            value->appendFractionDigit(static_cast<unsigned>(*q - '0'));
            sawDigit = true;
        }
    }
    if (!sawDigit) {
        return p;
    }
    if (*q == 'e' || *q == 'E') {
        value->scaleByPowerOfTen(readExponent(q, &q));
    }
    return q;
}

// Hexadecimal digits after "0x", an optional fraction and an optional binary
// exponent ("0x1.8p3"); the caller has seen that a digit comes.
const char* readHex(const char* p, Decimal* value) {
    uint64_t mantissa = 0;
    int digitsKept = 0;
    int64_t binaryExponent = 0;
    bool dropped = false;
    const auto take = [&](int digit, bool fraction) {
        if (mantissa == 0 && digit == 0) {
            binaryExponent -= fraction ? 4 : 0;
        } else if (digitsKept < kHexDigitsKept) {
            mantissa = mantissa << 4 | static_cast<uint64_t>(digit);
            ++digitsKept;
            binaryExponent -= fraction ? 4 : 0;
        } else {
            dropped = dropped || digit != 0;
            binaryExponent += fraction ? 0 : 4;
        }
        binaryExponent = binaryExponent < -1000000000 ? -1000000000 : binaryExponent;
    };
    const char* q = p;
    for (; hexValue(*q) >= 0; ++q) {
        take(hexValue(*q), false);
    }
    if (*q == '.') {
        for (++q; hexValue(*q) >= 0; ++q) {
            take(hexValue(*q), true);
        }
    }
    if (*q == 'p' || *q == 'P') {
        binaryExponent += readExponent(q, &q);
    }
    if (mantissa == 0) {
        *value = Decimal();
        return q;
    }
    *value = Decimal(mantissa);
    if (binaryExponent > kLargestBinaryExponent) {
        binaryExponent = kLargestBinaryExponent;
    } else if (binaryExponent < kSmallestBinaryExponent) {
        binaryExponent = kSmallestBinaryExponent;
    }
    for (int64_t i = 0; i < binaryExponent; ++i) {
        value->multiply(2);
    }
    // 2^-n = 5^n * 10^-n
    for (int64_t i = 0; i > binaryExponent; --i) {
        value->multiply(5);
    }
    if (binaryExponent < 0) {
        value->scaleByPowerOfTen(binaryExponent);
    }
    if (dropped) {
        value->markDropped();
    }
    return q;
}

// "inf" or "infinity", in any case; returns where it ends, `p` when absent.
const char* readInfinity(const char* p) {
    if (strncasecmp(p, "infinity", 8) == 0) {
        return p + 8;
    }
    if (strncasecmp(p, "inf", 3) == 0) {
        return p + 3;
    }
    return p;
}

}  // namespace

bool parseDuration(const char* text, struct timespec* out, std::string* error) {
    const char* p = text;
    while (isSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    Decimal value;
    bool infinite = false;
    const char* end = readInfinity(p);
    if (end != p) {
        infinite = true;
    } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
               (hexValue(p[2]) >= 0 || (p[2] == '.' && hexValue(p[3]) >= 0))) {
        end = readHex(p + 2, &value);
    } else {
        end = readDecimal(p, &value);
        if (end == p) {
            *error = "not a number";
            return false;
        }
    }
    const Unit* unit = nullptr;
    for (const Unit& candidate : kUnits) {
        if (strcmp(end, candidate.suffix) == 0) {
            unit = &candidate;
            break;
        }
    }
    if (unit == nullptr) {
        *error = "unknown unit (use s, ms, m, h or d)";
        return false;
    }
    if (negative && (infinite || !value.isZero())) {
        *error = "negative";
        return false;
    }
    uint64_t nanos = kMaxNanos;
    if (!infinite) {
        value.multiply(unit->factor);
        value.scaleByPowerOfTen(unit->power);
        nanos = value.ceilingUpTo(kMaxNanos);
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
        while (text[length - 1] == '0') {
            text[--length] = '\0';
        }
        text[length] = 's';
        text[length + 1] = '\0';
    }
    return text;
}

}  // namespace engine
