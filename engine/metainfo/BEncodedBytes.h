#pragma once

// The bytes of a BEncodedString. Up to InlineCapacity bytes live inside the object (keys, peer and
// node ids, hashes), longer ones in an adopted or owned std::vector, or, for decoded strings, in
// memory the decoded document keeps alive (its blocks, or the input the caller shared): such bytes
// are borrowed, and every copy or move of them, and every write through the non-const accessors,
// makes them owned first. Contiguous: it converts to std::span implicitly and to
// std::vector<uint8_t> by copy.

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
        if (other.OnHeap() || other.IsBorrowed()) {
            Assign(other.Span());
        } else {
            CopyInline(other);
        }
    }
    BEncodedBytes(BEncodedBytes&& other) : size_(0) { MoveFrom(other); }
    BEncodedBytes& operator=(const BEncodedBytes& other) {
        if (this != &other) {
            assign(other.Span());
        }
        return *this;
    }
    BEncodedBytes& operator=(BEncodedBytes&& other) {
        if (this != &other) {
            Release();
            MoveFrom(other);
        }
        return *this;
    }
    ~BEncodedBytes() { Release(); }

    const uint8_t* data() const noexcept {
        return size_ == kHeap ? heap_.data() : size_ == kBorrowed ? borrowed_.data : inline_;
    }
    // Writable access owns the bytes first.
    uint8_t* data() {
        Own();
        return OnHeap() ? heap_.data() : inline_;
    }
    size_t size() const noexcept {
        return size_ == kHeap ? heap_.size() : size_ == kBorrowed ? borrowed_.size : size_;
    }
    bool empty() const noexcept { return size() == 0; }
    const uint8_t* begin() const noexcept { return data(); }
    const uint8_t* end() const noexcept { return data() + size(); }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + size(); }
    uint8_t operator[](size_t index) const noexcept { return data()[index]; }
    uint8_t& operator[](size_t index) { return data()[index]; }
    // Whether the bytes lie in memory the decoded document keeps (see above).
    bool IsBorrowed() const noexcept { return size_ == kBorrowed; }

    std::span<const uint8_t> Span() const noexcept { return {data(), size()}; }
    operator std::vector<uint8_t>() const { return {begin(), end()}; }

    void assign(std::span<const uint8_t> bytes) {
        if (IsBorrowed()) {
            size_ = 0;  // nothing to free: the borrowed memory stays where it is
            Assign(bytes);
        } else if (!OnHeap() && !Inside(bytes.data())) {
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
    friend struct DecoderAccess;
    static constexpr uint8_t kHeap = 0xFF;
    static constexpr uint8_t kBorrowed = 0xFE;

    struct Borrowed {
        const uint8_t* data;
        size_t size;
    };

    // A decoded string's bytes, into an empty object: inline when short, else borrowed from memory
    // its document keeps.
    void SetDecoded(std::span<const uint8_t> bytes) noexcept {
        if (bytes.size() <= InlineCapacity) {
            if (!bytes.empty()) {
                std::memcpy(inline_, bytes.data(), bytes.size());
            }
            size_ = static_cast<uint8_t>(bytes.size());
        } else {
            borrowed_ = {bytes.data(), bytes.size()};
            size_ = kBorrowed;
        }
    }

    // Only the decoder borrows, into memory its document keeps.
    void Borrow(std::span<const uint8_t> bytes) noexcept {
        Release();
        borrowed_ = {bytes.data(), bytes.size()};
        size_ = kBorrowed;
    }
    void Own() {
        if (IsBorrowed()) {
            const Borrowed from = borrowed_;
            size_ = 0;
            Assign(std::span<const uint8_t>(from.data, from.size));
        }
    }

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
    void MoveFrom(BEncodedBytes& other) {
        if (other.IsBorrowed()) {
            Assign(other.Span());  // the moved-to object may outlive the document
            return;
        }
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
        } else if (IsBorrowed()) {
            size_ = 0;
        }
    }

    union {
        std::vector<uint8_t> heap_;
        uint8_t inline_[InlineCapacity];
        Borrowed borrowed_;
    };
    uint8_t size_;  // the inline length, kHeap or kBorrowed
};

}  // namespace Zelvano::BEncoding
