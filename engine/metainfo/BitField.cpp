#include "engine/metainfo/BitField.h"

#include <algorithm>
#include <bit>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Common {

namespace {

size_t WordCount(int length) noexcept { return (static_cast<size_t>(length) + 31) / 32; }

// The whole-field loops are built twice, for CPUs with the popcnt instruction and for the baseline
// target (where counting is a library call per word); the loader picks one once. Both fields keep
// their spare bits clear and each op keeps clear bits clear, so no spare bit can turn on.
// Sanitizer builds go without: an ifunc resolver can run before the sanitizer's runtime is up.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define ZELVANO_BITFIELD_NO_CLONES
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define ZELVANO_BITFIELD_NO_CLONES
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(ZELVANO_BITFIELD_NO_CLONES)
#define ZELVANO_BITFIELD_CLONES [[gnu::target_clones("popcnt", "default")]]
#else
#define ZELVANO_BITFIELD_CLONES
#endif

ZELVANO_BITFIELD_CLONES int CountBits(const uint32_t* words, size_t n) noexcept {
    int total = 0;
    for (size_t i = 0; i < n; ++i) {
        total += __builtin_popcount(words[i]);
    }
    return total;
}

// this = op(this, other) word by word, counting as it goes: one pass instead of two.
template <class Op>
inline int Combine(uint32_t* __restrict a, const uint32_t* __restrict b, size_t n, Op op) noexcept {
    int total = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t w = op(a[i], b[i]);
        a[i] = w;
        total += __builtin_popcount(w);
    }
    return total;
}

ZELVANO_BITFIELD_CLONES int AndWords(uint32_t* a, const uint32_t* b, size_t n) noexcept {
    return Combine(a, b, n, [](uint32_t x, uint32_t y) { return x & y; });
}
ZELVANO_BITFIELD_CLONES int OrWords(uint32_t* a, const uint32_t* b, size_t n) noexcept {
    return Combine(a, b, n, [](uint32_t x, uint32_t y) { return x | y; });
}
ZELVANO_BITFIELD_CLONES int XorWords(uint32_t* a, const uint32_t* b, size_t n) noexcept {
    return Combine(a, b, n, [](uint32_t x, uint32_t y) { return x ^ y; });
}
ZELVANO_BITFIELD_CLONES int NAndWords(uint32_t* a, const uint32_t* b, size_t n) noexcept {
    return Combine(a, b, n, [](uint32_t x, uint32_t y) { return x & ~y; });
}

}  // namespace

BitField::BitField(int length) : length_(length) {
    if (length < 0) {
        throw ArgumentOutOfRangeException("length");
    }
    array_.assign(WordCount(length), 0);
}

BitField::BitField(std::span<const uint8_t> buffer, int length) : BitField(length) { FromArray(buffer, 0); }

BitField::BitField(const std::vector<bool>& bits) : BitField(static_cast<int>(bits.size())) {
    for (size_t i = 0; i < bits.size(); ++i) {
        Set(static_cast<int>(i), bits[i]);
    }
}

void BitField::CheckIndex(int index) const {
    if (index < 0 || index >= length_) {
        throw ArgumentOutOfRangeException("index");
    }
}

bool BitField::Get(int index) const {
    CheckIndex(index);
    return (array_[static_cast<size_t>(index) >> 5] & (0x80000000u >> (index & 31))) != 0;
}

BitField& BitField::Set(int index, bool value) {
    CheckIndex(index);
    uint32_t& word = array_[static_cast<size_t>(index) >> 5];
    uint32_t mask = 0x80000000u >> (index & 31);
    bool current = (word & mask) != 0;
    if (value && !current) {
        word |= mask;
        ++trueCount_;
    } else if (!value && current) {
        word &= ~mask;
        --trueCount_;
    }
    return *this;
}

BitField& BitField::SetTrue(std::span<const int> indices) {
    for (int index : indices) {
        Set(index, true);
    }
    return *this;
}

BitField& BitField::SetFalse(std::span<const int> indices) {
    for (int index : indices) {
        Set(index, false);
    }
    return *this;
}

BitField& BitField::SetAll(bool value) noexcept {
    if (value) {
        std::fill(array_.begin(), array_.end(), ~0u);
        Validate();
    } else {
        std::fill(array_.begin(), array_.end(), 0u);
        trueCount_ = 0;
    }
    return *this;
}

void BitField::Check(const BitField& value) const {
    if (value.length_ != length_) {
        throw ArgumentException("BitFields are of different lengths", "value");
    }
}

BitField& BitField::From(const BitField& value) {
    Check(value);
    std::copy(value.array_.begin(), value.array_.end(), array_.begin());
    trueCount_ = value.trueCount_;
    return *this;
}

BitField& BitField::And(const BitField& value) {
    Check(value);
    if (&value == this) {
        BitField copy(value);
        return And(copy);
    }
    trueCount_ = AndWords(array_.data(), value.array_.data(), array_.size());
    return *this;
}

