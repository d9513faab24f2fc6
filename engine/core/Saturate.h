#pragma once

// Integer arithmetic that stops at the ends of int64 instead of overflowing, and float-to-integer
// conversions that saturate (NaN gives 0). Rates, budgets and byte counts go through these.

#include <cmath>
#include <cstdint>
#include <limits>

namespace Zelvano::Client {

constexpr int64_t SaturatingAdd(int64_t a, int64_t b) noexcept {
    int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return result;
}

constexpr int64_t SaturatingSub(int64_t a, int64_t b) noexcept {
    int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result)) {
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return result;
}

constexpr int64_t SaturatingMul(int64_t a, int64_t b) noexcept {
    int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) {
        return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    return result;
}

// Truncates towards zero like a cast, but saturates out-of-range values and maps NaN to 0.
inline int64_t SaturateToInt64(double value) noexcept {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is exactly representable; anything at or above it is out of range.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit) {
        return std::numeric_limits<int64_t>::max();
    }
    if (value <= -kLimit) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(value);
}

inline int32_t SaturateToInt32(int64_t value) noexcept {
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

}  // namespace Zelvano::Client
