#pragma once

// Inside the value model only: what the two decoders (over a contiguous range, and over a stream
// through the one-byte look-ahead reader) share: the failures they raise, the contiguous source,
// and the readers of the rarer forms of a string's length and of a number, over any source with
// Peek, Skip and Read.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/metainfo/BEncodedValue.h"
#include "engine/metainfo/BEncodingException.h"
#include "engine/metainfo/Utf8.h"

namespace Zelvano::BEncoding::Detail {

inline constexpr const char* kCouldNotFind = "Could not find what value to decode";
inline constexpr const char* kInvalidData = "Invalid data found. Aborting";
inline constexpr const char* kInvalidDataDot = "Invalid data found. Aborting.";
inline constexpr const char* kInvalidNumber = "Invalid number found.";
inline constexpr const char* kCouldntDecodeString = "Couldn't decode string";
inline constexpr const char* kTooDeep = "Invalid data found. Lists and dictionaries are nested too deeply";
inline constexpr const char* kDuplicateKey = "An item with the same key has already been added.";

constexpr bool IsDigit(int b) noexcept { return b >= '0' && b <= '9'; }

// The white space a string's length may carry after its digits.
constexpr bool IsWhite(int b) noexcept { return b == ' ' || (b >= '\t' && b <= '\r'); }

[[noreturn]] void ThrowNotAString(BEncodedKind kind);

// Decodes one value of a contiguous range, as BEncodedValue::DecodeDocument describes.
DecodeResult DecodeRange(std::span<const uint8_t> data, const DecodeOptions& options,
                         std::span<const std::string_view> skip);
// The same with no spans, no skip and an unshared input.
std::shared_ptr<BEncodedValue> DecodeRange(std::span<const uint8_t> data);
// One value from the reader's position; the reader is left right after it.
std::shared_ptr<BEncodedValue> DecodeStream(RawReader& reader);

// A contiguous range read through the interface the stream source has.
class SpanSource {
public:
    SpanSource(const uint8_t* p, const uint8_t* end) noexcept : p_(p), end_(end) {}

    int Peek() const noexcept { return p_ != end_ ? *p_ : -1; }
    int Read() noexcept { return p_ != end_ ? *p_++ : -1; }
    void Skip() noexcept { ++p_; }
    const uint8_t* Cursor() const noexcept { return p_; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// At a digit: a string's length, a signed 32-bit decimal that may carry white space after its
// digits, up to and with its colon. `text` is scratch for the failure's message.
template <class Source>
size_t ReadLengthText(Source& source, std::string& text) {
    int64_t length = 0;
    text.clear();
    bool valid = true;
    bool trailing = false;
    for (;;) {
        int b = source.Peek();
        if (b < 0 || b == ':') {
            break;
        }
        source.Skip();
        text.push_back(static_cast<char>(b));
        if (!valid) {
            continue;
        }
        if (IsDigit(b) && !trailing) {
            length = length * 10 + (b - '0');
            valid = length <= std::numeric_limits<int32_t>::max();
        } else if (IsWhite(b)) {
            trailing = true;
        } else {
            valid = false;
        }
    }
    if (source.Read() != ':') {
        throw BEncodingException(kInvalidData);
    }
    if (!valid) {
        throw BEncodingException("Invalid BEncodedString. Length was '" + Utf8::FromLatin1(text) +
                                 "' instead of a number");
    }
    return static_cast<size_t>(length);
}

// At an 'i': leading zeros, "-0" and an empty digit run are accepted; a magnitude past 64 bits is
// not.
template <class Source>
int64_t ReadNumber(Source& source) {
    source.Skip();  // 'i'
    bool negative = false;
    if (source.Peek() == '-') {
        negative = true;
        source.Skip();
    }
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    // magnitude * 10 + digit <= limit, without a division per digit
    const uint64_t cutoff = (uint64_t{1} << 63) / 10;  // the same for both limits
    const uint64_t lastDigit = limit - cutoff * 10;
    uint64_t magnitude = 0;
    for (;;) {
        int b = source.Peek();
        if (b < 0 || b == 'e') {
            break;
        }
        if (!IsDigit(b)) {
            throw BEncodingException(kInvalidNumber);
        }
        auto digit = static_cast<uint64_t>(b - '0');
        if (magnitude > cutoff || (magnitude == cutoff && digit > lastDigit)) {
            throw BEncodingException(kInvalidNumber);
        }
        magnitude = magnitude * 10 + digit;
        source.Skip();
    }
    if (source.Read() != 'e') {
        throw BEncodingException(kInvalidDataDot);
    }
    return negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace Zelvano::BEncoding::Detail
