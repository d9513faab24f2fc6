/*
 * Works out how subtitle bytes are encoded, decodes them to UTF-8, converts between UTF-8 and
 * UTF-32, and classifies characters for the parsers. DecodeSubtitleBytes asks
 * DetectSubtitleEncoding for the encoding, then either copies the bytes unchanged or sends each
 * decoded character through LineEndSink, which settles line ends and writes UTF-8. DecodeUtf8At
 * checks nothing, so its callers first ask ValidUtf8At; when that refuses, SkipBadUtf8 moves on
 * and one U+FFFD stands for the whole bad run. The functions keep no state between calls.
 */
#include "components/subtitles/Text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <optional>

namespace Captivo {

namespace {

// Windows-1252 bytes 0x80 to 0x9F; 0 marks the five undefined ones.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Needs the whole sequence to be present, since the loop reads b[i + k] unchecked. E2 82 AC builds
// 0x2, 0x82, then 0x20AC, and i moves by 3.
char32_t DecodeUtf8At(std::span<const std::uint8_t> b, std::size_t& i) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
        ++i;
        return c;
    }
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    char32_t cp = c & (extra == 3 ? 0x07 : extra == 2 ? 0x0F : 0x1F);
    for (int k = 1; k <= extra; ++k) {
        cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    i += extra + 1;
    return cp;
}

}  // namespace

