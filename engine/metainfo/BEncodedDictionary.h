#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/metainfo/BEncodedAllocator.h"
#include "engine/metainfo/BEncodedString.h"
#include "engine/metainfo/BEncodedValue.h"

namespace Zelvano::BEncoding {

// A key to look up without building a BEncodedString: a string, a text (its UTF-8 bytes) or bytes.
class KeyRef {
public:
    KeyRef(const BEncodedString& key) noexcept : bytes_(key.Span()) {}
    KeyRef(std::string_view text) noexcept : bytes_(BEncodedString::AsBytes(text)) {}
    KeyRef(const std::string& text) noexcept : bytes_(BEncodedString::AsBytes(text)) {}
    KeyRef(const char* text) noexcept : bytes_(BEncodedString::AsBytes(text ? text : "")) {}
    KeyRef(std::span<const uint8_t> bytes) noexcept : bytes_(bytes) {}

    std::span<const uint8_t> Bytes() const noexcept { return bytes_; }

private:
    std::span<const uint8_t> bytes_;
};

// A map from string keys to values held by reference, kept and encoded in key order (raw bytes,
// BEncodedString::CompareTo). Stored as one sorted array: lookups are binary searches. Values are
// never absent: storing a null value fails with ArgumentNullException.
class BEncodedDictionary final : public BEncodedValue {
public:
    static constexpr BEncodedKind StaticKind = BEncodedKind::Dictionary;
    using Value = std::shared_ptr<BEncodedValue>;
    using value_type = std::pair<BEncodedString, Value>;
    using Entries_t = std::vector<value_type, Detail::ValueAllocator<value_type>>;
    using const_iterator = Entries_t::const_iterator;

    BEncodedDictionary() noexcept : BEncodedValue(StaticKind) {}
    // The decoder's: the array comes from the document's blocks.
    explicit BEncodedDictionary(DecodeArena* arena) noexcept
        : BEncodedValue(StaticKind), entries_(Detail::ValueAllocator<value_type>(arena)) {}
    BEncodedDictionary(const BEncodedDictionary&) = default;
    BEncodedDictionary(BEncodedDictionary&& other) noexcept
        : BEncodedValue(other), entries_(std::move(other.entries_), Detail::ValueAllocator<value_type>()) {}
    BEncodedDictionary& operator=(const BEncodedDictionary&) = default;
    BEncodedDictionary& operator=(BEncodedDictionary&&) = default;
    ~BEncodedDictionary() override = default;

    // ArgumentException "An item with the same key has already been added." when the key is present.
    void Add(BEncodedString key, Value value);
    void Add(value_type pair) { Add(std::move(pair.first), std::move(pair.second)); }
    // Inserts or replaces.
    void Set(BEncodedString key, Value value);
    void Clear() noexcept { entries_.clear(); }
    // The key is present and its value equals `value`.
    bool Contains(KeyRef key, const BEncodedValue& value) const noexcept;
    bool ContainsKey(KeyRef key) const noexcept { return Find(key) != entries_.end(); }
    size_t Count() const noexcept { return entries_.size(); }
    bool Empty() const noexcept { return entries_.empty(); }
    // Removes by key alone; whether a key was removed.
    bool Remove(KeyRef key);

    bool TryGetValue(KeyRef key, Value& value) const;
    // The value, or null when the key is missing.
    Value TryGetValue(KeyRef key) const;
    // KeyNotFoundException when the key is missing.
    const Value& operator[](KeyRef key) const;

    // In key order.
    std::vector<BEncodedString> Keys() const;
    std::vector<Value> Values() const;
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    const_iterator Find(KeyRef key) const noexcept;

    using BEncodedValue::Equals;

    // One value that must be a dictionary: "Invalid data found. Aborting" when the first byte is
    // not "d". Otherwise the same as BEncodedValue::Decode.
    static std::shared_ptr<BEncodedDictionary> DecodeTorrent(std::span<const uint8_t> data);
    static std::shared_ptr<BEncodedDictionary> DecodeTorrent(std::istream& stream);
    static std::shared_ptr<BEncodedDictionary> DecodeTorrent(RawReader& reader);

private:
    friend struct DecoderAccess;
    Entries_t::iterator LowerBound(KeyRef key) noexcept;

    Entries_t entries_;  // sorted by key, keys unique
};

}  // namespace Zelvano::BEncoding
