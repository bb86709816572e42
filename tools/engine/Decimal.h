// A non-negative number held exactly enough to round it to a whole count:
// significant decimal digits times a power of ten, and whether any nonzero
// digit below them was dropped.
#ifndef WARDKEEP_TOOLS_ENGINE_DECIMAL_H
#define WARDKEEP_TOOLS_ENGINE_DECIMAL_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace engine {

class Decimal {
  public:
    // Zero.
    Decimal() = default;
    explicit Decimal(uint64_t value);

    // Appends `digit` (0..9) after the digits so far, as the next digit of the
    // whole part (the value becomes value * 10 + digit) or of the fraction
    // (the value gains digit at the next place after the point).
    void appendWholeDigit(unsigned digit);
    void appendFractionDigit(unsigned digit);

    // value * factor, for a small factor (up to a few thousand).
    void multiply(unsigned factor);
    // value * 10^power.
    void scaleByPowerOfTen(int64_t power);

    // Records that something below the digits was dropped: the value is a
    // little larger than they say, and rounds up.
    void markDropped() { mDropped = true; }

    bool isZero() const { return mDigits.empty(); }

    // The value rounded up to a whole number, or `limit` when that is larger.
    uint64_t ceilingUpTo(uint64_t limit) const;

  private:
    // For a value below 10^20, every digit dropped lies below 10^-28: it can
    // change the rounding only through mDropped, which it sets.
    static constexpr size_t kMaxDigits = 48;
    static constexpr int64_t kExponentBound = 1000000000;

    void trim();

    std::vector<uint8_t> mDigits;  // most significant first, no leading zero
    int64_t mExponent = 0;         // value = digits * 10^mExponent
    bool mDropped = false;         // a nonzero digit below the last one was dropped
};

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_DECIMAL_H