namespace {

// The length of a valid UTF-8 sequence at i, or 0.
std::size_t ValidUtf8At(std::span<const std::uint8_t> b, std::size_t i) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
        return 1;
    }
    int extra;
    char32_t minimum;
    // C0 and C1 could only begin overlong forms, and F5 and above would pass 0x10FFFF, so neither
    // is a lead byte here.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // Refuses a sequence cut off by the end: two bytes left cannot hold a lead byte with two more
    // to come.
    if (b.size() - i <= static_cast<std::size_t>(extra)) {
        return 0;
    }
    char32_t cp = c & (extra == 3 ? 0x07 : extra == 2 ? 0x0F : 0x1F);
    for (int k = 1; k <= extra; ++k) {
        if ((b[i + k] & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode fail here: E0 80 AF decodes to 0x2F,
    // below the minimum of 0x800.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return static_cast<std::size_t>(extra) + 1;
}

// Past a bad sequence: its first byte and the continuation bytes that follow it.
std::size_t SkipBadUtf8(std::span<const std::uint8_t> b, std::size_t i) {
    // The step of at least one byte guarantees that the calling loops end. E2 82 before a letter
    // is passed in one go.
    ++i;
    while (i < b.size() && (b[i] & 0xC0) == 0x80) {
        ++i;
    }
    return i;
}

// Every other byte of the first lines (up to the second line end, at most 256 bytes) NUL: UTF-16
// without a byte-order mark.
std::optional<TextEncoding> NulPattern(std::span<const std::uint8_t> b) {
    // Rounded down to an even count, because the loop reads bytes in pairs.
    const std::size_t n = std::min<std::size_t>(b.size(), 256) & ~std::size_t{1};
    bool evenNul = true, oddNul = true, evenText = false, oddText = false;
    int lines = 0;
    std::size_t i = 0;
    // Stopping at the second line end limits the test to the opening lines; in an SRT file those
    // are the number and the times, plain ASCII even when the dialogue is not.
    for (; i < n && lines < 2; i += 2) {
        evenNul = evenNul && b[i] == 0;
        oddNul = oddNul && b[i + 1] == 0;
        evenText = evenText || b[i] != 0;
        oddText = oddText || b[i + 1] != 0;
        lines += (b[i] == '\n' && b[i + 1] == 0) || (b[i] == 0 && b[i + 1] == '\n') ? 1 : 0;
    }
    if (i < 4) {
        return std::nullopt;
    }
    // Requiring a non-NUL byte on the text side keeps data that is all NUL from counting as
    // UTF-16.
    if (oddNul && evenText) {
        return TextEncoding::Utf16LE;
    }
    if (evenNul && oddText) {
        return TextEncoding::Utf16BE;
    }
    return std::nullopt;
}

// Expects a valid code point; surrogates and values above 0x10FFFF are replaced before they get
// here.
void PutUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Line ends: CR LF and LF stay, a CR alone (old Mac files) becomes LF.
class LineEndSink {
public:
    explicit LineEndSink(std::string& out) : out_(out) {}
    void operator()(char32_t c) {
        // A CR is held back until the next character shows whether it belongs to a CR LF pair. CR
        // CR LF comes out as LF CR LF, because the first CR stood alone.
        if (pendingCr_) {
            out_.push_back(c == U'\n' ? '\r' : '\n');
        }
        pendingCr_ = c == U'\r';
        if (!pendingCr_) {
            PutUtf8(out_, c);
        }
    }
    // Must be called once after the last character, or a final CR would be lost.
    void Finish() {
        if (pendingCr_) {
            out_.push_back('\n');
        }
    }

private:
    std::string& out_;
    bool pendingCr_ = false;
};

// Valid multi-byte sequences and bad sequences of the bytes read as UTF-8.
std::pair<std::size_t, std::size_t> ScanUtf8(std::span<const std::uint8_t> b) {
    std::size_t valid = 0;
    std::size_t bad = 0;
    for (std::size_t i = 0; i < b.size();) {
        if (b[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = ValidUtf8At(b, i);
        if (n == 0) {
            ++bad;
            i = SkipBadUtf8(b, i);
        } else {
            ++valid;
            i += n;
        }
    }
    return {valid, bad};
}

// A CR that no LF follows.
bool HasLoneCr(std::span<const std::uint8_t> b) {
    const auto* data = b.data();
    for (std::size_t i = 0; i < b.size();) {
        const void* cr = std::memchr(data + i, '\r', b.size() - i);
        if (cr == nullptr) {
            return false;
        }
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - data) + 1;
        if (i == b.size() || data[i] != '\n') {
            return true;
        }
    }
    return false;
}

}  // namespace

// A byte-order mark outranks the content, so it is tested first; bomLength is written on each path
// and must not be null.
TextEncoding DetectSubtitleEncoding(std::span<const std::uint8_t> b, std::size_t* bomLength) {
    *bomLength = 0;
    if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        *bomLength = 3;
        return TextEncoding::Utf8;
    }
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        *bomLength = 2;
        return TextEncoding::Utf16LE;
    }
    if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        *bomLength = 2;
        return TextEncoding::Utf16BE;
    }
    if (auto utf16 = NulPattern(b)) {
        return *utf16;
    }
    // UTF-8 but for a few stray bytes stays UTF-8: more valid multi-byte sequences than bad ones,
    // and fewer than one bad one in 1 000 bytes.
    const auto [valid, bad] = ScanUtf8(b);
    // Pure ASCII and empty input have no bad sequence and count as UTF-8. In 3,000 bytes with 40
    // valid sequences, 2 bad ones pass (2,000 < 3,000) and 3 do not.
    if (bad == 0 || (valid > bad && bad * 1000 < b.size())) {
        return TextEncoding::Utf8;
    }
    return TextEncoding::Windows1252;
}

