/*
 * Turns a 20-byte hash into text and reads it back from hex, base32, URL-encoded and magnet forms.
 * The hex and base32 readers check the length of the text, fill a local array and only then build
 * the object, so bad input throws and no partly filled hash gets out. The magnet reader only cuts
 * out the hash text and hands it to one of those two, chosen by length.
 */
#include "engine/metainfo/InfoHash.h"

#include <cstring>

#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/UriHelper.h"
#include "platform/core/Hex.h"

namespace Zelvano {

namespace {

namespace Hex = Rivulo::Platform::Hex;

bool IsWhite(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One byte from two characters: one or two hex digits with white space before or after them.
uint8_t ParseHexPair(char a, char b) {
    int ha = Hex::Value(a), hb = Hex::Value(b);
    if (ha >= 0 && hb >= 0) {
        return static_cast<uint8_t>(ha << 4 | hb);
    }
    // A lone digit counts as the low half: "7 " and " 7" both give 0x07, so 40 characters need not
    // be 40 digits.
    if (ha >= 0 && IsWhite(b)) {
        return static_cast<uint8_t>(ha);
    }
    if (IsWhite(a) && hb >= 0) {
        return static_cast<uint8_t>(hb);
    }
    // Two white spaces end up here too, as at least one digit is needed.
    throw FormatException();
}

// The position of a base32 character (RFC 4648, lower case after folding), or -1.
int Base32Value(char c) noexcept {
    if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a';
    }
    // The digits follow the 26 letters: '2' gives 26 and '7' gives 31, so a value always fits five
    // bits.
    if (c >= '2' && c <= '7') {
        return c - '2' + 26;
    }
    return -1;
}

}  // namespace

InfoHash::InfoHash(std::span<const uint8_t> infoHash) : hash_{} {
    // Must come before the copy, which reads 20 bytes whatever the span holds.
    if (infoHash.size() != Length) {
        throw ArgumentException("Infohash must be exactly 20 bytes long", "infoHash");
    }
    std::memcpy(hash_.data(), infoHash.data(), Length);
}

std::string InfoHash::ToHex() const {
    return Hex::Encode(hash_);
}

std::string InfoHash::ToString() const {
    return Hex::Encode(hash_, Hex::Case::Upper, "-");
}

std::string InfoHash::UrlEncode() const { return UriHelper::UrlEncode(hash_); }

bool InfoHash::Equals(std::span<const uint8_t> bytes) const noexcept {
    // The size test comes first so that memcmp never reads past a shorter span.
    return bytes.size() == Length && std::memcmp(bytes.data(), hash_.data(), Length) == 0;
}

int32_t InfoHash::GetHashCode() const noexcept {
    // Built with shifts, so the result does not depend on the machine's byte order: 01 02 03 04
    // gives 0x04030201.
    uint32_t value = static_cast<uint32_t>(hash_[0]) | static_cast<uint32_t>(hash_[1]) << 8 |
                     static_cast<uint32_t>(hash_[2]) << 16 | static_cast<uint32_t>(hash_[3]) << 24;
    return static_cast<int32_t>(value);
}

InfoHash InfoHash::FromHex(std::string_view infoHash) {
    // Also keeps the index 2 * i + 1 below within the text.
    if (infoHash.size() != Length * 2) {
        throw ArgumentException("Infohash must be 40 characters long", "infoHash");
    }
    Bytes bytes{};
    for (size_t i = 0; i < Length; ++i) {
        bytes[i] = ParseHexPair(infoHash[2 * i], infoHash[2 * i + 1]);
    }
    return InfoHash(bytes);
}

InfoHash InfoHash::FromBase32(std::string_view infoHash) {
    if (infoHash.size() != 32) {
        throw ArgumentException("Infohash must be a base32 encoded 32 character string", "infoHash");
    }
    Bytes bytes{};
    // Four groups of eight characters (40 bits), each giving five bytes, most significant first.
    for (size_t group = 0; group < 4; ++group) {
        uint64_t bits = 0;
        for (size_t i = 0; i < 8; ++i) {
            int value = Base32Value(infoHash[group * 8 + i]);
            if (value < 0) {
                throw ArgumentException("Value is not a valid base32 encoded string", "infoHash");
            }
            bits = bits << 5 | static_cast<uint64_t>(value);
        }
        for (size_t i = 0; i < 5; ++i) {
            // The shifts are 32, 24, 16, 8 and 0, and the cast keeps the low eight bits of each.
            bytes[group * 5 + i] = static_cast<uint8_t>(bits >> (8 * (4 - i)));
        }
    }
    return InfoHash(bytes);
}

InfoHash InfoHash::UrlDecode(std::string_view infoHash) { return InfoHash(UriHelper::UrlDecode(infoHash)); }

InfoHash InfoHash::FromMagnetLink(std::string_view magnetLink) {
    constexpr std::string_view kPrefix = "magnet:?";
    constexpr std::string_view kHashKey = "xt=urn:btih:";
    if (magnetLink.substr(0, kPrefix.size()) != kPrefix) {
        throw ArgumentException("Invalid magnet link format", "magnetLink");
    }
    std::string_view rest = magnetLink.substr(kPrefix.size());
    // The first match counts, and its case must be exact.
    size_t start = rest.find(kHashKey);
    if (start == std::string_view::npos) {
        throw ArgumentException("Magnet link does not contain an infohash", "magnetLink");
    }
    start += kHashKey.size();
    size_t end = rest.find('&', start);
    // The hash runs to the next '&' or, without one, to the end of the link; it is not
    // percent-decoded here.
    std::string_view hash = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (hash.size() == 32) {
        return FromBase32(hash);
    }
    if (hash.size() == 40) {
        return FromHex(hash);
    }
    throw ArgumentException("Infohash must be base32 or hex encoded.", "magnetLink");
}

}  // namespace Zelvano
