#pragma once

// Tracker tiers kept as bencoded values so that they can be written back unchanged. A tier is a view
// over a BEncodedList of byte strings and holds no copy: editing the tier edits that list.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/IndexIterator.h"

namespace Zelvano {

class RawTrackerTier {
public:
    // Over a new empty list.
    RawTrackerTier();
    // Over an existing list (adopted, shared); ArgumentNullException ("tier") when absent.
    explicit RawTrackerTier(std::shared_ptr<BEncoding::BEncodedList> tier);
    // A new list holding the texts in order.
    explicit RawTrackerTier(const std::vector<std::string>& announces);

    const std::shared_ptr<BEncoding::BEncodedList>& Tier() const noexcept { return tier_; }
    void SetTier(std::shared_ptr<BEncoding::BEncodedList> tier);

    // The UTF-8 text of item i; InvalidCastException when the item is not a byte string,
    // ArgumentOutOfRangeException ("index") outside the list.
    std::string operator[](size_t index) const;
    void Set(size_t index, std::string_view url);

    void Add(std::string_view url);
    void Insert(size_t index, std::string_view url);
    // By bytes: the text's UTF-8 bytes against each item. -1 when absent.
    std::ptrdiff_t IndexOf(std::string_view url) const noexcept;
    bool Contains(std::string_view url) const noexcept { return IndexOf(url) >= 0; }
    // Deletes the first match.
    bool Remove(std::string_view url);
    void Clear() noexcept { tier_->Clear(); }
    void RemoveAt(size_t index) { tier_->RemoveAt(index); }
    int Count() const noexcept { return static_cast<int>(tier_->Count()); }
    bool IsReadOnly() const noexcept { return false; }

    // The texts in list order.
    std::vector<std::string> ToVector() const;
    void CopyTo(std::vector<std::string>& array, size_t arrayIndex) const;

    // Input iterators over the texts, in list order.
    using const_iterator = IndexIterator<RawTrackerTier, std::string>;
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, tier_->Count()}; }

private:
    std::shared_ptr<BEncoding::BEncodedList> tier_;
};

// The whole announce list: a view over a BEncodedList whose items are tier lists.
class RawTrackerTiers {
public:
    RawTrackerTiers();
    // Adopts the list; ArgumentNullException ("tiers") when absent.
    explicit RawTrackerTiers(std::shared_ptr<BEncoding::BEncodedList> tiers);

    const std::shared_ptr<BEncoding::BEncodedList>& Tiers() const noexcept { return tiers_; }
    void SetTiers(std::shared_ptr<BEncoding::BEncodedList> tiers);

    // A new tier over the i-th inner list; InvalidCastException when that item is not a list.
    RawTrackerTier operator[](size_t index) const;
    // Stores the tier's own inner list (shared, not copied).
    void Set(size_t index, const RawTrackerTier& tier);
    void Add(const RawTrackerTier& tier);
    void AddRange(const std::vector<RawTrackerTier>& tiers);
    void Insert(size_t index, const RawTrackerTier& tier);
    // The position whose inner list is the very same list object as the tier's; -1 when none.
    std::ptrdiff_t IndexOf(const RawTrackerTier& tier) const noexcept;
    bool Contains(const RawTrackerTier& tier) const noexcept { return IndexOf(tier) >= 0; }
    bool Remove(const RawTrackerTier& tier);
    void Clear() noexcept { tiers_->Clear(); }
    void RemoveAt(size_t index) { tiers_->RemoveAt(index); }
    int Count() const noexcept { return static_cast<int>(tiers_->Count()); }
    bool IsReadOnly() const noexcept { return false; }

    void CopyTo(std::vector<RawTrackerTier>& array, size_t arrayIndex) const;

    // Input iterators over the tiers, in list order.
    using const_iterator = IndexIterator<RawTrackerTiers, RawTrackerTier>;
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, tiers_->Count()}; }

private:
    std::shared_ptr<BEncoding::BEncodedList> tiers_;
};

}  // namespace Zelvano
