#pragma once

// The 20-byte identity of a torrent, compared byte for byte and read from and written to its hex,
// base32 and URL-encoded forms.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvano {

class InfoHash {
public:
    static constexpr size_t Length = 20;
    using Bytes = std::array<uint8_t, Length>;

    // ArgumentException "Infohash must be exactly 20 bytes long" ("infoHash") for another length.
    explicit InfoHash(std::span<const uint8_t> infoHash);
    explicit InfoHash(const Bytes& infoHash) noexcept : hash_(infoHash) {}

    const Bytes& Hash() const noexcept { return hash_; }
    std::vector<uint8_t> ToArray() const { return {hash_.begin(), hash_.end()}; }
    // 40 upper-case hex digits.
    std::string ToHex() const;
    // Upper-case hex pairs joined by "-".
    std::string ToString() const;
    std::string UrlEncode() const;

    bool Equals(const InfoHash& other) const noexcept { return hash_ == other.hash_; }
    // True for 20 equal bytes.
    bool Equals(std::span<const uint8_t> bytes) const noexcept;
    // The first four bytes as a little-endian signed 32-bit value.
    int32_t GetHashCode() const noexcept;

    friend bool operator==(const InfoHash& a, const InfoHash& b) noexcept { return a.hash_ == b.hash_; }
    friend std::strong_ordering operator<=>(const InfoHash& a, const InfoHash& b) noexcept {
        return a.hash_ <=> b.hash_;
    }

    // 40 hex digits, either case; ArgumentException "Infohash must be 40 characters long" for
    // another length, FormatException for a pair that is not hex.
    static InfoHash FromHex(std::string_view infoHash);
    // 32 base32 characters (RFC 4648, either case, no padding).
    static InfoHash FromBase32(std::string_view infoHash);
    // The bytes of a URL-encoded text, which must be 20.
    static InfoHash UrlDecode(std::string_view infoHash);
    // The hash of "xt=urn:btih:" of a "magnet:?" link, in hex or base32.
    static InfoHash FromMagnetLink(std::string_view magnetLink);

private:
    Bytes hash_;
};

}  // namespace Zelvano

template <>
struct std::hash<Zelvano::InfoHash> {
    size_t operator()(const Zelvano::InfoHash& hash) const noexcept {
        // The bytes are a SHA-1 already: any eight of them spread well.
        size_t value = 0;
        for (size_t i = 0; i < sizeof value; ++i) {
            value = value << 8 | hash.Hash()[i];
        }
        return value;
    }
};
