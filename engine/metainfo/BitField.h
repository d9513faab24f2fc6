#pragma once

// A fixed-length array of bits, one per piece, with a running count of the set bits. Bit i is the
// most significant bit of word i / 32 and, packed, of byte i / 8 (the wire's bitfield layout). The
// spare bits past Length stay clear. A field of up to 64 bits (a file of a few pieces) keeps its
// words inline, a longer one on the heap. Not thread-safe: one thread at a time.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/metainfo/IndexIterator.h"

namespace Zelvano::Common {

class BitField {
public:
    // All bits clear; ArgumentOutOfRangeException ("length") for a negative length.
    explicit BitField(int length);
    // `length` bits loaded from the packed bytes (FromArray at offset 0).
    BitField(std::span<const uint8_t> buffer, int length);
    // Bit i from element i.
    explicit BitField(const std::vector<bool>& bits);
    BitField(const BitField& other);
    // The source is left an empty field.
    BitField(BitField&& other) noexcept;
    BitField& operator=(const BitField& other);
    BitField& operator=(BitField&& other) noexcept;
    ~BitField() {
        if (!Inline()) {
            delete[] heap_;
        }
    }

    int Length() const noexcept { return length_; }
    int TrueCount() const noexcept { return trueCount_; }
    bool AllTrue() const noexcept { return trueCount_ == length_; }
    bool AllFalse() const noexcept { return trueCount_ == 0; }
    // NaN for a zero-length field.
    double PercentComplete() const noexcept {
        return static_cast<double>(trueCount_) / static_cast<double>(length_) * 100.0;
    }
    int LengthInBytes() const noexcept { return static_cast<int>((static_cast<int64_t>(length_) + 7) / 8); }

    // Single bits: ArgumentOutOfRangeException ("index") outside [0, Length).
    bool Get(int index) const;
    bool operator[](int index) const { return Get(index); }
    BitField& Set(int index, bool value);
    // Set for each index in order; a bad index fails after the earlier ones were applied.
    BitField& SetTrue(std::span<const int> indices);
    BitField& SetFalse(std::span<const int> indices);

    BitField& SetAll(bool value) noexcept;
    BitField Clone() const { return *this; }
    // These need a field of the same Length: ArgumentException "BitFields are of different
    // lengths" ("value") otherwise, before anything changes.
    BitField& From(const BitField& value);
    BitField& And(const BitField& value);
    BitField& Or(const BitField& value);
    BitField& Xor(const BitField& value);
    // Clears every bit that is set in value.
    BitField& NAnd(const BitField& value);
    BitField& Not() noexcept;

    // One pass each, no copy first: this = a & b, this = a & ~b (same Length for all three; `a`
    // may be this field itself).
    BitField& SetAnd(const BitField& a, const BitField& b);
    BitField& SetNAnd(const BitField& a, const BitField& b);

    // Windowed forms: they touch only the words that hold bits startIndex to endIndex (inclusive,
    // clamped to the field; whole words, so bits next to the window in those words take part) and
    // keep TrueCount right. Every other word stays as it is. A negative start fails as FirstTrue.
    BitField& From(const BitField& value, int startIndex, int endIndex);
    BitField& And(const BitField& value, int startIndex, int endIndex);
    BitField& NAnd(const BitField& value, int startIndex, int endIndex);
    BitField& SetAnd(const BitField& a, const BitField& b, int startIndex, int endIndex);
    BitField& SetNAnd(const BitField& a, const BitField& b, int startIndex, int endIndex);
    // Clears those words.
    BitField& ClearWords(int startIndex, int endIndex);
    // The set bits of those words.
    int CountWords(int startIndex, int endIndex) const;

    // Whether some bit is set here and in `value` (Intersects) or here and not in `value`
    // (IntersectsNot): the first such word ends the scan.
    bool Intersects(const BitField& value) const;
    bool IntersectsNot(const BitField& value) const;

