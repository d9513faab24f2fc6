#pragma once

// How the metainfo loader reads its values: a value as a kind by reference, integers from numbers
// or from text, and byte strings. Failures are the cast's own InvalidCastException, FormatException
// and std::overflow_error, which the loader reports as an invalid torrent.

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/BEncodedString.h"
#include "engine/metainfo/BEncodedValue.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/TorrentFile.h"

namespace Zelvano::Common::Metainfo {

constexpr bool IsNumberSpace(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A decimal integer with white space around it and one leading sign, as the platform's integer parse
// reads it. FormatException for anything else; std::overflow_error when it does not fit T.
template <typename T>
T ParseInteger(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsNumberSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && IsNumberSpace(text[end - 1])) {
        --end;
    }
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
        negative = text[begin] == '-';
        ++begin;
    }
    if (begin == end) {
        throw FormatException();
    }
    // Accumulate as a negative number so that the smallest value fits.
    int64_t value = 0;
    const int64_t min = std::numeric_limits<T>::min();
    const int64_t max = std::numeric_limits<T>::max();
    bool overflow = false;
    for (size_t i = begin; i < end; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') {
            throw FormatException();
        }
        int digit = c - '0';
        if (overflow || value < (min + digit) / 10) {
            overflow = true;  // keep scanning: a later non-digit is a format error, not an overflow
            continue;
        }
        value = value * 10 - digit;
    }
    if (overflow || (!negative && value < -max)) {
        throw std::overflow_error("Value was either too large or too small for an integer.");
    }
    return static_cast<T>(negative ? value : -value);
}

// The value as the kind T, by reference (no count taken); the cast's own error when it is another.
template <class T>
const T& As(const std::shared_ptr<BEncoding::BEncodedValue>& value) {
    if (!value || value->Kind() != T::StaticKind) {
        BEncoding::Cast<T>(value);  // throws
    }
    return static_cast<const T&>(*value);
}

inline std::string TextOf(const std::shared_ptr<BEncoding::BEncodedValue>& value) {
    return value->ToString();
}

// The value's text form read as an integer; a number is taken as it is (its text form would parse
// back to the same value).
template <typename T>
T IntegerOf(const std::shared_ptr<BEncoding::BEncodedValue>& value) {
    if (value && value->Kind() == BEncoding::BEncodedKind::Number) {
        int64_t n = static_cast<const BEncoding::BEncodedNumber&>(*value).Number();
        if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) {
            throw std::overflow_error("Value was either too large or too small for an integer.");
        }
        return static_cast<T>(n);
    }
    return ParseInteger<T>(TextOf(value));
}

inline TorrentFile::Bytes BytesOf(const std::shared_ptr<BEncoding::BEncodedValue>& value) {
    return As<BEncoding::BEncodedString>(value).TextBytes();
}

}  // namespace Zelvano::Common::Metainfo
