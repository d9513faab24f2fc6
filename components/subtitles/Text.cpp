#include "components/subtitles/Text.h"

#include <array>

namespace Captivo {

namespace {

// Windows-1252 bytes 0x80 to 0x9F; 0 marks the five undefined ones.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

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

bool IsValidUtf8(std::span<const std::uint8_t> b) {
    std::size_t i = 0;
    while (i < b.size()) {
        const std::uint8_t c = b[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        char32_t minimum;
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
            return false;
        }
        if (b.size() - i <= static_cast<std::size_t>(extra)) {
            return false;
        }
        char32_t cp = c & (extra == 3 ? 0x07 : extra == 2 ? 0x0F : 0x1F);
        for (int k = 1; k <= extra; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

std::u32string DecodeSubtitleText(std::span<const std::uint8_t> bytes) {
    std::u32string text;
    text.reserve(bytes.size());
    if (IsValidUtf8(bytes)) {
        for (std::size_t i = 0; i < bytes.size();) {
            text.push_back(DecodeUtf8At(bytes, i));
        }
    } else {
        for (std::uint8_t c : bytes) {
            if (c >= 0x80 && c < 0xA0) {
                const char16_t mapped = kCp1252High[c - 0x80];
                text.push_back(mapped == 0 ? U'\uFFFD' : static_cast<char32_t>(mapped));
            } else {
                text.push_back(c);
            }
        }
    }
    if (!text.empty() && text.front() == U'\uFEFF') {
        text.erase(0, 1);
    }
    return text;
}

std::string ToUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c <= 0x10FFFF) {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

bool IsSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool IsAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool IsWordChar(char32_t c) {
    return IsAsciiDigit(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_';
}

char32_t ToLower(char32_t c) {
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
        if (value > limit) {
            value = limit;
        }
        ++i;
    }
    return negative ? -value : value;
}

}  // namespace Captivo
