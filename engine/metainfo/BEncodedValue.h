#pragma once

// The bencoded value model: byte strings, 64-bit integers, lists and dictionaries, shared by
// reference (std::shared_ptr) and mutable. Decoding is iterative and refuses nesting deeper than
// BEncodedValue::MaxDepth, so hostile input cannot exhaust the stack; a declared string length is
// checked against the input before anything of that size is reserved.
//
// The values of one decode form a document: they, the arrays of its lists and dictionaries and the
// bytes of its long strings share a few storage blocks and one count, with no count of their own.
// Every pointer handed out to a value of a document (the decoded top value, and what a list or
// dictionary of it returns: by value, never a reference to what it stores) shares that count, so a
// value kept from a document keeps the whole document alive; the document goes, with everything of
// it, when the last such pointer does. Inside a document nothing counts its own document: a value
// of a document stored into a list or dictionary of the same document is kept without a count. A
// value built by hand keeps its own count as before, and may hold values of any document (stored
// back into that document, it keeps the document alive: a cycle, as between any two values that
// hold each other). Handing out a value of a document costs one atomic step on its count, as the
// copy of a pointer does. On request (DecodeOptions::SharedInput) long strings point into the
// input instead of copying it.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/metainfo/BEncodingException.h"
#include "engine/metainfo/Exceptions.h"

namespace Zelvano::BEncoding {

class BEncodedValue;
class DecodeArena;
class RawReader;

enum class BEncodedKind : uint8_t { String, Number, List, Dictionary };

// Where one decoded value lies in the decoded bytes.
struct RawValueSpan {
    const BEncodedValue* Value = nullptr;
    size_t Offset = 0;  // from the start of the decoded range
    size_t Length = 0;
    int Depth = 0;  // 0 for the top value, 1 for its items, ...
};

struct DecodeOptions {
    bool Strict = true;
    // Record the raw span of every value down to this depth (0: the top value only); -1 records none.
    int SpanDepth = -1;
    // When set, it must keep the decoded bytes alive: strings then point into them instead of
    // holding copies, and the document keeps this owner until its last value is gone.
    std::shared_ptr<const void> SharedInput;
};

struct DecodeResult {
    std::shared_ptr<BEncodedValue> Value;
    size_t BytesRead = 0;  // the value's encoded length; whatever follows it was not read
    std::vector<RawValueSpan> Spans;
    // Where the skipped value lay (Value null), when there was one to skip.
    std::optional<RawValueSpan> Skipped;

    // The recorded span of `value` (compared by identity), if it was recorded.
    std::optional<RawValueSpan> SpanOf(const BEncodedValue& value) const;
};

class BEncodedValue {
public:
    // The deepest nesting of lists and dictionaries that decoding accepts.
    static constexpr int MaxDepth = 1000;

    BEncodedKind Kind() const noexcept { return static_cast<BEncodedKind>(bits_ & kKindBits); }

    // A new array holding the value's encoding.
    std::vector<uint8_t> Encode() const;
    // Writes the encoding at `offset` and returns the count written; IndexOutOfRangeException when
    // the buffer is too small (size it with LengthInBytes).
    size_t Encode(std::span<uint8_t> buffer, size_t offset) const;
    // The exact number of bytes Encode writes.
    size_t LengthInBytes() const;

    // A string's Text, a number's decimal form, a list's or dictionary's encoding read as UTF-8.
    std::string ToString() const;
    bool Equals(const BEncodedValue& other) const;
    int32_t GetHashCode() const;

    // Each decodes exactly one value and leaves what follows it unread. Malformed input fails with
    // BEncodingException; a repeated dictionary key with ArgumentException; a key that is not a
    // string with InvalidCastException. The strict flag is kept by the reader and changes nothing.
    static std::shared_ptr<BEncodedValue> Decode(std::span<const uint8_t> data, bool strict = true);
    // The range [offset, offset + length) of the buffer; ArgumentOutOfRangeException ("length") when
    // it does not lie inside the buffer.
    static std::shared_ptr<BEncodedValue> Decode(std::span<const uint8_t> buffer, size_t offset,
                                                 size_t length, bool strict = true);
    // From the stream's position; the stream is left right after the value.
    static std::shared_ptr<BEncodedValue> Decode(std::istream& stream);
    static std::shared_ptr<BEncodedValue> Decode(RawReader& reader);

    // Typed forms: a value of another kind fails with InvalidCastException.
    template <class T>
    static std::shared_ptr<T> Decode(std::span<const uint8_t> data, bool strict = true);
    template <class T>
    static std::shared_ptr<T> Decode(std::span<const uint8_t> buffer, size_t offset, size_t length,
                                     bool strict = true);
    template <class T>
    static std::shared_ptr<T> Decode(std::istream& stream);
    template <class T>
    static std::shared_ptr<T> Decode(RawReader& reader);

