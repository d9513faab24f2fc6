#pragma once

// An inclusive range of IPv4 addresses. An address a.b.c.d is the 32-bit value with a as the most
// significant byte, read as a signed integer: addresses from 128.0.0.0 up are negative and sort
// before 0.0.0.0. Arithmetic on the ends (End + 1, Start - 1) is done in 64 bits, so the ends of the
// signed space never wrap.

#include <cstdint>
#include <string>

namespace Zelvano::Client {

class EndPoint;

struct AddressRange {
    int32_t Start = 0;
    int32_t End = 0;

    AddressRange() = default;
    AddressRange(int32_t start, int32_t end) : Start(start), End(end) {}
    // Each end from the first four of its endpoint's address bytes, first byte most significant.
    AddressRange(const EndPoint& start, const EndPoint& end);

    bool Contains(int32_t value) const noexcept { return Start <= value && value <= End; }
    bool Contains(const AddressRange& range) const noexcept {
        return Start <= range.Start && range.End <= End;
    }

    // "{Start},{End}" as signed decimal numbers.
    std::string ToString() const;

    bool operator==(const AddressRange&) const = default;
};

// Orders ranges by Start only.
struct RangeComparer {
    int Compare(const AddressRange& x, const AddressRange& y) const noexcept {
        return x.Start < y.Start ? -1 : (x.Start > y.Start ? 1 : 0);
    }
    bool operator()(const AddressRange& x, const AddressRange& y) const noexcept {
        return x.Start < y.Start;
    }
};

// The signed value of an IPv4 address given as its four bytes.
constexpr int32_t AddressValue(uint8_t a, uint8_t b, uint8_t c, uint8_t d) noexcept {
    return static_cast<int32_t>((uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d);
}

}  // namespace Zelvano::Client
