#include "lib/utils/Tools.h"

#include <algorithm>

#include "lib/utils/Exceptions.h"

namespace Orvel::Utils {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int Sign(int value) { return (value > 0) - (value < 0); }

// The next run of digits or of other characters, from pos on.
std::string_view NextRun(std::string_view text, size_t& pos) {
    size_t start = pos;
    bool digits = IsDigit(text[pos]);
    while (pos < text.size() && IsDigit(text[pos]) == digits) {
        ++pos;
    }
    return text.substr(start, pos - start);
}

// One code point of UTF-8 at i; a byte that starts no valid sequence stands for itself above the
// Unicode range, so that every text has one fixed reading.
char32_t Decode(std::string_view text, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    char32_t value = 0;
    if (c < 0x80) {
        ++i;
        return c;
    } else if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        value = c & 0x0F;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        value = c & 0x07;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    }
    bool valid = length > 0 && text.size() - i >= length && byte(i + 1) >= low && byte(i + 1) <= high;
    for (size_t k = 2; valid && k < length; ++k) {
        valid = byte(i + k) >= 0x80 && byte(i + k) <= 0xBF;
    }
    if (!valid) {
        ++i;
        return 0x110000 + c;
    }
    for (size_t k = 1; k < length; ++k) {
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    i += length;
    return value;
}

// Simple case folding for Latin, Greek and Cyrillic letters; other code points stay as they are.
char32_t Fold(char32_t c) {
    if (c < 0x80) {
        return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
    }
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) {
        return c + 0x20;
    }
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149) {
            return c;
        }
        if (c == 0x178) {
            return 0xFF;
        }
        if (c == 0x17F) {
            return 's';
        }
        bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        return (c % 2 == 1) == oddUpper ? c + 1 : c;
    }
    if ((c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
        return c + 0x20;
    }
    if (c == 0x3C2) {
        return 0x3C3;
    }
    if (c >= 0x400 && c <= 0x40F) {
        return c + 0x50;
    }
    return c;
}

template <typename Map>
int CompareCodePoints(std::string_view a, std::string_view b, Map map) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t ca = map(Decode(a, i));
        char32_t cb = map(Decode(b, j));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return (i < a.size()) - (j < b.size());
}

int CompareText(std::string_view a, std::string_view b) {
    int folded = CompareCodePoints(a, b, Fold);
    return folded != 0 ? folded : CompareCodePoints(a, b, [](char32_t c) { return c; });
}

size_t LeadingZeros(std::string_view digits) {
    size_t k = digits.find_first_not_of('0');
    return k == std::string_view::npos ? digits.size() : k;
}

int CompareNumbers(std::string_view a, std::string_view b) {
    std::string_view va = a.substr(LeadingZeros(a));
    std::string_view vb = b.substr(LeadingZeros(b));
    if (va.size() != vb.size()) {
        return va.size() < vb.size() ? -1 : 1;
    }
    return Sign(va.compare(vb));
}

// A digit run against another run: the other run's first folded character lies below '0' or above
// '9', which decides whatever the digits are.
int CompareDigitsWithText(std::string_view text) {
    size_t i = 0;
    return Fold(Decode(text, i)) < U'0' ? 1 : -1;
}

void CheckReplacement(char replacement) {
    auto u = static_cast<unsigned char>(replacement);
    if (u < 0x20 || u >= 0x80 || replacement == '/' || replacement == '\\') {
        throw ArgumentException("The replacement character must be printable ASCII other than '/' and '\\'", "replacement");
    }
}

std::string FixName(std::string_view name, char replacement) {
    std::string fixed(name);
    for (char& c : fixed) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\') {
            c = replacement;
        }
    }
    while (!fixed.empty() && fixed.back() == '.') {
        fixed.pop_back();
    }
    return fixed;
}

}  // namespace

int Tools::AlphaNumericCompare(std::string_view a, std::string_view b) {
    size_t i = 0;
    size_t j = 0;
    int zeros = 0;  // the first difference in leading zeros, for a full tie
    while (i < a.size() && j < b.size()) {
        std::string_view ra = NextRun(a, i);
        std::string_view rb = NextRun(b, j);
        bool da = IsDigit(ra[0]);
        bool db = IsDigit(rb[0]);
        int result;
        if (da && db) {
            result = CompareNumbers(ra, rb);
            if (result == 0 && zeros == 0) {
                size_t za = LeadingZeros(ra);
                size_t zb = LeadingZeros(rb);
                zeros = za == zb ? 0 : (za < zb ? -1 : 1);
            }
        } else if (da) {
            result = CompareDigitsWithText(rb);
        } else if (db) {
            result = -CompareDigitsWithText(ra);
        } else {
            result = CompareText(ra, rb);
        }
        if (result != 0) {
            return result;
        }
    }
    if (i < a.size() || j < b.size()) {
        return i < a.size() ? 1 : -1;
    }
    return zeros != 0 ? zeros : Sign(a.compare(b));
}

