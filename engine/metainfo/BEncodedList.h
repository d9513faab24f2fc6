#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "engine/metainfo/BEncodedArray.h"
#include "engine/metainfo/BEncodedIterator.h"
#include "engine/metainfo/BEncodedValue.h"

namespace Zelvano::BEncoding {

// An ordered list of values, held by reference; duplicates allowed. Items are never absent: adding
// or storing a null item fails with ArgumentNullException. Items come out by value (indexing and
// iteration alike), each an owning pointer (see BEncodedValue.h).
class BEncodedList final : public BEncodedValue {
public:
    static constexpr BEncodedKind StaticKind = BEncodedKind::List;
    using Item = std::shared_ptr<BEncodedValue>;
    using Items_t = Detail::ValueArray<Item>;

    using const_iterator = Detail::HandOutIterator<BEncodedList, Items_t::const_iterator, Item>;

    BEncodedList() noexcept : BEncodedValue(StaticKind) {}
    explicit BEncodedList(size_t capacity) : BEncodedValue(StaticKind) { list_.reserve(capacity); }
    // Takes the items over.
    explicit BEncodedList(std::vector<Item> list);
    // A copy or a move belongs to no document; what it takes from one holds that document's count.
    BEncodedList(const BEncodedList& other);
    BEncodedList(BEncodedList&& other) noexcept;
    BEncodedList& operator=(const BEncodedList& other);
    BEncodedList& operator=(BEncodedList&& other);
    ~BEncodedList() = default;

    void Add(Item value);
    void AddRange(std::span<const Item> values);
    void Clear();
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
    Item operator[](size_t index) const;
    void Set(size_t index, Item value);

    const_iterator begin() const noexcept { return {this, list_.begin()}; }
    const_iterator end() const noexcept { return {this, list_.end()}; }
    // The items as owning pointers, in order.
    std::vector<Item> Items() const;

    using BEncodedValue::Equals;

private:
    friend struct DecoderAccess;
    friend const_iterator;
    static Item HandOut(const BEncodedList& list, const Item& item) { return list.Own(item); }
    // The items of `other` as this list is to store them.
    Items_t Converted(const BEncodedList& other) const;

    Items_t list_;
};

}  // namespace Zelvano::BEncoding
