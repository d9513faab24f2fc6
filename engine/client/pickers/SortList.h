#pragma once

// A list kept in ascending order by binary-search insertion. Lookups by the natural order are
// binary searches; the rest behaves like the underlying vector. Writing an element by index does
// not re-sort.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/client/pickers/Piece.h"

namespace Zelvano::Client {

// The natural order of pieces held by pointer: by index, an absent piece first.
struct PieceOrder {
    bool operator()(const PiecePtr& a, const PiecePtr& b) const noexcept {
        return b != nullptr && b->CompareTo(a.get()) > 0;
    }
};

template <typename T, typename Less = std::less<T>>
class SortList {
public:
    using value_type = T;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    SortList() = default;
    // The elements in the given order, not sorted.
    template <typename Range>
    explicit SortList(const Range& items) : list_(std::begin(items), std::end(items)) {}

    // Inserted before an equal element, or at its place in the order.
    void Add(T item) {
        auto at = std::lower_bound(list_.begin(), list_.end(), item, Less{});
        list_.insert(at, std::move(item));
    }
    // The index is ignored: the order decides.
    void Insert(size_t /*index*/, T item) { Add(std::move(item)); }

    // By the natural order; -1 when absent.
    int32_t IndexOf(const T& item) const {
        auto at = std::lower_bound(list_.begin(), list_.end(), item, Less{});
        if (at == list_.end() || Less{}(item, *at)) {
            return -1;
        }
        return static_cast<int32_t>(at - list_.begin());
    }
    bool Contains(const T& item) const { return IndexOf(item) >= 0; }
    bool Remove(const T& item) {
        const int32_t index = IndexOf(item);
        if (index < 0) {
            return false;
        }
        list_.erase(list_.begin() + index);
        return true;
    }

    // `compare(element)` is negative when the element comes before the one sought, 0 on it.
    // The index when found, otherwise the bitwise complement of the insertion point.
    template <typename Compare>
    int32_t BinarySearch(Compare compare) const {
        int32_t low = 0;
        int32_t high = Count() - 1;
        while (low <= high) {
            const int32_t mid = low + (high - low) / 2;
            const int c = compare(list_[static_cast<size_t>(mid)]);
            if (c == 0) {
                return mid;
            }
            if (c < 0) {
                low = mid + 1;
            } else {
                high = mid - 1;
            }
        }
        return ~low;
    }

    template <typename Predicate>
    bool Exists(Predicate match) const {
        return std::any_of(list_.begin(), list_.end(), match);
    }
    template <typename Predicate>
    std::vector<T> FindAll(Predicate match) const {
        std::vector<T> found;
        std::copy_if(list_.begin(), list_.end(), std::back_inserter(found), match);
        return found;
    }
    // The number removed.
    template <typename Predicate>
    int32_t RemoveAll(Predicate match) {
        const auto before = list_.size();
        std::erase_if(list_, match);
        return static_cast<int32_t>(before - list_.size());
    }
    template <typename Action>
    void ForEach(Action action) {
        for (auto& item : list_) {
            action(item);
        }
    }
    void RemoveAt(size_t index) { list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(index)); }
    void Clear() noexcept { list_.clear(); }
    void CopyTo(T* array, size_t index) const { std::copy(list_.begin(), list_.end(), array + index); }

    int32_t Count() const noexcept { return static_cast<int32_t>(list_.size()); }
    bool IsReadOnly() const noexcept { return false; }
    bool Empty() const noexcept { return list_.empty(); }
    T& operator[](size_t index) { return list_[index]; }
    const T& operator[](size_t index) const { return list_[index]; }

    iterator begin() noexcept { return list_.begin(); }
    iterator end() noexcept { return list_.end(); }
    const_iterator begin() const noexcept { return list_.begin(); }
    const_iterator end() const noexcept { return list_.end(); }

    const std::vector<T>& Items() const noexcept { return list_; }

private:
    std::vector<T> list_;
};

}  // namespace Zelvano::Client
