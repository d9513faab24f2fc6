#pragma once

// An iterator that walks a container by position, handing out what the container's operator[]
// makes of each position (a value made on each step, not a reference into the container). Two
// iterators are equal at the same position; they are only compared over one container.

#include <cstddef>
#include <iterator>

namespace Zelvano {

template <typename Container, typename Value, typename Index = size_t,
          typename Category = std::input_iterator_tag>
class IndexIterator {
public:
    using iterator_category = Category;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;

    IndexIterator() = default;
    IndexIterator(const Container* container, Index index) noexcept : container_(container), index_(index) {}
    Value operator*() const { return (*container_)[index_]; }
    IndexIterator& operator++() noexcept {
        ++index_;
        return *this;
    }
    IndexIterator operator++(int) noexcept {
        IndexIterator old = *this;
        ++index_;
        return old;
    }
    bool operator==(const IndexIterator& other) const noexcept { return index_ == other.index_; }

private:
    const Container* container_ = nullptr;
    Index index_ = 0;
};

}  // namespace Zelvano
