/*
 * Builds hex and percent-escaped text from raw bytes, taking each digit from Digit().
 */
#include "platform/core/Hex.h"

namespace Rivulo::Platform::Hex {

std::string Encode(std::span<const uint8_t> bytes, Case letters, std::string_view separator) {
    std::string out;
    // Three bytes with a one-character separator need 3 * 3 - 1 = 8 characters. Empty input is
    // handled apart because the unsigned subtraction would wrap.
    out.reserve(bytes.empty() ? 0 : bytes.size() * (2 + separator.size()) - separator.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            out += separator;
        }
        out.push_back(Digit(bytes[i] >> 4, letters));
        // Digit() masks to the low four bits, so 0xAF gives 'A' from the shift and 'F' here.
        out.push_back(Digit(bytes[i], letters));
    }
    return out;
}

std::string PercentEscape(std::span<const uint8_t> bytes, bool (*keep)(uint8_t), Case letters) {
    std::string out;
    out.reserve(bytes.size());
    for (uint8_t b : bytes) {
        if (keep(b)) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back('%');
            out.push_back(Digit(b >> 4, letters));
            out.push_back(Digit(b, letters));
        }
    }
    return out;
}

std::string PercentEscapeUnprintable(std::span<const uint8_t> bytes) {
    // Escaping '%' too keeps the output unambiguous: a raw '%' becomes "%25", while a space stays
    // as it is.
    return PercentEscape(bytes, [](uint8_t b) { return b >= 0x20 && b < 0x7F && b != '%'; });
}

}  // namespace Rivulo::Platform::Hex
