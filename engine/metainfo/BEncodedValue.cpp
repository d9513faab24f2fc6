/*
 * Gives bencoded values their text, equality, hash and decoding entry points. With no virtual
 * functions to dispatch on, each operation switches on the kind tag and casts to the concrete
 * class; lists and dictionaries are walked through DecoderAccess and recurse into their items. The
 * decoding overloads do no parsing here: ranges end in Detail::DecodeRange, and streams are
 * wrapped in a RawReader that ends in Detail::DecodeStream.
 */
#include "engine/metainfo/BEncodedValue.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <istream>
#include <utility>

#include "engine/metainfo/BEncodedDecoding.h"
#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodedDocument.h"
#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/BEncodedString.h"
#include "engine/metainfo/RawReader.h"
#include "engine/metainfo/Utf8.h"

namespace Zelvano::BEncoding {

// Words the failure just as Cast<BEncodedString> does, so keep the two in step.
void Detail::ThrowNotAString(BEncodedKind kind) {
    throw InvalidCastException(std::string("Unable to cast object of type '") + KindName(kind) +
                               "' to type 'BEncodedString'.");
}

const char* KindName(BEncodedKind kind) noexcept {
    switch (kind) {
        case BEncodedKind::String:
            return "BEncodedString";
        case BEncodedKind::Number:
            return "BEncodedNumber";
        case BEncodedKind::List:
            return "BEncodedList";
        case BEncodedKind::Dictionary:
            return "BEncodedDictionary";
    }
    // The tag's two bits hold exactly the four enumerators, so a value's own Kind() does not get
    // here.
    return "BEncodedValue";
}

// Linear in the number of recorded spans. The address is compared, so an equal value from another
// decode or a clone gives nullopt.
std::optional<RawValueSpan> DecodeResult::SpanOf(const BEncodedValue& value) const {
    for (const auto& span : Spans) {
        if (span.Value == &value) {
            return span;
        }
    }
    return std::nullopt;
}

std::string BEncodedValue::ToString() const {
    switch (Kind()) {
        case BEncodedKind::String:
            return static_cast<const BEncodedString&>(*this).Text();
        case BEncodedKind::Number:
            return std::to_string(static_cast<const BEncodedNumber&>(*this).Number());
        case BEncodedKind::List:
        case BEncodedKind::Dictionary:
            // Strings inside may hold arbitrary bytes, so the encoding need not be valid UTF-8 as
            // it stands.
            return Utf8::Sanitize(Encode());
    }
    return {};
}

// Structural equality: which document a value belongs to plays no part. Recursion goes one call
// deeper per nesting level.
bool BEncodedValue::Equals(const BEncodedValue& other) const {
    if (this == &other) {
        return true;
    }
    if (Kind() != other.Kind()) {
        return false;
    }
    switch (Kind()) {
        case BEncodedKind::String:
            return static_cast<const BEncodedString&>(*this) == static_cast<const BEncodedString&>(other);
        case BEncodedKind::Number:
            return static_cast<const BEncodedNumber&>(*this) == static_cast<const BEncodedNumber&>(other);
        case BEncodedKind::List: {
            const auto& a = DecoderAccess::Items(static_cast<const BEncodedList&>(*this));
            const auto& b = DecoderAccess::Items(static_cast<const BEncodedList&>(other));
            if (a.size() != b.size()) {
                return false;
            }
            // Order counts: li1ei2ee and li2ei1ee differ at index 0.
            for (size_t i = 0; i < a.size(); ++i) {
                if (!a[i]->Equals(*b[i])) {
                    return false;
                }
            }
            return true;
        }
        case BEncodedKind::Dictionary: {
            // Both are in key order.
            const auto& a = DecoderAccess::Entries(static_cast<const BEncodedDictionary&>(*this));
            const auto& b = DecoderAccess::Entries(static_cast<const BEncodedDictionary&>(other));
            if (a.size() != b.size()) {
                return false;
            }
            // With both sides in key order, a key mismatch at one position already means the key
            // sets differ, so no lookup is needed.
            for (size_t i = 0; i < a.size(); ++i) {
                if (!(a[i].first == b[i].first) || !a[i].second->Equals(*b[i].second)) {
                    return false;
                }
            }
            return true;
        }
    }
    return false;
}

int32_t BEncodedValue::GetHashCode() const {
    switch (Kind()) {
        case BEncodedKind::String:
            return static_cast<const BEncodedString&>(*this).GetHashCode();
        case BEncodedKind::Number:
            return static_cast<const BEncodedNumber&>(*this).GetHashCode();
        case BEncodedKind::List: {
            uint32_t hash = 0;
            for (const auto& item : DecoderAccess::Items(static_cast<const BEncodedList&>(*this))) {
                // XOR ignores order and cancels pairs: a list holding the same item twice hashes
                // to 0, like an empty list. Equal lists still hash alike, which is what matters;
                // Equals settles collisions.
                hash ^= static_cast<uint32_t>(item->GetHashCode());
            }
            return static_cast<int32_t>(hash);
        }
        case BEncodedKind::Dictionary: {
            uint32_t hash = 0;
            for (const auto& [key, item] : DecoderAccess::Entries(static_cast<const BEncodedDictionary&>(*this))) {
                // An entry whose value is a string equal to its key adds 0.
                hash ^= static_cast<uint32_t>(key.GetHashCode()) ^ static_cast<uint32_t>(item->GetHashCode());
            }
            return static_cast<int32_t>(hash);
        }
    }
    return 0;
}

// The flag is left unnamed because nothing here depends on it.
std::shared_ptr<BEncodedValue> BEncodedValue::Decode(std::span<const uint8_t> data, bool /*strict*/) {
    return Detail::DecodeRange(data);
}

std::shared_ptr<BEncodedValue> BEncodedValue::Decode(std::span<const uint8_t> buffer, size_t offset,
                                                     size_t length, bool strict) {
    // Testing the offset first keeps the subtraction from wrapping. With 10 bytes and offset 8,
    // length 2 passes and 3 throws; adding offset and length instead could overflow.
    if (offset > buffer.size() || length > buffer.size() - offset) {
        throw ArgumentOutOfRangeException("length");
    }
    return Decode(buffer.subspan(offset, length), strict);
}

std::shared_ptr<BEncodedValue> BEncodedValue::Decode(std::istream& stream) {
    RawReader reader(stream, true);
    return Decode(reader);
}

std::shared_ptr<BEncodedValue> BEncodedValue::Decode(RawReader& reader) {
    return Detail::DecodeStream(reader);
}

DecodeResult BEncodedValue::DecodeDocument(std::span<const uint8_t> data, const DecodeOptions& options) {
    // An empty key path: nothing is skipped.
    return DecodeDocument(data, options, {});
}

DecodeResult BEncodedValue::DecodeDocument(std::span<const uint8_t> data, const DecodeOptions& options,
                                           std::span<const std::string_view> skip) {
    return Detail::DecodeRange(data, options, skip);
}

}  // namespace Zelvano::BEncoding
