/*
 * Holds one 64-bit integer as a value node; comparison, ordering and hashing work on number_
 * alone.
 */
#pragma once

#include <compare>
#include <cstdint>

#include "engine/metainfo/BEncodedValue.h"

namespace Zelvano::BEncoding {

// A bencoded signed 64-bit integer.
class BEncodedNumber final : public BEncodedValue {
public:
    static constexpr BEncodedKind StaticKind = BEncodedKind::Number;

    BEncodedNumber() noexcept : BEncodedValue(StaticKind) {}
    // Not explicit, so a plain integer converts to a number where one is expected.
    BEncodedNumber(int64_t value) noexcept : BEncodedValue(StaticKind), number_(value) {}

    int64_t Number() const noexcept { return number_; }
    void SetNumber(int64_t value) noexcept { number_ = value; }

    // -1, 0 or 1 by value.
    int CompareTo(const BEncodedNumber& other) const noexcept { return CompareTo(other.number_); }
    // Compares instead of subtracting, since the difference of two distant values, such as the
    // lowest int64_t and 1, would overflow.
    int CompareTo(int64_t other) const noexcept { return number_ < other ? -1 : number_ > other ? 1 : 0; }

    using BEncodedValue::Equals;
    // The low 32 bits XOR the high 32 bits.
    int32_t GetHashCode() const noexcept {
        // Shifted as unsigned so that no sign bits are drawn in. 2^32 hashes to 1, and -1 hashes
        // to 0, the same as 0 does.
        auto bits = static_cast<uint64_t>(number_);
        return static_cast<int32_t>(static_cast<uint32_t>(bits) ^ static_cast<uint32_t>(bits >> 32));
    }

    // Needed beside <=>, because a <=> that is not defaulted does not supply ==.
    friend bool operator==(const BEncodedNumber& a, const BEncodedNumber& b) noexcept {
        return a.number_ == b.number_;
    }
    friend std::strong_ordering operator<=>(const BEncodedNumber& a, const BEncodedNumber& b) noexcept {
        return a.number_ <=> b.number_;
    }

private:
    int64_t number_ = 0;
};

}  // namespace Zelvano::BEncoding
