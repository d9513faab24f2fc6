/*
 * Keeps the entries in a vector and scans it for the key before each append, so keys stay unique
 * and iteration follows insertion order.
 */
#include "ads/analytics/PropertyMap.h"

namespace Orvel::Analytics {

PropertyMap::PropertyMap(std::initializer_list<Entry> entries) {
    for (const auto& [key, value] : entries) {
        Add(key, value);
    }
}

void PropertyMap::Add(std::string key, Value value) {
    if (ContainsKey(key)) {
        throw DuplicateKeyError(key);
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

bool PropertyMap::TryAdd(std::string key, Value value) {
    if (ContainsKey(key)) {
        return false;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    return true;
}

const PropertyMap::Value* PropertyMap::Find(std::string_view key) const noexcept {
    for (const auto& entry : entries_) {
        if (entry.first == key) {
            // The pointer leads into the vector, so a later Add or TryAdd may invalidate it.
            return &entry.second;
        }
    }
    return nullptr;
}

}  // namespace Orvel::Analytics
