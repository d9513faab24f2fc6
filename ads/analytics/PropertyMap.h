#pragma once

// The properties of a named event: string keys to nullable string values, in insertion order (the
// back ends that flatten a map to text rely on that order). Keys are unique: Add refuses a key
// that is already there. Maps are a handful of entries, so lookups are linear.

#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Orvel::Analytics {

class DuplicateKeyError : public std::invalid_argument {
public:
    explicit DuplicateKeyError(const std::string& key)
        : std::invalid_argument("An item with the same key has already been added. Key: " + key) {}
};

class PropertyMap {
public:
    using Value = std::optional<std::string>;
    using Entry = std::pair<std::string, Value>;
    using const_iterator = std::vector<Entry>::const_iterator;

    PropertyMap() = default;
    // Adds each entry in order; DuplicateKeyError on a repeated key.
    PropertyMap(std::initializer_list<Entry> entries);

    // DuplicateKeyError when the key is already there.
    void Add(std::string key, Value value);
    // False (and nothing changes) when the key is already there.
    bool TryAdd(std::string key, Value value);

    bool ContainsKey(std::string_view key) const noexcept { return Find(key) != nullptr; }
    // The value under key, or null when there is no such key.
    const Value* Find(std::string_view key) const noexcept;

    size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }

    bool operator==(const PropertyMap&) const = default;

private:
    std::vector<Entry> entries_;
};

}  // namespace Orvel::Analytics
