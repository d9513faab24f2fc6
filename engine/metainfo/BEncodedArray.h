#pragma once

// The array inside lists and dictionaries: a pointer and two 32-bit counts. A decoded container's
// array lies in its document's blocks (the decoder fills it once, at its final size, and it goes
// with the document); every other array (one grown later, a copy, a container built by hand) comes
// from the heap and is freed by its container. The elements are constructed, moved and destroyed
// as in a std::vector; iterators are plain pointers.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utility>

namespace Zelvano::BEncoding::Detail {

template <class T>
class ValueArray {
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    ValueArray() noexcept = default;
    template <class It>
    ValueArray(It first, It last) {
        reserve(static_cast<size_t>(std::distance(first, last)));
        for (; first != last; ++first) {
            push_back(*first);
        }
    }
    ValueArray(const ValueArray&) = delete;  // copies are made element by element, as their owner converts them
    ValueArray& operator=(const ValueArray&) = delete;
    ValueArray(ValueArray&& other) noexcept { Take(other); }
    ValueArray& operator=(ValueArray&& other) noexcept {
        if (this != &other) {
            Free();
            Take(other);
        }
        return *this;
    }
    ~ValueArray() { Free(); }

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + size_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }
    T& operator[](size_t i) noexcept { return data_[i]; }
    const T& operator[](size_t i) const noexcept { return data_[i]; }

    void reserve(size_t n) {
        if (n > Capacity()) {
            Reallocate(n);
        }
    }
    void push_back(T value) { emplace_back(std::move(value)); }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        if (size_ == Capacity()) {
            T made(std::forward<Args>(args)...);  // it may refer to an element
            Reallocate(Grown());
            return *new (data_ + size_++) T(std::move(made));
        }
        return *new (data_ + size_++) T(std::forward<Args>(args)...);
    }
    template <class... Args>
    T* emplace(const T* at, Args&&... args) {
        const size_t index = static_cast<size_t>(at - data_);
        T made(std::forward<Args>(args)...);
        if (size_ == Capacity()) {
            Reallocate(Grown());
        }
        if (index == size_) {
            new (data_ + size_) T(std::move(made));
        } else {
            new (data_ + size_) T(std::move(data_[size_ - 1]));
            std::move_backward(data_ + index, data_ + size_ - 1, data_ + size_);
            data_[index] = std::move(made);
        }
        ++size_;
        return data_ + index;
    }
    T* insert(const T* at, T value) { return emplace(at, std::move(value)); }
    T* erase(const T* at) {
        const size_t index = static_cast<size_t>(at - data_);
        std::move(data_ + index + 1, data_ + size_, data_ + index);
        data_[--size_].~T();
        return data_ + index;
    }
    void clear() noexcept {
        std::destroy(data_, data_ + size_);
        size_ = 0;
    }
    void swap(ValueArray& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    // The decoder's: `n` elements already constructed in storage of the document's blocks.
    void AdoptDecoded(T* storage, size_t n) noexcept {
        data_ = storage;
        size_ = static_cast<uint32_t>(n);
        capacity_ = static_cast<uint32_t>(n) | kBorrowed;
    }

private:
    static constexpr uint32_t kBorrowed = uint32_t{1} << 31;  // the storage is the document's

    size_t Capacity() const noexcept { return capacity_ & ~kBorrowed; }
    size_t Grown() const {
        if (Capacity() >= kBorrowed / 2) {
            throw std::length_error("bencoded container too large");
        }
        return std::max<size_t>(4, Capacity() * 2);
    }
    // Moves the elements into heap storage for n.
    void Reallocate(size_t n) {
        if (n >= kBorrowed) {
            throw std::length_error("bencoded container too large");
        }
        T* fresh = static_cast<T*>(::operator new(n * sizeof(T)));
        size_t moved = 0;
        try {
            for (; moved < size_; ++moved) {
                new (fresh + moved) T(std::move(data_[moved]));  // leaves the source whole when it throws
            }
        } catch (...) {
            std::destroy(fresh, fresh + moved);
            ::operator delete(fresh);
            throw;
        }
        const uint32_t size = size_;
        Free();
        data_ = fresh;
        size_ = size;
        capacity_ = static_cast<uint32_t>(n);
    }
    void Take(ValueArray& other) noexcept {
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    void Free() noexcept {
        std::destroy(data_, data_ + size_);
        if ((capacity_ & kBorrowed) == 0) {
            ::operator delete(data_);
        }
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }

    T* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;  // with kBorrowed
};

}  // namespace Zelvano::BEncoding::Detail
