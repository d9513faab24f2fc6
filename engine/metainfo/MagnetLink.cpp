/*
 * Reads a magnet URI into a hash, a name, trackers and web seeds. The constructor makes one pass
 * that cuts the link at "?", then at "&" and ";", then at "=", using views into the caller's text.
 * Values are unescaped only after the cutting, so an escaped separator such as "%26" stays part of
 * its value. A malformed hash is reported as the link's own exception type, with the whole link
 * attached.
 */
#include "engine/metainfo/MagnetLink.h"

#include "platform/core/Hex.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace Zelvano {

namespace {

namespace Hex = Rivulo::Platform::Hex;

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when there is none.
size_t Utf8SequenceLength(std::basic_string_view<uint8_t> bytes) noexcept {
    // Needs at least one byte; the caller's loop condition sees to that.
    uint8_t b0 = bytes[0];
    size_t length = 0;
    // Bounds for the second byte, which some lead bytes narrow.
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (b0 < 0x80) {
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        // E0 with a second byte below A0 would be an overlong form, and ED with one above 9F a
        // surrogate.
        low = b0 == 0xE0 ? 0xA0 : 0x80;
        high = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        // F0 below 90 would be overlong, and F4 above 8F would pass U+10FFFF.
        low = b0 == 0xF0 ? 0x90 : 0x80;
        high = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Stray continuation bytes, C0, C1 and F5 upwards start no sequence.
        return 0;
    }
    if (bytes.size() < length || bytes[1] < low || bytes[1] > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (bytes[i] < 0x80 || bytes[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

// Cuts at any one of the separator characters and keeps empty pieces: "a&&b" gives three. The
// result has at least one piece, even for empty text, so callers may read the first unchecked. The
// pieces are views and must not outlive the text.
std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool StartsWith(std::string_view text, std::string_view prefix) noexcept {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string MagnetLink::UnescapeDataString(std::string_view text) {
    std::string out;
    // Enough for any result, as decoding never makes the text longer.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            out += text[i++];
            continue;
        }
        // A run of well-formed escapes, decoded together so that multi-byte characters join up.
        size_t runStart = i;
        std::basic_string<uint8_t> bytes;
        // The bound keeps both digits inside the text. "%E2%82%AC" is gathered as three bytes and
        // comes out as one character.
        while (i + 2 < text.size() && text[i] == '%' && Hex::Value(text[i + 1]) >= 0 && Hex::Value(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<uint8_t>(Hex::Value(text[i + 1]) << 4 | Hex::Value(text[i + 2])));
            i += 3;
        }
        if (bytes.empty()) {
            out += text[i++];  // a "%" that starts no escape
            continue;
        }
        std::basic_string_view<uint8_t> view(bytes);
        size_t pos = 0;
        while (pos < view.size()) {
            size_t length = Utf8SequenceLength(view.substr(pos));
            if (length == 0) {
                // Each byte came from three characters, so byte `pos` was written at runStart +
                // pos * 3. Only that byte is passed over, and the rest still decode: "%ff%41"
                // gives "%ffA".
                out.append(text.substr(runStart + pos * 3, 3));  // stays as written
                ++pos;
            } else {
                out.append(reinterpret_cast<const char*>(view.data() + pos), length);
                pos += length;
            }
        }
    }
    return out;
}

MagnetLink::MagnetLink(std::string_view url) {
    ParseMagnetLink(url);
}

void MagnetLink::ParseMagnetLink(std::string_view url) {
    std::vector<std::string_view> pieces = Split(url, "?");
    if (pieces[0] != "magnet:") {
        throw UnsupportedMangetLinkException("The magnet link must start with 'magnet:?'.", std::string(url));
    }
    if (pieces.size() == 1) {
        return;
    }
    for (std::string_view parameter : Split(pieces[1], "&;")) {
        std::vector<std::string_view> keyValue = Split(parameter, "=");
        // Only a plain name=value pair is used; "dn" alone or "tr=a=b" is skipped, before its name
        // is checked.
        if (keyValue.size() != 2) {
            continue;
        }
        std::string_view name = keyValue[0];
        std::string_view rawValue = keyValue[1];
        if (name.size() < 2) {
            throw UnsupportedMangetLinkException(
                "The magnet link parameter '" + std::string(parameter) + "' has no valid name.", std::string(url));
        }
        std::string_view key = name.substr(0, 2);
        if (key == "xt") {
            // A later "xt" is not even looked at, so a malformed one cannot fail a link that
            // already has its hash.
            if (infoHash_) {
                continue;
            }
            // Owns the decoded text that `hash` points into, so it must live until the hash is
            // parsed.
            std::string value = UnescapeDataString(rawValue);
            std::string_view hash;
            if (StartsWith(value, "urn:btih:") || StartsWith(value, "urn:sha1:")) {
                // Both prefixes are nine characters long.
                hash = std::string_view(value).substr(9);
            } else {
                continue;  // another kind of urn
            }
            try {
                if (hash.size() == 40) {
                    infoHash_ = InfoHash::FromHex(hash);
                } else if (hash.size() == 32) {
                    infoHash_ = InfoHash::FromBase32(hash);
                } else {
                    throw UnsupportedMangetLinkException("Infohash must be base32 or hex encoded.", std::string(url));
                }
            } catch (const UnsupportedMangetLinkException&) {
                // Passes the length error on unchanged, before the next handler could wrap it in a
                // second message.
                throw;
            } catch (const std::invalid_argument& e) {  // ArgumentException and FormatException
                throw UnsupportedMangetLinkException(std::string("Invalid infohash in the magnet link: ") + e.what(),
                                                     std::string(url));
            }
        } else if (key == "tr") {
            // Repeated trackers and web seeds add up, whereas a repeated "dn" replaces the name.
            announceUrls_.Add(UnescapeDataString(rawValue));
        } else if (key == "as") {
            webseeds_.push_back(UnescapeDataString(rawValue));
        } else if (key == "dn") {
            // "+" is a space in a query; an escaped "%2B" is a real plus, so spaces come first.
            std::string spaced(rawValue);
            // "a+b%2Bc" becomes "a b%2Bc" here and "a b+c" once unescaped.
            std::replace(spaced.begin(), spaced.end(), '+', ' ');
            name_ = UnescapeDataString(spaced);
        }
    }
}

}  // namespace Zelvano
