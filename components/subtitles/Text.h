#pragma once
// Text helpers of the subtitle readers: byte decoding, UTF-32 ↔ UTF-8, white space.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Captivo {

enum class TextEncoding { Utf8, Utf16LE, Utf16BE, Windows1252 };

// How subtitle bytes are encoded: a byte-order mark (UTF-8, UTF-16 LE or BE; bomLength receives its
// size), else UTF-16 when every other byte of the first lines is NUL, else UTF-8 when the bytes are
// UTF-8 but for a few stray sequences (more valid multi-byte sequences than bad ones, and fewer than
// one bad one in 1 000 bytes), else Windows-1252.
TextEncoding DetectSubtitleEncoding(std::span<const std::uint8_t> bytes, std::size_t* bomLength);

// The bytes decoded as DetectSubtitleEncoding says, as UTF-8: bad sequences and undefined bytes become
// U+FFFD, the byte-order mark is dropped, and a CR that no LF follows becomes LF (CR LF stays).
std::string DecodeSubtitleBytes(std::span<const std::uint8_t> bytes);
// The same as characters.
std::u32string DecodeSubtitleText(std::span<const std::uint8_t> bytes);
// UTF-8 to characters; a bad sequence becomes U+FFFD.
std::u32string FromUtf8(std::string_view text);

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