    // The words, read-only: bit i is the most significant bit of word i / 32; the spare bits of the
    // last word are clear.
    std::span<const uint32_t> Words() const noexcept { return Array(); }

    // Calls f(index) for every set bit in index order. Made for sparse fields: the words that hold
    // bits are found first without a branch per word, so runs of clear words cost little.
    template <class F>
    void ForEachTrue(F&& f) const {
        const std::span<const uint32_t> array_ = Array();
        const size_t n = array_.size();
        uint32_t found[kFoundChunk + 8];
        for (size_t base = 0; base < n; base += kFoundChunk) {
            const size_t count = NonZeroWords(base, std::min(n, base + kFoundChunk), found);
            for (size_t k = 0; k < count; ++k) {
                const size_t w = found[k];
                for (uint32_t bits = array_[w]; bits != 0;) {
                    const int at = std::countl_zero(bits);
                    f(static_cast<int>(w * 32) + at);
                    bits &= ~(0x80000000u >> at);
                }
            }
        }
    }

    // Clears the spare bits and recounts.
    BitField& Validate() noexcept;

    // The smallest index in [start, min(end, Length - 1)] whose bit is set (clear), or -1.
    // ArgumentOutOfRangeException ("startIndex") for a negative start.
    int FirstTrue() const noexcept { return FirstTrue(0, length_); }
    int FirstTrue(int startIndex, int endIndex) const;
    int FirstFalse() const noexcept { return FirstFalse(0, length_); }
    int FirstFalse(int startIndex, int endIndex) const;

    // Loads all Length bits from LengthInBytes bytes at offset, then Validate.
    // IndexOutOfRangeException, with nothing changed, when they run past the buffer.
    BitField& FromArray(std::span<const uint8_t> buffer, size_t offset);
    std::vector<uint8_t> ToByteArray() const;
    // Writes LengthInBytes bytes at offset; IndexOutOfRangeException when they do not fit.
    void ToByteArray(std::span<uint8_t> buffer, size_t offset) const;

    // Same number of words, same count, same words.
    bool Equals(const BitField& other) const noexcept;
    friend bool operator==(const BitField& a, const BitField& b) noexcept { return a.Equals(b); }
    // The sum of the words as signed 32-bit values.
    int32_t GetHashCode() const noexcept;
    // "T" or "F" per bit, separated by spaces; empty for a zero-length field.
    std::string ToString() const;

    using Iterator = IndexIterator<BitField, bool, int, std::forward_iterator_tag>;
    Iterator begin() const noexcept { return Iterator(this, 0); }
    Iterator end() const noexcept { return Iterator(this, length_); }

private:
    void Check(const BitField& value) const;
    void CheckIndex(int index) const;
    void ZeroUnusedBits() noexcept;
    int Find(int startIndex, int endIndex, bool value) const;
    static constexpr size_t kFoundChunk = 256;
    // The indices of the words in [first, last) that are not zero, in order, into `out` (room for
    // last - first + 8); their count.
    size_t NonZeroWords(size_t first, size_t last, uint32_t* out) const noexcept;
    // The words holding bits startIndex..endIndex as [first, last); empty when the window is.
    std::pair<size_t, size_t> WordRange(int startIndex, int endIndex) const;

    static constexpr int kInlineBits = 64;
    // Takes the other's length and words; it is left an empty field. Frees nothing of this one.
    void TakeFrom(BitField& other) noexcept;
    bool Inline() const noexcept { return length_ <= kInlineBits; }
    size_t WordCount() const noexcept { return (static_cast<size_t>(length_) + 31) / 32; }
    std::span<uint32_t> Array() noexcept { return {Inline() ? inline_ : heap_, WordCount()}; }
    std::span<const uint32_t> Array() const noexcept { return {Inline() ? inline_ : heap_, WordCount()}; }

    union {
        uint32_t* heap_;
        uint32_t inline_[kInlineBits / 32];
    };
    int length_;
    int trueCount_ = 0;
};

}  // namespace Zelvano::Common
