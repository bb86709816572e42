#include "Decimal.h"

#include <algorithm>

namespace engine {
namespace {

int64_t clampExponent(int64_t exponent, int64_t bound) {
    return std::min(std::max(exponent, -bound), bound);
}

}  // namespace

Decimal::Decimal(uint64_t value) {
    for (; value != 0; value /= 10) {
        mDigits.insert(mDigits.begin(), static_cast<uint8_t>(value % 10));
    }
}

void Decimal::appendWholeDigit(unsigned digit) {
    if (mDigits.empty() && digit == 0) {
        return;
    }
    if (mDigits.size() >= kMaxDigits) {
        mDropped = mDropped || digit != 0;
        mExponent = clampExponent(mExponent + 1, kExponentBound);
        return;
    }
    mDigits.push_back(static_cast<uint8_t>(digit));
}

void Decimal::appendFractionDigit(unsigned digit) {
    if (mDigits.size() >= kMaxDigits) {
        mDropped = mDropped || digit != 0;
        return;
    }
    mExponent = clampExponent(mExponent - 1, kExponentBound);
    if (!mDigits.empty() || digit != 0) {
        mDigits.push_back(static_cast<uint8_t>(digit));
    }
}

void Decimal::multiply(unsigned factor) {
    if (factor == 0) {
        *this = Decimal();
        return;
    }
    unsigned carry = 0;
    for (auto digit = mDigits.rbegin(); digit != mDigits.rend(); ++digit) {
        const unsigned product = *digit * factor + carry;
        *digit = static_cast<uint8_t>(product % 10);
        carry = product / 10;
    }
    for (; carry != 0; carry /= 10) {
        mDigits.insert(mDigits.begin(), static_cast<uint8_t>(carry % 10));
    }
    trim();
}

void Decimal::scaleByPowerOfTen(int64_t power) {
    mExponent = clampExponent(mExponent + clampExponent(power, kExponentBound), kExponentBound);
}

void Decimal::trim() {
    while (mDigits.size() > kMaxDigits) {
        mDropped = mDropped || mDigits.back() != 0;
        mDigits.pop_back();
        ++mExponent;
    }
    while (!mDigits.empty() && mDigits.back() == 0) {
        mDigits.pop_back();
        ++mExponent;
    }
}

uint64_t Decimal::ceilingUpTo(uint64_t limit) const {
    if (mDigits.empty()) {
        return 0;
    }
    const int64_t wholeDigits = static_cast<int64_t>(mDigits.size()) + mExponent;
    if (wholeDigits > 20) {
        return limit;  // at least 10^20, above any 64-bit limit
    }
    uint64_t whole = 0;
    bool fraction = mDropped;
    for (int64_t i = 0; i < wholeDigits || i < static_cast<int64_t>(mDigits.size()); ++i) {
        const unsigned digit =
            i < static_cast<int64_t>(mDigits.size()) ? mDigits[static_cast<size_t>(i)] : 0;
        if (i >= wholeDigits) {
            fraction = fraction || digit != 0;
            continue;
        }
        if (whole > (limit - digit) / 10) {
            return limit;
        }
        whole = whole * 10 + digit;
    }
    if (fraction && whole < limit) {
        ++whole;
    }
    return whole;
}

}  // namespace engine
