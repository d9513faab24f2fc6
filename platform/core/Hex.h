#pragma once

// Hex digits and percent escapes: the one codec for both in the tree.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Rivulo::Platform::Hex {

enum class Case { Upper, Lower };

// 0-15 for a hex digit of either case, -1 for anything else.
constexpr int Value(char32_t c) noexcept {
    if (c >= '0' && c <= '9') {
        return static_cast<int>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<int>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<int>(c - 'A' + 10);
    }
    return -1;
}

// The digit of the low four bits.
constexpr char Digit(unsigned nibble, Case letters = Case::Upper) noexcept {
    return (letters == Case::Upper ? "0123456789ABCDEF" : "0123456789abcdef")[nibble & 0x0F];
}

// Two digits per byte, `separator` between the bytes.
std::string Encode(std::span<const uint8_t> bytes, Case letters = Case::Upper, std::string_view separator = {});

// The bytes for which `keep` holds as they are, every other one as "%" and its two digits.
std::string PercentEscape(std::span<const uint8_t> bytes, bool (*keep)(uint8_t), Case letters = Case::Upper);

// Printable ASCII as it is, every other byte and "%" itself escaped in upper case (peer ids and
// other raw bytes in diagnostics).
std::string PercentEscapeUnprintable(std::span<const uint8_t> bytes);

}  // namespace Rivulo::Platform::Hex
