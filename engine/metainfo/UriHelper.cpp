/*
 * Percent-encodes bytes for URLs and turns such text back into raw bytes. Encoding hands the bytes
 * to a shared hex helper together with a predicate for the characters that stay bare. Decoding
 * copies text without escapes unchanged; otherwise it walks code points, so that an escape may
 * stand for one byte or for a whole character.
 */
#include "engine/metainfo/UriHelper.h"

#include "engine/metainfo/Utf8.h"
#include "platform/core/Hex.h"

namespace Zelvano {

namespace {

namespace Hex = Rivulo::Platform::Hex;

// '~' and '/' are not in the set, so they come out as %7e and %2f.
bool Unreserved(uint8_t b) noexcept {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '!' ||
           b == '\'' || b == '(' || b == ')' || b == '*' || b == '-' || b == '.' || b == '_';
}

// A code below 256 is one byte of that value; a larger one its UTF-8 bytes.
void AppendCode(std::vector<uint8_t>& out, char32_t code) {
    if (code < 256) {
        out.push_back(static_cast<uint8_t>(code));
        return;
    }
    std::string utf8;
    Utf8::Append(utf8, code);
    out.insert(out.end(), utf8.begin(), utf8.end());
}

}  // namespace

std::string UriHelper::UrlEncode(std::span<const uint8_t> bytes) {
    return Hex::PercentEscape(bytes, Unreserved, Hex::Case::Lower);
}

std::string UriHelper::UrlEncode(std::string_view text) {
    return UrlEncode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::vector<uint8_t> UriHelper::UrlDecode(std::string_view text) {
    if (text.find_first_of("%+") == std::string_view::npos) {
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    std::u32string chars = Utf8::Decode(text);
    size_t n = chars.size();
    std::vector<uint8_t> out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < n) {
        char32_t c = chars[i];
        // A '%' directly followed by another '%' stays literal, so %%41 gives %A.
        if (c == '%' && i + 2 < n && chars[i + 1] != '%') {
            if (chars[i + 1] == 'u' && i + 5 < n) {
                int h0 = Hex::Value(chars[i + 2]), h1 = Hex::Value(chars[i + 3]);
                int h2 = Hex::Value(chars[i + 4]), h3 = Hex::Value(chars[i + 5]);
                if (h0 >= 0 && h1 >= 0 && h2 >= 0 && h3 >= 0) {
                    // %u20AC gives 0x20AC, which goes out as E2 82 AC; %u0041 gives the single
                    // byte 41.
                    AppendCode(out, static_cast<char32_t>(h0 << 12 | h1 << 8 | h2 << 4 | h3));
                    i += 6;
                } else {
                    out.push_back('%');
                    i += 1;
                }
                continue;
            }
            int h0 = Hex::Value(chars[i + 1]), h1 = Hex::Value(chars[i + 2]);
            if (h0 >= 0 && h1 >= 0) {
                out.push_back(static_cast<uint8_t>(h0 << 4 | h1));
                i += 3;
            } else {
                // Only the '%' is consumed, so the characters after it are examined again: in
                // %4%41 the second escape still decodes, giving %4A.
                out.push_back('%');
                i += 1;
            }
            continue;
        }
        if (c == '+') {
            out.push_back(' ');
        } else {
            AppendCode(out, c);
        }
        ++i;
    }
    return out;
}

}  // namespace Zelvano
