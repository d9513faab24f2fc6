/*
 * Validates, repairs, decodes and builds UTF-8. Next is the one decoder: IsValid, Sanitize and
 * Decode call it in a loop with an index that it moves forward by at least one byte, so the loops
 * end. Append is the matching encoder, which Sanitize uses for replacements and FromLatin1 for
 * each byte. No state is kept between calls.
 */
#include "engine/metainfo/Utf8.h"

#include <cstdint>
#include <cstring>

namespace Zelvano::Utf8 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one sequence at data[i]; returns its code point (kReplacement for an invalid subpart)
// and advances i past the sequence or the maximal invalid subpart.
char32_t Next(std::span<const uint8_t> data, size_t& i) noexcept {
    // i must be below data.size(); this read is not checked.
    uint8_t b0 = data[i];
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    size_t need;
    char32_t cp;
    uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // E0 and F0 raise the lower bound to refuse encodings longer than needed; ED lowers the
        // upper bound to keep out surrogates, and F4 to stop at U+10FFFF.
        if (b0 == 0xE0) {
            lo = 0xA0;
        } else if (b0 == 0xED) {
            hi = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) {
            lo = 0x90;
        } else if (b0 == 0xF4) {
            hi = 0x8F;
        }
    } else {
        // A stray continuation byte, C0, C1 or F5 and above cannot start a sequence, so it is
        // skipped alone.
        ++i;
        return kReplacement;
    }
    size_t j = i + 1;
    for (size_t k = 0; k < need; ++k, ++j) {
        if (j >= data.size()) {
            i = j;
            return kReplacement;
        }
        uint8_t b = data[j];
        uint8_t min = k == 0 ? lo : 0x80;
        uint8_t max = k == 0 ? hi : 0xBF;
        if (b < min || b > max) {
            // The byte that did not fit is left for the next call: E2 82 41 gives one U+FFFD, then
            // 'A'.
            i = j;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i = j;
    return cp;
}

}  // namespace

bool IsValid(std::span<const uint8_t> bytes) noexcept {
    size_t i = 0;
    while (i < bytes.size()) {
        // Plain ASCII, the common case, eight bytes at a time.
        if (i + 8 <= bytes.size()) {
            uint64_t word = 0;
            std::memcpy(&word, bytes.data() + i, 8);
            // The mask tests the top bit of each byte, so byte order does not matter.
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        size_t start = i;
        char32_t cp = Next(bytes, i);
        // The code point alone cannot tell a real U+FFFD from a failure, and a failed sequence may
        // also span three bytes (F0 90 80 at the end of the input), so the bytes themselves are
        // compared.
        if (cp == kReplacement) {
            // A real U+FFFD (EF BF BD) is valid; anything else that gave it is not.
            if (!(i - start == 3 && bytes[start] == 0xEF && bytes[start + 1] == 0xBF &&
                  bytes[start + 2] == 0xBD)) {
                return false;
            }
        }
    }
    return true;
}

std::string Sanitize(std::span<const uint8_t> bytes) {
    if (IsValid(bytes)) {
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::string out;
    out.reserve(bytes.size() + 8);
    size_t i = 0;
    while (i < bytes.size()) {
        size_t start = i;
        char32_t cp = Next(bytes, i);
        if (cp == kReplacement) {
            Append(out, kReplacement);
        } else {
            out.append(reinterpret_cast<const char*>(bytes.data() + start), i - start);
        }
    }
    return out;
}

std::u32string Decode(std::string_view text) {
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    std::u32string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < bytes.size()) {
        out.push_back(Next(bytes, i));
    }
    return out;
}

void Append(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        cp = kReplacement;
    }
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC gives E2 82 AC: the top 4 bits, then 6 and 6.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string FromLatin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // The cast matters where char is signed: E9 would otherwise widen to a huge value and
        // become U+FFFD instead of C3 A9.
        Append(out, static_cast<uint8_t>(c));
    }
    return out;
}

}  // namespace Zelvano::Utf8
