#pragma once

// UTF-8 helpers for text that comes from outside as bytes. Invalid sequences are replaced by
// U+FFFD, one replacement per maximal invalid subpart (the Unicode recommendation).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Zelvano::Utf8 {

// The bytes as valid UTF-8.
std::string Sanitize(std::span<const uint8_t> bytes);
inline std::string Sanitize(std::string_view text) {
    return Sanitize(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}
bool IsValid(std::span<const uint8_t> bytes) noexcept;

// The code points of a UTF-8 text.
std::u32string Decode(std::string_view text);
// Appends one code point as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
void Append(std::string& out, char32_t codePoint);
// Each byte as the code point of the same value (Latin-1), in UTF-8.
std::string FromLatin1(std::string_view bytes);

}  // namespace Zelvano::Utf8
