#pragma once

#include <compare>
#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "engine/metainfo/BEncodedAllocator.h"
#include "engine/metainfo/BEncodedValue.h"

namespace Zelvano::BEncoding {

// An ordered list of values, held by reference; duplicates allowed. Items are never absent: adding
// or storing a null item fails with ArgumentNullException. Items come out by value (indexing and
// iteration alike), each an owning pointer (see BEncodedValue.h).
class BEncodedList final : public BEncodedValue {
public:
    static constexpr BEncodedKind StaticKind = BEncodedKind::List;
    using Item = std::shared_ptr<BEncodedValue>;
    using Items_t = std::vector<Item, Detail::ValueAllocator<Item>>;

    // Hands each item out as an owning pointer.
    class const_iterator {
    public:
        using iterator_concept = std::random_access_iterator_tag;
        using iterator_category = std::input_iterator_tag;
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        using reference = Item;
        using pointer = void;

        // Keeps the item alive while its members are reached through ->.
        struct Arrow {
            Item item;
            const Item* operator->() const noexcept { return &item; }
        };

        const_iterator() noexcept = default;
        const_iterator(const BEncodedList* owner, Items_t::const_iterator it) noexcept : owner_(owner), it_(it) {}

        Item operator*() const { return owner_->Own(*it_); }
        Arrow operator->() const { return {**this}; }
        Item operator[](difference_type n) const { return owner_->Own(it_[n]); }

        const_iterator& operator++() noexcept {
            ++it_;
            return *this;
        }
        const_iterator operator++(int) noexcept { return {owner_, it_++}; }
        const_iterator& operator--() noexcept {
            --it_;
            return *this;
        }
        const_iterator operator--(int) noexcept { return {owner_, it_--}; }
        const_iterator& operator+=(difference_type n) noexcept {
            it_ += n;
            return *this;
        }
        const_iterator& operator-=(difference_type n) noexcept {
            it_ -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator i, difference_type n) noexcept { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) noexcept { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) noexcept { return i -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) noexcept {
            return a.it_ - b.it_;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept { return a.it_ == b.it_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) noexcept { return a.it_ <=> b.it_; }

    private:
        const BEncodedList* owner_ = nullptr;
        Items_t::const_iterator it_;
    };

    BEncodedList() noexcept : BEncodedValue(StaticKind) {}
    explicit BEncodedList(size_t capacity) : BEncodedValue(StaticKind) { list_.reserve(capacity); }
    // Takes the items over.
    explicit BEncodedList(std::vector<Item> list);
    // The decoder's: the array comes from the document's blocks.
    explicit BEncodedList(DecodeArena* arena) noexcept
        : BEncodedValue(StaticKind), list_(Detail::ValueAllocator<Item>(arena)) {}
    // A copy or a move belongs to no document; what it takes from one holds that document's count.
    BEncodedList(const BEncodedList& other);
    BEncodedList(BEncodedList&& other) noexcept;
    BEncodedList& operator=(const BEncodedList& other);
    BEncodedList& operator=(BEncodedList&& other);
    ~BEncodedList() override = default;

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
    Items_t list_;
};

}  // namespace Zelvano::BEncoding
