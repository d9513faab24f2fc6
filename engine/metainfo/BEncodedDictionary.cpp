/*
 * Implements a map as one array sorted by raw key bytes. Lookups and changes start with the same
 * binary search, and inserts go in at the position it finds, so no sort is ever run. Values pass
 * through Adopt on the way into the array and through Own on the way out, which lets a dictionary
 * inside a decoded document store pointers without a count while callers receive owning ones. Code
 * that alters an existing dictionary calls WillChange before it touches the array.
 */
#include "engine/metainfo/BEncodedDictionary.h"

#include <algorithm>
#include <exception>
#include <istream>

#include "engine/metainfo/RawReader.h"

namespace Zelvano::BEncoding {

namespace {

// Keeps null out of the array; Contains dereferences stored values without a test and relies on
// this.
void CheckValue(const BEncodedDictionary::Value& value) {
    if (!value) {
        throw ArgumentNullException("value");
    }
}

// Negative when the entry sorts before the key, zero when the bytes are equal.
int CompareKey(const BEncodedDictionary::value_type& entry, KeyRef key) noexcept {
    return BEncodedString::Compare(entry.first.Span(), key.Bytes());
}

}  // namespace

// The first entry not less than the key, or the end: where the key is, or where it must be
// inserted to keep the order.
BEncodedDictionary::Entries_t::iterator BEncodedDictionary::LowerBound(KeyRef key) noexcept {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const value_type& entry, const KeyRef& k) { return CompareKey(entry, k) < 0; });
}

// The source is already sorted with unique keys, so appending in its order keeps both rules. Own
// comes first so that a value taken from a document holds that document's count before Adopt
// readies it for this dictionary.
BEncodedDictionary::Entries_t BEncodedDictionary::Converted(const BEncodedDictionary& other) const {
    Entries_t entries;
    entries.reserve(other.entries_.size());
    for (const auto& [key, value] : other.entries_) {
        entries.emplace_back(key, Adopt(other.Own(value)));
    }
    return entries;
}

BEncodedDictionary::BEncodedDictionary(const BEncodedDictionary& other)
    : BEncodedValue(other), entries_(Converted(other)) {}

// A document's dictionary stays as it was: its array and its values belong to the document.
BEncodedDictionary::BEncodedDictionary(BEncodedDictionary&& other) noexcept : BEncodedValue(other) {
    // Outside a document the array can be taken whole, and the new dictionary has no document
    // either, so the values need no Adopt.
    if (other.Document() == nullptr) {
        entries_ = std::move(other.entries_);
        return;
    }
    try {
        entries_ = Converted(other);
    } catch (...) {
        std::terminate();  // out of memory while copying a dictionary out of its document
    }
}

BEncodedDictionary& BEncodedDictionary::operator=(const BEncodedDictionary& other) {
    if (this != &other) {
        // Built before anything changes: if the copy throws, this dictionary keeps its entries.
        // The old ones end up in the local and are released on return.
        Entries_t entries = Converted(other);
        WillChange();
        entries_.swap(entries);
    }
    return *this;
}

BEncodedDictionary& BEncodedDictionary::operator=(BEncodedDictionary&& other) {
    if (this == &other) {
        return *this;
    }
    // A document's dictionary must keep its entries, so this becomes a copy.
    if (other.Document() != nullptr) {
        return *this = static_cast<const BEncodedDictionary&>(other);
    }
    WillChange();
    Entries_t entries = std::move(other.entries_);
    // This dictionary may itself belong to a document, unlike a newly constructed one, so the
    // values taken over are adopted again.
    for (auto& entry : entries) {
        entry.second = Adopt(std::move(entry.second));
    }
    entries_.swap(entries);
    return *this;
}

void BEncodedDictionary::Clear() {
    WillChange();
    entries_.clear();
}

// The search may stop at a neighbour, so equality is tested too: with keys "a" and "c", looking
// for "b" lands on "c", compares unequal and gives the end.
BEncodedDictionary::Entries_t::const_iterator BEncodedDictionary::FindEntry(KeyRef key) const noexcept {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const value_type& entry, const KeyRef& k) { return CompareKey(entry, k) < 0; });
    return it != entries_.end() && CompareKey(*it, key) == 0 ? it : entries_.end();
}