    // Decoding that also reports how many bytes the value took and, on request, the raw bytes of
    // the values down to options.SpanDepth.
    static DecodeResult DecodeDocument(std::span<const uint8_t> data, const DecodeOptions& options = {});
    // As above, but the value at the key path `skip` from the top value (for example "info", then
    // "files") is only read: it is checked as strictly as any other and fails as it would, but
    // nothing of it is built, its entry is left out of its dictionary, and Skipped gives its span.
    static DecodeResult DecodeDocument(std::span<const uint8_t> data, const DecodeOptions& options,
                                       std::span<const std::string_view> skip);

    // A deep copy, made by decoding the value's own encoding (so, like decoding, it refuses values
    // nested deeper than MaxDepth).
    template <class T>
    static std::shared_ptr<T> Clone(const T& value);

protected:
    // No vtable: the kind tag picks the code. A value is destroyed as its own kind (the pointers
    // made by std::make_shared and the document do so), never through this class.
    ~BEncodedValue() = default;
    explicit BEncodedValue(BEncodedKind kind) noexcept : bits_(static_cast<uintptr_t>(kind)) {}
    // A copy belongs to no document; an assignment keeps the target's.
    BEncodedValue(const BEncodedValue& other) noexcept : bits_(other.bits_ & kKindBits) {}
    BEncodedValue& operator=(const BEncodedValue&) noexcept { return *this; }

    // The document this value is part of; null for a value built by hand.
    DecodeArena* Document() const noexcept { return reinterpret_cast<DecodeArena*>(bits_ & ~kFlagBits); }

    // Before any change that may leave the value something to free: the document frees nothing of
    // its values but what they ask it to, so a value of a document asks it to run its destructor.
    void WillChange() {
        if ((bits_ & ~kKindBits) != 0 && (bits_ & kKept) == 0) {
            Keep();
        }
    }

    using Item = std::shared_ptr<BEncodedValue>;
    // A stored item as the pointer to hand out: an item of this value's own document is stored
    // without a count and gets the document's.
    Item Own(const Item& item) const {
        if (HasOwner(item) || Document() == nullptr || !item) {
            return item;
        }
        return Share(Document(), item.get());
    }
    // An item as it is to be stored: one of this value's own document loses its count, which would
    // otherwise keep the document alive for ever.
    Item Adopt(Item item) const {
        if (Document() != nullptr && HasOwner(item) && IsOf(Document(), item)) {
            return Item(std::shared_ptr<void>(), item.get());
        }
        return item;
    }
    // Whether the pointer carries a count (compares the count's address, reads nothing).
    static bool HasOwner(const Item& item) noexcept { return std::shared_ptr<void>().owner_before(item); }

private:
    friend struct DecoderAccess;
    friend class DecodeArena;
    static constexpr uintptr_t kKindBits = 3;
    static constexpr uintptr_t kKept = 4;  // the document runs this value's destructor
    static constexpr uintptr_t kFlagBits = 7;

    void Keep();
    // Runs the destructor of the value's own kind.
    static void Destroy(BEncodedValue* value) noexcept;
    static Item Share(DecodeArena* document, BEncodedValue* value);
    static bool IsOf(DecodeArena* document, const Item& item) noexcept;

    uintptr_t bits_;  // the document's address, kKept and the kind
};

// Kind names as the failures show them ("BEncodedString", ...).
const char* KindName(BEncodedKind kind) noexcept;

// The value as the kind T (BEncodedString, BEncodedNumber, BEncodedList or BEncodedDictionary);
// InvalidCastException when it is another kind, ArgumentNullException ("value") when absent.
template <class T>
std::shared_ptr<T> Cast(const std::shared_ptr<BEncodedValue>& value) {
    if (!value) {
        throw ArgumentNullException("value");
    }
    if (value->Kind() != T::StaticKind) {
        throw InvalidCastException(std::string("Unable to cast object of type '") +
                                   KindName(value->Kind()) + "' to type '" + KindName(T::StaticKind) +
                                   "'.");
    }
    return std::static_pointer_cast<T>(value);
}

// The value as the kind T, or null when it is absent or another kind.
template <class T>
std::shared_ptr<T> TryCast(const std::shared_ptr<BEncodedValue>& value) noexcept {
    if (!value || value->Kind() != T::StaticKind) {
        return nullptr;
    }
    return std::static_pointer_cast<T>(value);
}

template <class T>
std::shared_ptr<T> BEncodedValue::Decode(std::span<const uint8_t> data, bool strict) {
    return Cast<T>(Decode(data, strict));
}

template <class T>
std::shared_ptr<T> BEncodedValue::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length,
                                         bool strict) {
    return Cast<T>(Decode(buffer, offset, length, strict));
}

template <class T>
std::shared_ptr<T> BEncodedValue::Decode(std::istream& stream) {
    return Cast<T>(Decode(stream));
}

template <class T>
std::shared_ptr<T> BEncodedValue::Decode(RawReader& reader) {
    return Cast<T>(Decode(reader));
}

template <class T>
std::shared_ptr<T> BEncodedValue::Clone(const T& value) {
    if constexpr (std::is_same_v<T, BEncodedValue>) {
        return Decode(value.Encode());
    } else {
        return Cast<T>(Decode(value.Encode()));
    }
}

}  // namespace Zelvano::BEncoding
