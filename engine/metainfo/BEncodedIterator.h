#pragma once

// The iterator of lists and dictionaries: it walks what the container stores and hands each item
// out by value, as the container makes it (an owning pointer, see BEncodedValue.h), so that no
// reference to a stored pointer ever leaves the container. Random access; a read through it is a
// prvalue, so it meets the input iterator requirements and the random access iterator concept.

#include <compare>
#include <cstddef>
#include <iterator>

namespace Zelvano::BEncoding::Detail {

// Owner::HandOut(owner, stored) makes what the iterator gives.
template <class Owner, class Stored, class Reference>
class HandOutIterator {
public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = Reference;
    using difference_type = std::ptrdiff_t;
    using reference = Reference;
    using pointer = void;

    // Keeps what was handed out alive while its members are reached through ->.
    struct Arrow {
        Reference value;
        const Reference* operator->() const noexcept { return &value; }
    };

    HandOutIterator() noexcept = default;
    HandOutIterator(const Owner* owner, Stored it) noexcept : owner_(owner), it_(it) {}

    Reference operator*() const { return Owner::HandOut(*owner_, *it_); }
    Arrow operator->() const { return {**this}; }
    Reference operator[](difference_type n) const { return Owner::HandOut(*owner_, it_[n]); }

    HandOutIterator& operator++() noexcept {
        ++it_;
        return *this;
    }
    HandOutIterator operator++(int) noexcept { return {owner_, it_++}; }
    HandOutIterator& operator--() noexcept {
        --it_;
        return *this;
    }
    HandOutIterator operator--(int) noexcept { return {owner_, it_--}; }
    HandOutIterator& operator+=(difference_type n) noexcept {
        it_ += n;
        return *this;
    }
    HandOutIterator& operator-=(difference_type n) noexcept {
        it_ -= n;
        return *this;
    }
    friend HandOutIterator operator+(HandOutIterator i, difference_type n) noexcept { return i += n; }
    friend HandOutIterator operator+(difference_type n, HandOutIterator i) noexcept { return i += n; }
    friend HandOutIterator operator-(HandOutIterator i, difference_type n) noexcept { return i -= n; }
    friend difference_type operator-(const HandOutIterator& a, const HandOutIterator& b) noexcept {
        return a.it_ - b.it_;
    }
    friend bool operator==(const HandOutIterator& a, const HandOutIterator& b) noexcept { return a.it_ == b.it_; }
    friend auto operator<=>(const HandOutIterator& a, const HandOutIterator& b) noexcept { return a.it_ <=> b.it_; }

private:
    const Owner* owner_ = nullptr;
    Stored it_{};
};

}  // namespace Zelvano::BEncoding::Detail
