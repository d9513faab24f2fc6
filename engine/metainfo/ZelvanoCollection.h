#pragma once

// A growable list that is also used as a first-in first-out queue (peer send queues, the connection
// queue, pending requests), so it sits on a deque: Dequeue is constant time.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace Zelvano::Common {

template <typename T>
class ZelvanoCollection : public std::deque<T> {
    using Base = std::deque<T>;

public:
    ZelvanoCollection() = default;
    // The capacity is a hint a deque does not need.
    explicit ZelvanoCollection(int /*capacity*/) {}
    template <typename Range>
    explicit ZelvanoCollection(const Range& items) : Base(std::begin(items), std::end(items)) {}
    ZelvanoCollection(std::initializer_list<T> items) : Base(items) {}

    int Count() const noexcept { return static_cast<int>(this->size()); }
    void Add(T item) { this->push_back(std::move(item)); }
    void Insert(size_t index, T item) {
        if (index > this->size()) {
            throw std::out_of_range("index");
        }
        this->insert(this->begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    }
    // Removes the first element equal to `item`; false when there is none.
    bool Remove(const T& item) {
        auto it = std::find(this->begin(), this->end(), item);
        if (it == this->end()) {
            return false;
        }
        this->erase(it);
        return true;
    }
    void RemoveAt(size_t index) {
        if (index >= this->size()) {
            throw std::out_of_range("index");
        }
        this->erase(this->begin() + static_cast<std::ptrdiff_t>(index));
    }

    // Same elements in the same order; elements that are handles stay shared.
    ZelvanoCollection Clone() const { return *this; }

    // Removes and returns the first element.
    T Dequeue() {
        if (this->empty()) {
            throw std::out_of_range("Dequeue on an empty collection");
        }
        T first = std::move(this->front());
        this->pop_front();
        return first;
    }
};

}  // namespace Zelvano::Common
