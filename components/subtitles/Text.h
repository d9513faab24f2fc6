#pragma once
// Text helpers of the subtitle readers: byte decoding, UTF-32 ↔ UTF-8, white space.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Captivo {

// UTF-8 when the bytes are valid UTF-8, else Windows-1252 (undefined bytes become U+FFFD); a leading
// byte-order mark is dropped.
std::u32string DecodeSubtitleText(std::span<const std::uint8_t> bytes);

bool IsValidUtf8(std::span<const std::uint8_t> bytes);
std::string ToUtf8(std::u32string_view text);

// The characters iswspace accepts.
bool IsSpace(char32_t c);
bool IsAsciiDigit(char32_t c);
bool IsWordChar(char32_t c);  // [A-Za-z0-9_]
char32_t ToLower(char32_t c);
std::u32string ToLower(std::u32string_view text);
std::u32string Trim(std::u32string_view text);

// A decimal number as base-10 wcstol reads it (leading white space, optional sign), saturated to
// ±limit; 0 when no digit follows.
std::int64_t ReadDecimal(std::u32string_view text, std::int64_t limit);

}  // namespace Captivo
