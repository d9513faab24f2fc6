#pragma once

// A fixed-length array of bits, one per piece, with a running count of the set bits. Bit i is the
// most significant bit of word i / 32 and, packed, of byte i / 8 (the wire's bitfield layout). The
// spare bits past Length stay clear. Not thread-safe: one thread at a time.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace Zelvano::Common {

class BitField {
public:
    // All bits clear; ArgumentOutOfRangeException ("length") for a negative length.
    explicit BitField(int length);
    // `length` bits loaded from the packed bytes (FromArray at offset 0).
    BitField(std::span<const uint8_t> buffer, int length);
    // Bit i from element i.
    explicit BitField(const std::vector<bool>& bits);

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

    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = bool;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = bool;

        Iterator() = default;
        Iterator(const BitField* field, int index) noexcept : field_(field), index_(index) {}
        bool operator*() const { return field_->Get(index_); }
        Iterator& operator++() noexcept {
            ++index_;
            return *this;
        }
        Iterator operator++(int) noexcept {
            Iterator copy = *this;
            ++index_;
            return copy;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.index_ == b.index_; }

    private:
        const BitField* field_ = nullptr;
        int index_ = 0;
    };
    Iterator begin() const noexcept { return Iterator(this, 0); }
    Iterator end() const noexcept { return Iterator(this, length_); }

private:
    void Check(const BitField& value) const;
    void CheckIndex(int index) const;
    void ZeroUnusedBits() noexcept;
    int Find(int startIndex, int endIndex, bool value) const;

    std::vector<uint32_t> array_;
    int length_;
    int trueCount_ = 0;
};

}  // namespace Zelvano::Common
