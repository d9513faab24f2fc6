#pragma once

// A thread-safe cache of at most Capacity entries that evicts the least recently used one when a
// new key arrives in a full cache. Every operation runs under the cache's lock.

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "lib/utils/Exceptions.h"

namespace Orvel::Utils {

template <typename Key, typename Value, typename Hash = std::hash<Key>>
class LRUCache {
public:
    // A capacity below 1 could hold nothing and is refused.
    explicit LRUCache(int32_t capacity) : capacity_(capacity) {
        if (capacity < 1) {
            throw ArgumentOutOfRangeException("capacity", "The capacity must be at least 1, not " + std::to_string(capacity));
        }
    }
    LRUCache(const LRUCache&) = delete;
    LRUCache& operator=(const LRUCache&) = delete;

    // The key's value, making it the most recently used entry; false (and a default value) when
    // the key is absent.
    bool TryToGet(const Key& key, Value& value) {
        std::lock_guard lock(mutex_);
        return TryToGetLocked(key, value);
    }

    // A key that is present only becomes the most recently used one: its stored value stays.
    void Add(const Key& key, Value value) {
        std::lock_guard lock(mutex_);
        Value ignored{};
        if (TryToGetLocked(key, ignored)) {
            return;
        }
        if (map_.size() == static_cast<size_t>(capacity_)) {
            map_.erase(list_.back().first);
            list_.pop_back();
        }
        list_.emplace_front(key, std::move(value));
        map_.emplace(key, list_.begin());
    }

    void Remove(const Key& key) {
        std::lock_guard lock(mutex_);
        auto it = map_.find(key);
        if (it != map_.end()) {
            list_.erase(it->second);
            map_.erase(it);
        }
    }

    void Clear() {
        std::lock_guard lock(mutex_);
        map_.clear();
        list_.clear();
    }

    int32_t Capacity() const noexcept { return capacity_; }

private:
    bool TryToGetLocked(const Key& key, Value& value) {
        auto it = map_.find(key);
        if (it == map_.end()) {
            value = Value{};
            return false;
        }
        list_.splice(list_.begin(), list_, it->second);  // iterators stay valid
        value = it->second->second;
        return true;
    }

    using Entry = std::pair<Key, Value>;
    const int32_t capacity_;
    std::mutex mutex_;
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> map_;
    std::list<Entry> list_;  // front: most recently used
};

}  // namespace Orvel::Utils
