/*
 * Turns a tree of values into bencoded bytes in two recursive walks that have to agree: Length
 * adds up the size, and Write sends the bytes through a bounds-checked Writer. The allocating
 * Encode sizes its vector by the first walk, passes it to the buffer overload for the second and
 * compares the counts. Dictionary entries go out in the order the container stores them, since
 * nothing here sorts.
 */
#include "engine/metainfo/BEncodedValue.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodedDocument.h"
#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/BEncodedString.h"

// Encoding: the exact length first, then the bytes into a buffer of that size.

namespace Zelvano::BEncoding {

namespace {

size_t DecimalDigits(uint64_t value) noexcept {
    // Starts at 1 because zero still takes one digit; 1234 is divided three times and gives 4.
    size_t n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

uint64_t Magnitude(int64_t value) noexcept {
    // The negation is done unsigned because the lowest int64_t has no positive counterpart: -5
    // gives 5, and -2^63 gives 2^63 without signed overflow.
    return value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

size_t Length(const BEncodedValue& value) {
    switch (value.Kind()) {
        case BEncodedKind::String: {
            size_t n = static_cast<const BEncodedString&>(value).Span().size();
            // Length prefix, colon, then the bytes: "spam" becomes 4:spam, so 1 + 1 + 4 = 6. An
            // empty string still takes 2.
            return DecimalDigits(n) + 1 + n;
        }
        case BEncodedKind::Number: {
            int64_t n = static_cast<const BEncodedNumber&>(value).Number();
            // The 2 is for 'i' and 'e': -42 becomes i-42e, so 2 + 1 + 2 = 5.
            return 2 + (n < 0 ? 1 : 0) + DecimalDigits(Magnitude(n));
        }
        case BEncodedKind::List: {
            size_t total = 2;
            for (const auto& item : DecoderAccess::Items(static_cast<const BEncodedList&>(value))) {
                total += Length(*item);
            }
            return total;
        }
        case BEncodedKind::Dictionary: {
            size_t total = 2;
            for (const auto& [key, item] : DecoderAccess::Entries(static_cast<const BEncodedDictionary&>(value))) {
                total += Length(key) + Length(*item);
            }
            return total;
        }
    }
    return 0;
}

// A cursor over the room from p_ to end_. Each write checks the room before it moves p_, so a
// failed write stores nothing itself, but the bytes of earlier writes stay in the buffer.
class Writer {
public:
    Writer(uint8_t* p, uint8_t* end) noexcept : p_(p), end_(end) {}

    void Byte(uint8_t b) {
        Need(1);
        *p_++ = b;
    }
    void Bytes(const uint8_t* data, size_t n) {
        Need(n);
        // memcpy must not be given a null pointer even for zero bytes, and an empty span may have
        // one.
        if (n != 0) {
            std::memcpy(p_, data, n);
        }
        p_ += n;
    }
    void Decimal(uint64_t value) {
        // The largest uint64_t has 20 digits, so to_chars cannot run out of room here and its
        // error code can be ignored.
        char digits[24];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
        (void)ec;
        Bytes(reinterpret_cast<const uint8_t*>(digits), static_cast<size_t>(end - digits));
    }
    uint8_t* Position() const noexcept { return p_; }

private:
    void Need(size_t n) const {
        if (static_cast<size_t>(end_ - p_) < n) {
            throw IndexOutOfRangeException();
        }
    }

    uint8_t* p_;
    uint8_t* end_;
};

void Write(const BEncodedValue& value, Writer& out) {
    switch (value.Kind()) {
        case BEncodedKind::String: {
            auto bytes = static_cast<const BEncodedString&>(value).Span();
            out.Decimal(bytes.size());
            out.Byte(':');
            out.Bytes(bytes.data(), bytes.size());
            return;
        }
        case BEncodedKind::Number: {
            int64_t n = static_cast<const BEncodedNumber&>(value).Number();
            out.Byte('i');
            if (n < 0) {
                out.Byte('-');
            }
            out.Decimal(Magnitude(n));
            out.Byte('e');
            return;
        }
        case BEncodedKind::List:
            out.Byte('l');
            for (const auto& item : DecoderAccess::Items(static_cast<const BEncodedList&>(value))) {
                Write(*item, out);
            }
            out.Byte('e');
            return;
        case BEncodedKind::Dictionary:
            out.Byte('d');
            for (const auto& [key, item] : DecoderAccess::Entries(static_cast<const BEncodedDictionary&>(value))) {
                Write(key, out);
                Write(*item, out);
            }
            out.Byte('e');
            return;
    }
}

}  // namespace

size_t BEncodedValue::LengthInBytes() const { return Length(*this); }

size_t BEncodedValue::Encode(std::span<uint8_t> buffer, size_t offset) const {
    // An offset equal to the size passes this check, but then the first byte written throws the
    // same exception.
    if (offset > buffer.size()) {
        throw IndexOutOfRangeException();
    }
    Writer out(buffer.data() + offset, buffer.data() + buffer.size());
    Write(*this, out);
    // The count of bytes written, not the end position in the buffer.
    return static_cast<size_t>(out.Position() - (buffer.data() + offset));
}

std::vector<uint8_t> BEncodedValue::Encode() const {
    std::vector<uint8_t> bytes(LengthInBytes());
    // A walk that wrote more than Length promised would already have thrown in Writer, so this
    // catches one that wrote less.
    if (Encode(bytes, 0) != bytes.size()) {
        throw BEncodingException("Error encoding the data");
    }
    return bytes;
}

}  // namespace Zelvano::BEncoding