namespace {

// A code point below 0x7F as one byte one above its value, any other as 0x80 and three bytes; so
// 0 can end a sequence and bytes order as code points do. Written through a cursor into room the
// caller made.
char* AppendCodePoint(char* out, char32_t c) {
    if (c < 0x7F) {
        *out++ = static_cast<char>(c + 1);
        return out;
    }
    const auto v = static_cast<uint32_t>(c);
    *out++ = static_cast<char>(0x80);
    *out++ = static_cast<char>((v >> 16) & 0xFF);
    *out++ = static_cast<char>((v >> 8) & 0xFF);
    *out++ = static_cast<char>(v & 0xFF);
    return out;
}

char* AppendLength(char* out, size_t length) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        *out++ = static_cast<char>((length >> shift) & 0xFF);
    }
    return out;
}

}  // namespace

// Each run becomes a token that orders as the runs compare: a digit run is the code of '0' (which
// falls between the text runs that start below '0' and those above '9'), its length without leading
// zeros and those digits; a text run is its folded code points, an end, its own code points and an
// end. After the tokens: an end, the leading-zero counts of the digit runs, then the bytes.
std::string Tools::AlphaNumericSortKey(std::string_view text) {
    // A byte of a text run takes at most 10 (two codes of four, two ends); a digit at most 10 (a
    // run of one: the code, a length, itself, and four for its zeros); then an end and the text.
    std::string key(text.size() * 11 + 16, '\0');
    std::string zeros(text.size() * 4, '\0');
    char* out = key.data();
    char* zerosOut = zeros.data();
    size_t pos = 0;
    while (pos < text.size()) {
        std::string_view run = NextRun(text, pos);
        if (IsDigit(run[0])) {
            const size_t leading = LeadingZeros(run);
            std::string_view value = run.substr(leading);
            out = AppendCodePoint(out, U'0');
            out = AppendLength(out, value.size());
            out = std::copy(value.begin(), value.end(), out);
            zerosOut = AppendLength(zerosOut, leading);
        } else {
            for (size_t i = 0; i < run.size();) {
                out = AppendCodePoint(out, Fold(Decode(run, i)));
            }
            *out++ = '\0';
            for (size_t i = 0; i < run.size();) {
                out = AppendCodePoint(out, Decode(run, i));
            }
            *out++ = '\0';
        }
    }
    *out++ = '\0';
    out = std::copy(zeros.data(), zerosOut, out);
    out = std::copy(text.begin(), text.end(), out);
    key.resize(static_cast<size_t>(out - key.data()));
    return key;
}

int Tools::AlphaNumericFileNameCompare(std::string_view a, std::string_view b) {
    auto [nameA, extensionA] = SplitFileName(a);
    auto [nameB, extensionB] = SplitFileName(b);
    int result = AlphaNumericCompare(nameA, nameB);
    return result != 0 ? result : AlphaNumericCompare(extensionA, extensionB);
}

std::pair<std::string, std::string> Tools::SplitFileName(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) {
        return {std::string(name), std::string()};
    }
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string Tools::FixInvalidFileNameChars(std::string_view name, char replacement) {
    CheckReplacement(replacement);
    return FixName(name, replacement);
}

std::string Tools::FixInvalidPathChars(std::string_view path, char replacement) {
    CheckReplacement(replacement);
    std::string result = !path.empty() && path[0] == '/' ? "/" : "";
    bool first = true;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find_first_of("/\\", pos);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        std::string piece = FixName(path.substr(pos, end - pos), replacement);
        if (!piece.empty()) {
            if (!first) {
                result += '/';
            }
            result += piece;
            first = false;
        }
        pos = end + 1;
    }
    return result;
}

int64_t Tools::CreateHash64(std::string_view text) {
    uint64_t hash = text.size();
    for (size_t i = 0; i < text.size(); ++i) {
        hash += static_cast<uint64_t>(static_cast<unsigned char>(text[i])) << ((5 * i) % 56);
    }
    return static_cast<int64_t>(hash);
}

}  // namespace Orvel::Utils
