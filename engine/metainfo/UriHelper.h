#pragma once

// Percent-encoding of byte strings for tracker URLs and the tracker server's query parsing.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvano {

class UriHelper {
public:
    // ASCII letters, digits and ! ' ( ) * - . _ stand as they are; every other byte is "%" and two
    // lower-case hex digits.
    static std::string UrlEncode(std::span<const uint8_t> bytes);
    // The UTF-8 bytes of the text, encoded as above.
    static std::string UrlEncode(std::string_view text);
    // "%xx" and "%uxxxx" escapes and "+" (a space) decoded; malformed escapes stay as they are.
    static std::vector<uint8_t> UrlDecode(std::string_view text);
};

}  // namespace Zelvano
