#pragma once

// An ordered list of a few trivially copyable values kept inside the object up to N of them, on
// the heap beyond: a node's or a collection's handful of entries cost no allocation.

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace Orvel::UI::UWP::Hierarchy::Detail {

template <typename T, size_t N>
class SmallList {
public:
    size_t size() const { return heap_.empty() ? count_ : heap_.size(); }
    bool empty() const { return size() == 0; }
    T& operator[](size_t i) { return heap_.empty() ? inline_[i] : heap_[i]; }
    const T& operator[](size_t i) const { return heap_.empty() ? inline_[i] : heap_[i]; }

    void push_back(const T& value) {
        if (heap_.empty() && count_ < N) {
            inline_[count_++] = value;
            return;
        }
        if (heap_.empty()) {
            heap_.assign(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(count_));
            count_ = 0;
        }
        heap_.push_back(value);
    }

    // Removes the first entry the predicate picks; false when none.
    template <typename Pick>
    bool erase_first(Pick&& pick) {
        const size_t n = size();
        for (size_t i = 0; i < n; ++i) {
            if (pick((*this)[i])) {
                if (heap_.empty()) {
                    std::copy(inline_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                              inline_.begin() + static_cast<std::ptrdiff_t>(count_),
                              inline_.begin() + static_cast<std::ptrdiff_t>(i));
                    --count_;
                } else {
                    heap_.erase(heap_.begin() + static_cast<std::ptrdiff_t>(i));
                }
                return true;
            }
        }
        return false;
    }

    std::vector<T> ToVector() const {
        std::vector<T> values;
        values.reserve(size());
        for (size_t i = 0; i < size(); ++i) {
            values.push_back((*this)[i]);
        }
        return values;
    }

private:
    std::array<T, N> inline_{};
    size_t count_ = 0;
    std::vector<T> heap_;
};

}  // namespace Orvel::UI::UWP::Hierarchy::Detail
