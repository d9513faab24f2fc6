#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "engine/metainfo/BEncodedAllocator.h"
#include "engine/metainfo/BEncodedValue.h"

namespace Zelvano::BEncoding {

// An ordered list of values, held by reference; duplicates allowed. Items are never absent: adding
// or storing a null item fails with ArgumentNullException.
class BEncodedList final : public BEncodedValue {
public:
    static constexpr BEncodedKind StaticKind = BEncodedKind::List;
    using Item = std::shared_ptr<BEncodedValue>;
    using Items_t = std::vector<Item, Detail::ValueAllocator<Item>>;
    using const_iterator = Items_t::const_iterator;

    BEncodedList() noexcept : BEncodedValue(StaticKind) {}
    explicit BEncodedList(size_t capacity) : BEncodedValue(StaticKind) { list_.reserve(capacity); }
    // Takes the items over.
    explicit BEncodedList(std::vector<Item> list);
    // The decoder's: the array comes from the document's blocks.
    explicit BEncodedList(DecodeArena* arena) noexcept
        : BEncodedValue(StaticKind), list_(Detail::ValueAllocator<Item>(arena)) {}
    BEncodedList(const BEncodedList&) = default;
    BEncodedList(BEncodedList&& other) noexcept
        : BEncodedValue(other), list_(std::move(other.list_), Detail::ValueAllocator<Item>()) {}
    BEncodedList& operator=(const BEncodedList&) = default;
    BEncodedList& operator=(BEncodedList&&) = default;
    ~BEncodedList() override = default;

    void Add(Item value);
    void AddRange(std::span<const Item> values);
    void Clear() noexcept { list_.clear(); }
    // By value equality.
    bool Contains(const BEncodedValue& value) const noexcept { return IndexOf(value) >= 0; }
    std::ptrdiff_t IndexOf(const BEncodedValue& value) const noexcept;
    size_t Count() const noexcept { return list_.size(); }
    bool Empty() const noexcept { return list_.empty(); }
    // index may equal Count; ArgumentOutOfRangeException ("index") beyond.
    void Insert(size_t index, Item value);
    // Removes the first item equal to value.
    bool Remove(const BEncodedValue& value);
    void RemoveAt(size_t index);

    // ArgumentOutOfRangeException ("index") outside the list.
    const Item& operator[](size_t index) const;
    void Set(size_t index, Item value);

    const_iterator begin() const noexcept { return list_.begin(); }
    const_iterator end() const noexcept { return list_.end(); }
    const Items_t& Items() const noexcept { return list_; }

    using BEncodedValue::Equals;

private:
    friend struct DecoderAccess;
    Items_t list_;
};

}  // namespace Zelvano::BEncoding
