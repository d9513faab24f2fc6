#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/metainfo/BEncodedBytes.h"
#include "engine/metainfo/BEncodedValue.h"

namespace Zelvano::BEncoding {

// A bencoded byte string. Text goes in and out as UTF-8.
class BEncodedString final : public BEncodedValue {
public:
    static constexpr BEncodedKind StaticKind = BEncodedKind::String;

    BEncodedString() noexcept : BEncodedValue(StaticKind) {}
    // The UTF-8 bytes of a text.
    BEncodedString(std::string_view text);
    BEncodedString(const std::string& text) : BEncodedString(std::string_view(text)) {}
    BEncodedString(const char* text) : BEncodedString(std::string_view(text ? text : "")) {}
    // Adopts the bytes without a copy.
    BEncodedString(std::vector<uint8_t> bytes)
        : BEncodedValue(StaticKind), textBytes_(std::move(bytes)) {}
    // Copies the bytes.
    explicit BEncodedString(std::span<const uint8_t> bytes) : BEncodedValue(StaticKind), textBytes_(bytes) {}
    explicit BEncodedString(BEncodedBytes bytes) noexcept
        : BEncodedValue(StaticKind), textBytes_(std::move(bytes)) {}
    BEncodedString(const BEncodedString&) = default;
    BEncodedString(BEncodedString&&) = default;
    BEncodedString& operator=(const BEncodedString& other) {
        WillChange();
        textBytes_ = other.textBytes_;
        return *this;
    }
    BEncodedString& operator=(BEncodedString&& other) {
        WillChange();
        textBytes_ = std::move(other.textBytes_);
        return *this;
    }
    ~BEncodedString() = default;

    // The stored bytes themselves.
    const BEncodedBytes& TextBytes() const noexcept { return textBytes_; }
    BEncodedBytes& TextBytes() {
        WillChange();
        return textBytes_;
    }
    std::span<const uint8_t> Span() const noexcept { return textBytes_.Span(); }

    // The bytes as UTF-8; invalid sequences become U+FFFD.
    std::string Text() const;
    void SetText(std::string_view text);
    // Each byte as two upper-case hex digits, joined by "-" (0A-FF).
    std::string Hex() const;

    // Byte order, unsigned: the first differing byte decides (their difference is returned), a
    // prefix sorts first (-1 or 1), equal strings give 0.
    int CompareTo(const BEncodedString& other) const noexcept { return Compare(Span(), other.Span()); }
    static int Compare(std::span<const uint8_t> a, std::span<const uint8_t> b) noexcept;

    using BEncodedValue::Equals;
    bool Equals(std::span<const uint8_t> bytes) const noexcept;
    // The sum of the bytes.
    int32_t GetHashCode() const noexcept;

    friend bool operator==(const BEncodedString& a, const BEncodedString& b) noexcept {
        return a.Equals(b.Span());
    }
    // Equal to a text whose UTF-8 bytes are the same.
    friend bool operator==(const BEncodedString& a, std::string_view text) noexcept {
        return a.Equals(AsBytes(text));
    }
    friend bool operator==(const BEncodedString& a, const std::string& text) noexcept {
        return a.Equals(AsBytes(text));
    }
    friend bool operator==(const BEncodedString& a, const char* text) noexcept {
        return a.Equals(AsBytes(text ? std::string_view(text) : std::string_view()));
    }
    friend std::strong_ordering operator<=>(const BEncodedString& a, const BEncodedString& b) noexcept {
        return a.CompareTo(b) <=> 0;
    }

    static std::span<const uint8_t> AsBytes(std::string_view text) noexcept {
        return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
    }

private:
    friend struct DecoderAccess;
    BEncodedBytes textBytes_;
};

}  // namespace Zelvano::BEncoding

template <>
struct std::hash<Zelvano::BEncoding::BEncodedString> {
    size_t operator()(const Zelvano::BEncoding::BEncodedString& s) const noexcept {
        auto bytes = s.Span();
        return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
};
