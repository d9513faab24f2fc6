/*
 * Gives media code one identifier type that can be built at compile time, compared, hashed and
 * printed. Parse does the text work: it checks the shape, gathers sixteen bytes and assembles the
 * fields. MakeGuid runs the same parser during compilation, so constants and run-time text follow
 * one set of rules.
 */
#pragma once

// A 128-bit identifier in the usual four-field layout, comparable, hashable and printable as
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Hex.h"

namespace Rivulo::Platform::Media {

struct Guid {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::array<std::uint8_t, 8> Data4{};

    friend constexpr bool operator==(const Guid&, const Guid&) = default;
    friend constexpr auto operator<=>(const Guid&, const Guid&) = default;

    // Braced, upper-case text.
    std::string ToString() const;

    // Reads braced or bare text; nullopt for anything else.
    static constexpr std::optional<Guid> Parse(std::string_view text) noexcept;
};

inline constexpr Guid GUID_NULL{};

constexpr std::optional<Guid> Guid::Parse(std::string_view text) noexcept {
    // Braces count only as a pair around 36 characters; one missing brace leaves a length of 37,
    // which the next test rejects.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            continue;
        }
        // Digits are read in pairs, and text[i + 1] stays in range because the groups between the
        // dashes have even lengths.
        int hi = Hex::Value(text[i]);
        int lo = Hex::Value(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        ++i;
    }
    Guid g;
    // The text is most significant byte first, so shifts give the same value on any byte order:
    // "00112233" becomes 0x00112233.
    g.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
              bytes[3];
    g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (std::size_t i = 0; i < 8; ++i) {
        g.Data4[i] = bytes[8 + i];
    }
    return g;
}

// A constant from text; a malformed literal fails to compile.
consteval Guid MakeGuid(std::string_view text) {
    auto g = Guid::Parse(text);
    if (!g) {
        throw "malformed GUID literal";
    }
    return *g;
}

}  // namespace Rivulo::Platform::Media

template <>
struct std::hash<Rivulo::Platform::Media::Guid> {
    std::size_t operator()(const Rivulo::Platform::Media::Guid& g) const noexcept {
        std::uint64_t h = (std::uint64_t{g.Data1} << 32) ^ (std::uint64_t{g.Data2} << 16) ^ g.Data3;
        for (auto b : g.Data4) {
            // Multiplying before the xor makes the result depend on the order of the bytes as well
            // as their values.
            h = h * 1099511628211ull ^ b;
        }
        return static_cast<std::size_t>(h);
    }
};