void BEncodedDictionary::Add(BEncodedString key, Value value) {
    CheckValue(value);
    auto it = LowerBound(key);
    // Tested before WillChange, so a refused duplicate leaves the dictionary untouched.
    if (it != entries_.end() && CompareKey(*it, key) == 0) {
        throw ArgumentException("An item with the same key has already been added.", "key");
    }
    WillChange();
    // Inserting before the found entry keeps the order: "b" added to "a" and "c" goes in at index
    // 1.
    entries_.emplace(it, std::move(key), Adopt(std::move(value)));
}

void BEncodedDictionary::Set(BEncodedString key, Value value) {
    CheckValue(value);
    auto it = LowerBound(key);
    WillChange();
    if (it != entries_.end() && CompareKey(*it, key) == 0) {
        // The stored key stays, being equal byte for byte; the one passed in is dropped.
        it->second = Adopt(std::move(value));
    } else {
        entries_.emplace(it, std::move(key), Adopt(std::move(value)));
    }
}

bool BEncodedDictionary::Contains(KeyRef key, const BEncodedValue& value) const noexcept {
    auto it = FindEntry(key);
    return it != entries_.end() && it->second->Equals(value);
}

bool BEncodedDictionary::Remove(KeyRef key) {
    auto it = FindEntry(key);
    // A missing key returns before WillChange, so a failed removal does not count as a change.
    if (it == entries_.end()) {
        return false;
    }
    WillChange();
    entries_.erase(it);
    return true;
}

bool BEncodedDictionary::TryGetValue(KeyRef key, Value& value) const {
    auto it = FindEntry(key);
    if (it == entries_.end()) {
        // Overwrites whatever the caller's variable held, so a miss leaves no stale value.
        value = nullptr;
        return false;
    }
    value = Own(it->second);
    return true;
}

BEncodedDictionary::Value BEncodedDictionary::TryGetValue(KeyRef key) const {
    auto it = FindEntry(key);
    return it == entries_.end() ? nullptr : Own(it->second);
}

BEncodedDictionary::Value BEncodedDictionary::operator[](KeyRef key) const {
    auto it = FindEntry(key);
    if (it == entries_.end()) {
        throw KeyNotFoundException();
    }
    return Own(it->second);
}

std::vector<BEncodedString> BEncodedDictionary::Keys() const {
    std::vector<BEncodedString> keys;
    keys.reserve(entries_.size());
    for (const auto& entry : entries_) {
        keys.push_back(entry.first);
    }
    return keys;
}

// Same order as Keys, so equal indexes in the two results belong to one entry.
std::vector<BEncodedDictionary::Value> BEncodedDictionary::Values() const {
    std::vector<Value> values;
    values.reserve(entries_.size());
    for (const auto& entry : entries_) {
        values.push_back(Own(entry.second));
    }
    return values;
}

std::shared_ptr<BEncodedDictionary> BEncodedDictionary::DecodeTorrent(std::span<const uint8_t> data) {
    // The empty test must come first, as data[0] needs at least one byte.
    if (data.empty() || data[0] != 'd') {
        throw BEncodingException("Invalid data found. Aborting");
    }
    return Decode<BEncodedDictionary>(data);
}

std::shared_ptr<BEncodedDictionary> BEncodedDictionary::DecodeTorrent(std::istream& stream) {
    RawReader reader(stream, true);
    return DecodeTorrent(reader);
}

std::shared_ptr<BEncodedDictionary> BEncodedDictionary::DecodeTorrent(RawReader& reader) {
    // Peeked rather than read, because the decoder still needs the 'd' to recognise a dictionary.
    if (reader.PeekByte() != 'd') {
        throw BEncodingException("Invalid data found. Aborting");
    }
    return Decode<BEncodedDictionary>(reader);
}

}  // namespace Zelvano::BEncoding
