#pragma once

// The bytes of a BEncodedString. Up to InlineCapacity bytes live inside the object (keys, peer and
// node ids, hashes), longer ones in an adopted or owned std::vector. Contiguous: it converts to
// std::span implicitly and to std::vector<uint8_t> by copy.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace Zelvano::BEncoding {

class BEncodedBytes {
public:
    static constexpr size_t InlineCapacity = 23;

    BEncodedBytes() noexcept : size_(0) {}
    explicit BEncodedBytes(std::span<const uint8_t> bytes) : size_(0) { Assign(bytes); }
    // Adopts the vector's storage when it is too long to hold inline.
    BEncodedBytes(std::vector<uint8_t>&& bytes) noexcept : size_(0) { Assign(std::move(bytes)); }
    BEncodedBytes(const BEncodedBytes& other) : size_(0) {
        if (other.OnHeap()) {
            Assign(other.Span());
        } else {
            CopyInline(other);
        }
    }
    BEncodedBytes(BEncodedBytes&& other) noexcept : size_(0) { MoveFrom(other); }
    BEncodedBytes& operator=(const BEncodedBytes& other) {
        if (this != &other) {
            assign(other.Span());
        }
        return *this;
    }
    BEncodedBytes& operator=(BEncodedBytes&& other) noexcept {
        if (this != &other) {
            Release();
            MoveFrom(other);
        }
        return *this;
    }
    ~BEncodedBytes() { Release(); }

    const uint8_t* data() const noexcept { return OnHeap() ? heap_.data() : inline_; }
    uint8_t* data() noexcept { return OnHeap() ? heap_.data() : inline_; }
    size_t size() const noexcept { return OnHeap() ? heap_.size() : size_; }
    bool empty() const noexcept { return size() == 0; }
    const uint8_t* begin() const noexcept { return data(); }
    const uint8_t* end() const noexcept { return data() + size(); }
    uint8_t* begin() noexcept { return data(); }
    uint8_t* end() noexcept { return data() + size(); }
    uint8_t operator[](size_t index) const noexcept { return data()[index]; }
    uint8_t& operator[](size_t index) noexcept { return data()[index]; }

    std::span<const uint8_t> Span() const noexcept { return {data(), size()}; }
    operator std::vector<uint8_t>() const { return {begin(), end()}; }

    void assign(std::span<const uint8_t> bytes) {
        if (!OnHeap() && !Inside(bytes.data())) {
            Assign(bytes);
        } else if (bytes.size() <= InlineCapacity) {
            // The source may lie inside this object: copy before letting go of the heap.
            uint8_t copy[InlineCapacity];
            if (!bytes.empty()) {
                std::memcpy(copy, bytes.data(), bytes.size());
            }
            Release();
            std::memcpy(inline_, copy, bytes.size());
            size_ = static_cast<uint8_t>(bytes.size());
        } else if (OnHeap()) {
            const uint8_t* own = heap_.data();
            if (bytes.data() >= own && bytes.data() < own + heap_.size()) {
                std::vector<uint8_t> copy(bytes.begin(), bytes.end());
                heap_.swap(copy);
            } else {
                heap_.assign(bytes.begin(), bytes.end());
            }
        } else {
            Assign(bytes);
        }
    }
    void assign(std::vector<uint8_t>&& bytes) noexcept {
        Release();
        Assign(std::move(bytes));
    }
    void clear() noexcept {
        Release();
        size_ = 0;
    }

    friend bool operator==(const BEncodedBytes& a, const BEncodedBytes& b) noexcept {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
    }

private:
    static constexpr uint8_t kHeap = 0xFF;

    bool OnHeap() const noexcept { return size_ == kHeap; }

    // Only while empty or inline.
    void Assign(std::span<const uint8_t> bytes) {
        if (bytes.size() <= InlineCapacity) {
            if (!bytes.empty()) {
                std::memcpy(inline_, bytes.data(), bytes.size());
            }
            size_ = static_cast<uint8_t>(bytes.size());
        } else {
            new (&heap_) std::vector<uint8_t>(bytes.begin(), bytes.end());
            size_ = kHeap;
        }
    }
    void Assign(std::vector<uint8_t>&& bytes) noexcept {
        if (bytes.size() <= InlineCapacity) {
            if (!bytes.empty()) {
                std::memcpy(inline_, bytes.data(), bytes.size());
            }
            size_ = static_cast<uint8_t>(bytes.size());
        } else {
            new (&heap_) std::vector<uint8_t>(std::move(bytes));
            size_ = kHeap;
        }
    }
    void MoveFrom(BEncodedBytes& other) noexcept {
        if (other.OnHeap()) {
            new (&heap_) std::vector<uint8_t>(std::move(other.heap_));
            size_ = kHeap;
            other.Release();
        } else {
            CopyInline(other);
        }
        other.size_ = 0;
    }
    // The whole inline array, a fixed size the compiler copies in a few moves.
    void CopyInline(const BEncodedBytes& other) noexcept {
        std::memcpy(inline_, other.inline_, InlineCapacity);
        size_ = other.size_;
    }
    bool Inside(const uint8_t* p) const noexcept {
        auto* self = reinterpret_cast<const uint8_t*>(this);
        return p >= self && p < self + sizeof(*this);
    }
    void Release() noexcept {
        if (OnHeap()) {
            heap_.~vector();
            size_ = 0;
        }
    }

    union {
        std::vector<uint8_t> heap_;
        uint8_t inline_[InlineCapacity];
    };
    uint8_t size_;  // the inline length, or kHeap
};

}  // namespace Zelvano::BEncoding