std::string DecodeSubtitleBytes(std::span<const std::uint8_t> bytes) {
    std::size_t bom = 0;
    const TextEncoding encoding = DetectSubtitleEncoding(bytes, &bom);
    const std::span<const std::uint8_t> b = bytes.subspan(bom);
    if (encoding == TextEncoding::Utf8 && ScanUtf8(b).second == 0 && !HasLoneCr(b)) {
        return std::string(b.begin(), b.end());  // already what the decoding gives
    }
    std::string out;
    // Some characters take more bytes in UTF-8 than in the source; the extra eighth spares a
    // reallocation when few do.
    out.reserve(b.size() + b.size() / 8);
    LineEndSink put(out);
    switch (encoding) {
        case TextEncoding::Utf8:
            for (std::size_t i = 0; i < b.size();) {
                const std::size_t n = ValidUtf8At(b, i);
                if (n == 0) {
                    put(U'\uFFFD');
                    i = SkipBadUtf8(b, i);
                } else {
                    put(DecodeUtf8At(b, i));
                }
            }
            break;
        case TextEncoding::Utf16LE:
        case TextEncoding::Utf16BE: {
            const bool little = encoding == TextEncoding::Utf16LE;
            auto unit = [&](std::size_t i) -> char32_t {
                return little ? (b[i] | (char32_t{b[i + 1]} << 8)) : ((char32_t{b[i]} << 8) | b[i + 1]);
            };
            std::size_t i = 0;
            for (; i + 1 < b.size(); i += 2) {
                const char32_t u = unit(i);
                // A high surrogate needs a whole second unit after it. D83D DE00 gives 0x10000 +
                // (0x3D << 10) + 0x200 = 0x1F600.
                if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
                    const char32_t low = unit(i + 2);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        put(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                        i += 2;
                        continue;
                    }
                }
                // An unpaired surrogate has no UTF-8 form. Only that unit is replaced, and the
                // next one is read afresh.
                put(u >= 0xD800 && u <= 0xDFFF ? U'\uFFFD' : u);
            }
            if (i < b.size()) {
                put(U'\uFFFD');  // an odd last byte
            }
            break;
        }
        case TextEncoding::Windows1252:
            for (std::uint8_t c : b) {
                // From 0xA0 up, Windows-1252 bytes equal their code points, as they do below 0x80;
                // only the range between needs the table.
                if (c >= 0x80 && c < 0xA0) {
                    const char16_t mapped = kCp1252High[c - 0x80];
                    put(mapped == 0 ? U'\uFFFD' : static_cast<char32_t>(mapped));
                } else {
                    put(c);
                }
            }
            break;
    }
    put.Finish();
    return out;
}

// Strict, unlike the detection: one bad sequence fails the whole, while empty input passes.
bool IsValidUtf8(std::span<const std::uint8_t> b) {
    for (std::size_t i = 0; i < b.size();) {
        const std::size_t n = ValidUtf8At(b, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::u32string FromUtf8(std::string_view text) {
    const std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::u32string out;
    // A character takes at least one byte, so this reserve is never outgrown.
    out.reserve(text.size());
    for (std::size_t i = 0; i < b.size();) {
        if (ValidUtf8At(b, i) == 0) {
            out.push_back(U'\uFFFD');
            i = SkipBadUtf8(b, i);
        } else {
            out.push_back(DecodeUtf8At(b, i));
        }
    }
    return out;
}

std::u32string DecodeSubtitleText(std::span<const std::uint8_t> bytes) { return FromUtf8(DecodeSubtitleBytes(bytes)); }

std::string ToUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        PutUtf8(out, (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? 0xFFFD : c);
    }
    return out;
}

bool IsSpace(char32_t c) {
    // U+00A0 counts as white space here, so Trim removes it; U+200B does not.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool IsAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool IsWordChar(char32_t c) {
    return IsAsciiDigit(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_';
}

char32_t ToLower(char32_t c) {
    // Covers ASCII and the Latin-1 capitals; 0xD7 is the multiplication sign, which has no lower
    // case. One character gives one character, so lengths and positions stay the same.
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
        return c + 32;
    }
    return c;
}

std::u32string ToLower(std::u32string_view text) {
    std::u32string out(text);
    for (char32_t& c : out) {
        c = ToLower(c);
    }
    return out;
}

std::u32string Trim(std::u32string_view text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && IsSpace(text[b])) {
        ++b;
    }
    while (e > b && IsSpace(text[e - 1])) {
        --e;
    }
    return std::u32string(text.substr(b, e - b));
}

std::int64_t ReadDecimal(std::u32string_view text, std::int64_t limit) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == U'-' || text[i] == U'+')) {
        negative = text[i] == U'-';
        ++i;
    }
    std::int64_t value = 0;
    while (i < text.size() && IsAsciiDigit(text[i])) {
        value = value * 10 + (text[i] - U'0');
        // Clamping after each digit keeps the value from overflowing, provided limit * 10 + 9 fits
        // in 64 bits. Reading stops at the first non-digit, so " -12px" gives -12.
        if (value > limit) {
            value = limit;
        }
        ++i;
    }
    return negative ? -value : value;
}

}  // namespace Captivo
