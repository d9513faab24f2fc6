#pragma once

// The bytes of a BEncodedString, in 16 bytes. Up to InlineCapacity bytes live inside the object
// (keys, names, short texts); longer ones in an owned std::vector (adopted without a copy) or, for
// decoded strings, in memory the decoded document keeps alive (its blocks, or the input the caller
// shared): such bytes are borrowed, a pointer and a length, and every copy or move of them, and
// every write through the non-const accessors, makes them owned first. Contiguous: it converts to
// std::span implicitly and to std::vector<uint8_t> by copy.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

namespace Zelvano::BEncoding {

class BEncodedBytes {
public:
    static constexpr size_t InlineCapacity = 15;

    BEncodedBytes() noexcept { SetInline(0); }
    explicit BEncodedBytes(std::span<const uint8_t> bytes) {
        SetInline(0);
        Assign(bytes);
    }
    // Adopts the vector's storage when it is too long to hold inline.
    BEncodedBytes(std::vector<uint8_t>&& bytes) {
        SetInline(0);
        Assign(std::move(bytes));
    }
    BEncodedBytes(const BEncodedBytes& other) {
        if (other.IsInline()) {
            std::memcpy(inline_, other.inline_, sizeof(inline_));
        } else {
            SetInline(0);
            Assign(other.Span());
        }
    }
    BEncodedBytes(BEncodedBytes&& other) { MoveFrom(other); }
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
        const uint8_t tag = Tag();
        return tag <= InlineCapacity ? inline_ : tag == kBorrowed ? long_.bytes : Heap()->data();
    }
    // Writable access owns the bytes first.
    uint8_t* data() {
        Own();
        return IsInline() ? inline_ : Heap()->data();
    }
    size_t size() const noexcept { return IsInline() ? Tag() : static_cast<size_t>(long_.size & kSizeMask); }
    bool empty() const noexcept { return size() == 0; }
    const uint8_t* begin() const noexcept { return data(); }
    const uint8_t* end() const noexcept { return data() + size(); }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + size(); }
    uint8_t operator[](size_t index) const noexcept { return data()[index]; }
    uint8_t& operator[](size_t index) { return data()[index]; }
    // Whether the bytes lie in memory the decoded document keeps (see above).
    bool IsBorrowed() const noexcept { return Tag() == kBorrowed; }

    std::span<const uint8_t> Span() const noexcept { return {data(), size()}; }
    operator std::vector<uint8_t>() const { return {begin(), end()}; }

    void assign(std::span<const uint8_t> bytes) {
        if (OnHeap()) {
            std::vector<uint8_t>* own = Heap();
            if (bytes.size() > InlineCapacity) {
                if (bytes.data() >= own->data() && bytes.data() < own->data() + own->size()) {
                    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
                    own->swap(copy);
                } else {
                    own->assign(bytes.begin(), bytes.end());
                }
                SetLong(kHeap, own->size());
                return;
            }
            // The source may lie in the heap bytes: copy before letting go of them.
            uint8_t copy[InlineCapacity];
            CopySmall(copy, bytes);
            Release();
            CopySmall(inline_, {copy, bytes.size()});
            SetInline(bytes.size());
            return;
        }
        // Inline or borrowed: nothing to free, and a short source may lie inside this object.
        if (bytes.size() <= InlineCapacity) {
            if (!bytes.empty()) {
                std::memmove(inline_, bytes.data(), bytes.size());
            }
            SetInline(bytes.size());
        } else {
            SetHeap(new std::vector<uint8_t>(bytes.begin(), bytes.end()));
        }
    }
    void assign(std::vector<uint8_t>&& bytes) {
        Release();
        Assign(std::move(bytes));
    }
    void clear() noexcept { Release(); }

    friend bool operator==(const BEncodedBytes& a, const BEncodedBytes& b) noexcept {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
    }

