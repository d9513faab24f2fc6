/*
 * Keeps a string as raw bytes and derives its text, hex form, order, equality and hash from them.
 */
#include "engine/metainfo/BEncodedString.h"

#include <algorithm>
#include <cstring>

#include "engine/metainfo/Utf8.h"
#include "platform/core/Hex.h"

namespace Zelvano::BEncoding {

BEncodedString::BEncodedString(std::string_view text) : BEncodedValue(StaticKind), textBytes_(AsBytes(text)) {}

std::string BEncodedString::Text() const { return Utf8::Sanitize(Span()); }

void BEncodedString::SetText(std::string_view text) {
    WillChange();
    textBytes_.assign(AsBytes(text));
}

std::string BEncodedString::Hex() const {
    return Rivulo::Platform::Hex::Encode(Span(), Rivulo::Platform::Hex::Case::Upper, "-");
}

int BEncodedString::Compare(std::span<const uint8_t> a, std::span<const uint8_t> b) noexcept {
    size_t n = std::min(a.size(), b.size());
    // Bytes compare as unsigned values, and only the sign of the result matters. If the common
    // part is equal the shorter one comes first: "ab" against "abc" gives -1.
    if (n != 0 && std::memcmp(a.data(), b.data(), n) != 0) {
        auto [pa, pb] = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
        return static_cast<int>(*pa) - static_cast<int>(*pb);
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

bool BEncodedString::Equals(std::span<const uint8_t> bytes) const noexcept {
    return bytes.size() == textBytes_.size() &&
           (bytes.empty() || std::memcmp(bytes.data(), textBytes_.data(), bytes.size()) == 0);
}

int32_t BEncodedString::GetHashCode() const noexcept {
    // A plain sum, wrapping at 32 bits, that ignores order: "ab" and "ba" both give 195, so equal
    // hashes do not mean equal strings.
    uint32_t sum = 0;
    for (uint8_t b : textBytes_) {
        sum += b;
    }
    return static_cast<int32_t>(sum);
}

}  // namespace Zelvano::BEncoding
