#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/metainfo/BEncodedArray.h"
#include "engine/metainfo/BEncodedIterator.h"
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
// never absent: storing a null value fails with ArgumentNullException. Values come out by value
// (lookups and iteration alike), each an owning pointer (see BEncodedValue.h); iteration yields
// pairs of a key by reference and its value.
class BEncodedDictionary final : public BEncodedValue {
public:
    static constexpr BEncodedKind StaticKind = BEncodedKind::Dictionary;
    using Value = std::shared_ptr<BEncodedValue>;
    using value_type = std::pair<BEncodedString, Value>;
    using Entries_t = Detail::ValueArray<value_type>;

    // Each entry comes out as its key, by reference, and its value.
    using const_iterator =
        Detail::HandOutIterator<BEncodedDictionary, Entries_t::const_iterator, std::pair<const BEncodedString&, Value>>;

    BEncodedDictionary() noexcept : BEncodedValue(StaticKind) {}
    // A copy or a move belongs to no document; what it takes from one holds that document's count.
    BEncodedDictionary(const BEncodedDictionary& other);
    BEncodedDictionary(BEncodedDictionary&& other) noexcept;
    BEncodedDictionary& operator=(const BEncodedDictionary& other);
    BEncodedDictionary& operator=(BEncodedDictionary&& other);
    ~BEncodedDictionary() = default;

    // ArgumentException "An item with the same key has already been added." when the key is present.
    void Add(BEncodedString key, Value value);
    void Add(value_type pair) { Add(std::move(pair.first), std::move(pair.second)); }
    // Inserts or replaces.
    void Set(BEncodedString key, Value value);
    void Clear();
    // The key is present and its value equals `value`.
    bool Contains(KeyRef key, const BEncodedValue& value) const noexcept;
    bool ContainsKey(KeyRef key) const noexcept { return FindEntry(key) != entries_.end(); }
    size_t Count() const noexcept { return entries_.size(); }
    bool Empty() const noexcept { return entries_.empty(); }
    // Removes by key alone; whether a key was removed.
    bool Remove(KeyRef key);

    bool TryGetValue(KeyRef key, Value& value) const;
    // The value, or null when the key is missing.
    Value TryGetValue(KeyRef key) const;
    // KeyNotFoundException when the key is missing.
    Value operator[](KeyRef key) const;

    // In key order.
    std::vector<BEncodedString> Keys() const;
    std::vector<Value> Values() const;
    const_iterator begin() const noexcept { return {this, entries_.begin()}; }
    const_iterator end() const noexcept { return {this, entries_.end()}; }
    const_iterator Find(KeyRef key) const noexcept { return {this, FindEntry(key)}; }

    using BEncodedValue::Equals;

    // One value that must be a dictionary: "Invalid data found. Aborting" when the first byte is
    // not "d". Otherwise the same as BEncodedValue::Decode.
    static std::shared_ptr<BEncodedDictionary> DecodeTorrent(std::span<const uint8_t> data);
    static std::shared_ptr<BEncodedDictionary> DecodeTorrent(std::istream& stream);
    static std::shared_ptr<BEncodedDictionary> DecodeTorrent(RawReader& reader);

private:
    friend struct DecoderAccess;
    friend const_iterator;
    static std::pair<const BEncodedString&, Value> HandOut(const BEncodedDictionary& dict, const value_type& entry) {
        return {entry.first, dict.Own(entry.second)};
    }
    Entries_t::iterator LowerBound(KeyRef key) noexcept;
    Entries_t::const_iterator FindEntry(KeyRef key) const noexcept;
    // The entries of `other` as this dictionary is to store them.
    Entries_t Converted(const BEncodedDictionary& other) const;

    Entries_t entries_;  // sorted by key, keys unique
};

}  // namespace Zelvano::BEncoding