BitField& BitField::Or(const BitField& value) {
    Check(value);
    if (&value == this) {
        BitField copy(value);
        return Or(copy);
    }
    trueCount_ = OrWords(array_.data(), value.array_.data(), array_.size());
    return *this;
}

BitField& BitField::Xor(const BitField& value) {
    Check(value);
    if (&value == this) {
        BitField copy(value);
        return Xor(copy);
    }
    trueCount_ = XorWords(array_.data(), value.array_.data(), array_.size());
    return *this;
}

BitField& BitField::NAnd(const BitField& value) {
    Check(value);
    if (&value == this) {
        BitField copy(value);
        return NAnd(copy);
    }
    trueCount_ = NAndWords(array_.data(), value.array_.data(), array_.size());
    return *this;
}

BitField& BitField::Not() noexcept {
    for (auto& word : array_) {
        word = ~word;
    }
    ZeroUnusedBits();
    trueCount_ = length_ - trueCount_;
    return *this;
}

void BitField::ZeroUnusedBits() noexcept {
    int used = length_ & 31;
    if (used != 0) {
        array_.back() &= ~0u << (32 - used);
    }
}

BitField& BitField::Validate() noexcept {
    ZeroUnusedBits();
    trueCount_ = CountBits(array_.data(), array_.size());
    return *this;
}

int BitField::Find(int startIndex, int endIndex, bool value) const {
    if (startIndex < 0) {
        throw ArgumentOutOfRangeException("startIndex");
    }
    int last = std::min(endIndex, length_ - 1);
    if (startIndex > last) {
        return -1;
    }
    const uint32_t flip = value ? 0u : ~0u;  // looking for a clear bit: look for a set one in ~word
    const size_t firstWord = static_cast<size_t>(startIndex) >> 5;
    const size_t lastWord = static_cast<size_t>(last) >> 5;
    const uint32_t lastMask = ~0u << (31 - (last & 31));
    auto hit = [](size_t w, uint32_t bits) { return static_cast<int>(w * 32) + std::countl_zero(bits); };

    uint32_t bits = (array_[firstWord] ^ flip) & (~0u >> (startIndex & 31));
    if (firstWord == lastWord) {
        bits &= lastMask;
        return bits != 0 ? hit(firstWord, bits) : -1;
    }
    if (bits != 0) {
        return hit(firstWord, bits);
    }
    // Whole words in between cost one comparison each.
    for (size_t w = firstWord + 1; w < lastWord; ++w) {
        if (uint32_t word = array_[w] ^ flip; word != 0) {
            return hit(w, word);
        }
    }
    bits = (array_[lastWord] ^ flip) & lastMask;
    return bits != 0 ? hit(lastWord, bits) : -1;
}

int BitField::FirstTrue(int startIndex, int endIndex) const { return Find(startIndex, endIndex, true); }

int BitField::FirstFalse(int startIndex, int endIndex) const { return Find(startIndex, endIndex, false); }

BitField& BitField::FromArray(std::span<const uint8_t> buffer, size_t offset) {
    auto bytes = static_cast<size_t>(LengthInBytes());
    if (offset > buffer.size() || bytes > buffer.size() - offset) {
        throw IndexOutOfRangeException();
    }
    const uint8_t* p = buffer.data() + offset;
    for (size_t w = 0; w < array_.size(); ++w) {
        uint32_t word = 0;
        for (size_t b = 0; b < 4; ++b) {
            size_t i = w * 4 + b;
            word = word << 8 | (i < bytes ? p[i] : 0u);
        }
        array_[w] = word;
    }
    Validate();
    return *this;
}

std::vector<uint8_t> BitField::ToByteArray() const {
    std::vector<uint8_t> bytes(static_cast<size_t>(LengthInBytes()));
    ToByteArray(bytes, 0);
    return bytes;
}

void BitField::ToByteArray(std::span<uint8_t> buffer, size_t offset) const {
    auto bytes = static_cast<size_t>(LengthInBytes());
    if (offset > buffer.size() || bytes > buffer.size() - offset) {
        throw IndexOutOfRangeException();
    }
    // The spare bits are clear by the invariant, so the words can be written as they stand.
    uint8_t* p = buffer.data() + offset;
    for (size_t i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(array_[i >> 2] >> (24 - 8 * (i & 3)));
    }
}

bool BitField::Equals(const BitField& other) const noexcept {
    return array_.size() == other.array_.size() && trueCount_ == other.trueCount_ && array_ == other.array_;
}

int32_t BitField::GetHashCode() const noexcept {
    uint32_t sum = 0;
    for (uint32_t word : array_) {
        sum += word;
    }
    return static_cast<int32_t>(sum);
}

std::string BitField::ToString() const {
    std::string out;
    if (length_ == 0) {
        return out;
    }
    out.reserve(static_cast<size_t>(length_) * 2 - 1);
    for (int i = 0; i < length_; ++i) {
        if (i != 0) {
            out.push_back(' ');
        }
        out.push_back(Get(i) ? 'T' : 'F');
    }
    return out;
}

}  // namespace Zelvano::Common