private:
    friend struct DecoderAccess;
    static constexpr uint8_t kHeap = 0xFF;
    static constexpr uint8_t kBorrowed = 0xFE;
    static constexpr uint64_t kSizeMask = (uint64_t{1} << 56) - 1;

    // Long bytes: where they are and their size, the tag in the top byte of the size word (the
    // last byte of the object on a little-endian machine, where an inline string keeps its length).
    struct Long {
        const uint8_t* bytes;  // the bytes, or for kHeap the std::vector holding them
        uint64_t size;
    };
    static_assert(std::endian::native == std::endian::little);

    uint8_t Tag() const noexcept { return inline_[15]; }
    bool IsInline() const noexcept { return Tag() <= InlineCapacity; }
    bool OnHeap() const noexcept { return Tag() == kHeap; }
    std::vector<uint8_t>* Heap() const noexcept {
        return reinterpret_cast<std::vector<uint8_t>*>(const_cast<uint8_t*>(long_.bytes));
    }
    void SetInline(size_t n) noexcept { inline_[15] = static_cast<uint8_t>(n); }
    void SetLong(uint8_t tag, size_t n) noexcept { long_.size = static_cast<uint64_t>(n) | (uint64_t{tag} << 56); }
    void SetHeap(std::vector<uint8_t>* bytes) noexcept {
        long_.bytes = reinterpret_cast<const uint8_t*>(bytes);
        SetLong(kHeap, bytes->size());
    }
    static void CopySmall(uint8_t* to, std::span<const uint8_t> bytes) noexcept {
        if (!bytes.empty()) {
            std::memcpy(to, bytes.data(), bytes.size());
        }
    }

    // A decoded string's bytes, into an empty object: inline when short, else borrowed from memory
    // its document keeps.
    void SetDecoded(std::span<const uint8_t> bytes) noexcept {
        if (bytes.size() <= InlineCapacity) {
            CopySmall(inline_, bytes);
            SetInline(bytes.size());
        } else {
            long_.bytes = bytes.data();
            SetLong(kBorrowed, bytes.size());
        }
    }
    // As above for a short string whose bytes are followed by enough readable ones to copy
    // sizeof(*this) bytes at once.
    void SetDecodedPadded(const uint8_t* bytes, size_t n) noexcept {
        std::memcpy(inline_, bytes, sizeof(inline_));
        SetInline(n);
    }

    // Only the decoder borrows, into memory its document keeps.
    void Borrow(std::span<const uint8_t> bytes) noexcept {
        Release();
        long_.bytes = bytes.data();
        SetLong(kBorrowed, bytes.size());
    }
    void Own() {
        if (IsBorrowed()) {
            const std::span<const uint8_t> from(long_.bytes, size());
            SetInline(0);
            Assign(from);
        }
    }

    // Only while empty or inline.
    void Assign(std::span<const uint8_t> bytes) {
        if (bytes.size() <= InlineCapacity) {
            CopySmall(inline_, bytes);
            SetInline(bytes.size());
        } else {
            SetHeap(new std::vector<uint8_t>(bytes.begin(), bytes.end()));
        }
    }
    void Assign(std::vector<uint8_t>&& bytes) {
        if (bytes.size() <= InlineCapacity) {
            CopySmall(inline_, bytes);
            SetInline(bytes.size());
        } else {
            SetHeap(new std::vector<uint8_t>(std::move(bytes)));
        }
    }
    void MoveFrom(BEncodedBytes& other) {
        if (other.IsBorrowed()) {
            SetInline(0);
            Assign(other.Span());  // the moved-to object may outlive the document
            return;
        }
        std::memcpy(inline_, other.inline_, sizeof(inline_));  // inline bytes, or the heap vector taken over
        other.SetInline(0);
    }
    void Release() noexcept {
        if (OnHeap()) {
            delete Heap();
        }
        SetInline(0);
    }

    union {
        Long long_;
        uint8_t inline_[16];  // the bytes, and in the last one their length, kHeap or kBorrowed
    };
};

static_assert(sizeof(BEncodedBytes) == 16);

}  // namespace Zelvano::BEncoding
