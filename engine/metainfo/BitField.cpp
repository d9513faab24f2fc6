/*
 * Implements a fixed-length bit set over 32-bit words, where index 0 is the top bit of word 0. Two
 * things must hold after each change: the spare bits below the last index are clear, and
 * trueCount_ equals the number of set bits. Operations on two fields check for equal lengths, then
 * run word loops that return the new count as they write, using AVX2 when the CPU has it and the
 * range is long enough. The forms taking a start and end index work on whole words and correct the
 * count by the difference.
 */
#include "engine/metainfo/BitField.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Common {

namespace {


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
// The attribute emits both bodies plus a resolver under one name, so callers need no check of
// their own.
#define ZELVANO_BITFIELD_CLONES [[gnu::target_clones("popcnt", "default")]]
#else
#define ZELVANO_BITFIELD_CLONES
#endif

// Going through memcpy avoids the alignment and aliasing rules that a cast to uint64_t* would
// break. Which of the two words lands in the high half depends on the machine, so use the result
// only where order inside the pair is irrelevant.
inline uint64_t Load64(const uint32_t* p) noexcept {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store64(uint32_t* p, uint64_t v) noexcept { std::memcpy(p, &v, sizeof v); }

// Two words at a time: counting and the ops do not care how the bits are ordered inside.
ZELVANO_BITFIELD_CLONES int CountBits(const uint32_t* words, size_t n) noexcept {
    // Two sums, so that one count need not wait for the other's addition.
    uint64_t t0 = 0;
    uint64_t t1 = 0;
    size_t i = 0;
    // With n = 7 this takes words 0 to 3 in one step and leaves 4 to 6 to the single-word loop.
    for (; i + 4 <= n; i += 4) {
        t0 += static_cast<uint64_t>(__builtin_popcountll(Load64(words + i)));
        t1 += static_cast<uint64_t>(__builtin_popcountll(Load64(words + i + 2)));
    }
    for (; i < n; ++i) {
        t0 += static_cast<uint64_t>(__builtin_popcount(words[i]));
    }
    return static_cast<int>(t0 + t1);
}

// d = op(a, b) word by word, counting as it goes: one pass. Each step reads its words before it
// writes them, so d may be a or b.
template <class Op>
inline int Combine(uint32_t* d, const uint32_t* a, const uint32_t* b, size_t n, Op op) noexcept {
    uint64_t t0 = 0;
    uint64_t t1 = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // In place means d is exactly a or b. A shifted overlap would make a later step read words
        // that an earlier one had already overwritten.
        const uint64_t w0 = op(Load64(a + i), Load64(b + i));
        const uint64_t w1 = op(Load64(a + i + 2), Load64(b + i + 2));
        Store64(d + i, w0);
        Store64(d + i + 2, w1);
        t0 += static_cast<uint64_t>(__builtin_popcountll(w0));
        t1 += static_cast<uint64_t>(__builtin_popcountll(w1));
    }
    for (; i < n; ++i) {
        const uint32_t w = op(a[i], b[i]);
        d[i] = w;
        t0 += static_cast<uint64_t>(__builtin_popcount(w));
    }
    return static_cast<int>(t0 + t1);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Also tells NonZeroWords further down that the vector code exists in this build.
#define ZELVANO_BITFIELD_AVX2 1

// Eight words a step, counted through a nibble table (AVX2 has no vector popcount).
struct Avx2 {
    // The target attribute allows AVX2 instructions here while the rest is built for the baseline,
    // so call this only after kHasAvx2 has been tested; on another CPU it would be an illegal
    // instruction.
    template <class Op>
    [[gnu::target("avx2")]] static int Combine(uint32_t* d, const uint32_t* a, const uint32_t* b, size_t n,
                                               Op op) noexcept {
        // Entry k is the number of set bits in k, for k from 0 to 15. The sixteen entries appear
        // twice because the shuffle looks up within each 128-bit half separately.
        const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3,
                                               1, 2, 2, 3, 2, 3, 3, 4);
        const __m256i low = _mm256_set1_epi8(0x0f);
        __m256i total = _mm256_setzero_si256();
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            // Unaligned loads, since a range may start at any word.
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
            const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
            const __m256i w = op(x, y);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), w);
            // Counts each byte as two lookups: 0xB7 gives 3 for the 7 and 3 for the B, so 6. The
            // shift works on 16-bit lanes and drags in bits of the neighbouring byte, which the
            // mask removes.
            const __m256i bytes = _mm256_add_epi8(_mm256_shuffle_epi8(table, _mm256_and_si256(w, low)),
                                                  _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(w, 4), low)));
            // Sums each group of eight byte counts into a 64-bit lane. Doing it every step keeps
            // the byte counts at 8 or less, so they cannot overflow.
            total = _mm256_add_epi64(total, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
        }
        alignas(32) uint64_t lanes[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total);
        uint64_t count = lanes[0] + lanes[1] + lanes[2] + lanes[3];
        for (; i < n; ++i) {
            const uint32_t w = Scalar(op)(a[i], b[i]);
            d[i] = w;
            count += static_cast<uint64_t>(__builtin_popcount(w));
        }
        return static_cast<int>(count);
    }

    // The same op on plain words, for the tail.
    template <class Op>
    static auto Scalar(Op) noexcept {
        // Word is static, so the op object need not be captured.
        return [](uint32_t x, uint32_t y) { return Op::Word(x, y); };
    }
};

struct AndOp {
    static uint32_t Word(uint32_t x, uint32_t y) noexcept { return x & y; }
    [[gnu::target("avx2")]] __m256i operator()(__m256i x, __m256i y) const noexcept { return _mm256_and_si256(x, y); }
};
struct OrOp {
    static uint32_t Word(uint32_t x, uint32_t y) noexcept { return x | y; }
    [[gnu::target("avx2")]] __m256i operator()(__m256i x, __m256i y) const noexcept { return _mm256_or_si256(x, y); }
};
struct XorOp {
    static uint32_t Word(uint32_t x, uint32_t y) noexcept { return x ^ y; }
    [[gnu::target("avx2")]] __m256i operator()(__m256i x, __m256i y) const noexcept { return _mm256_xor_si256(x, y); }
};
struct NAndOp {
    static uint32_t Word(uint32_t x, uint32_t y) noexcept { return x & ~y; }
    // The intrinsic complements its first operand, so the arguments are swapped to get x & ~y.
    [[gnu::target("avx2")]] __m256i operator()(__m256i x, __m256i y) const noexcept { return _mm256_andnot_si256(y, x); }
};

// For each 8-bit mask, the positions of its set bits, packed from the first byte.
struct PositionTable {
    uint64_t entries[256];
    constexpr PositionTable() : entries() {
        for (int m = 0; m < 256; ++m) {
            uint64_t packed = 0;
            int k = 0;
            for (int b = 0; b < 8; ++b) {
                if ((m >> b) & 1) {
                    // The k-th set bit goes into byte k. Mask 0x12 has bits 1 and 4 set, so its
                    // entry is 0x0401; the bytes left over stay 0.
                    packed |= static_cast<uint64_t>(b) << (8 * k++);
                }
            }
            entries[m] = packed;
        }
    }
};
constexpr PositionTable kPositions;

// Each vector step stores eight slots but advances by the number of hits alone. Since count never
// exceeds w - first, those stores stay within last - first entries, which is the room out must
// have.
[[gnu::target("avx2")]] size_t NonZeroWordsAvx2(const uint32_t* words, size_t first, size_t last,
                                                 uint32_t* out) noexcept {
    size_t count = 0;
    size_t w = first;
    const __m256i zero = _mm256_setzero_si256();
    for (; w + 8 <= last; w += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + w));
        // A zero word compares to all ones, and movemask takes one bit per lane, so bit k is set
        // when word w + k is zero.
        const auto empty = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v, zero))));
        const unsigned mask = ~empty & 0xFFu;
        // Widens the position bytes to 32-bit lanes, ready for the base index to be added. With w
        // = 16 and mask 0x12 the store writes 17, 20 and six fillers of 16; the fillers lie past
        // count and are overwritten or ignored.
        const __m256i positions = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kPositions.entries[mask])));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + count),
                            _mm256_add_epi32(positions, _mm256_set1_epi32(static_cast<int>(w))));
        count += static_cast<size_t>(__builtin_popcount(mask));
    }
    for (; w < last; ++w) {
        // Writes the index first and keeps it only if the word is non-zero, which avoids a
        // hard-to-predict branch.
        out[count] = static_cast<uint32_t>(w);
        count += words[w] != 0 ? 1 : 0;
    }
    return count;
}

// Set during static initialisation. Code that runs before that sees false and takes the plain
// loops, which give the same results.
const bool kHasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// Short ranges (a picker's window) stay on the plain loop.
constexpr size_t kVectorFrom = 32;
// Expands to an early return and picks up d, a, b and n of the enclosing function by name, so
// those parameters must keep their names. Below 32 words (1024 bits) control falls through to the
// plain call after it.
#define ZELVANO_BITFIELD_VECTOR(op) \
    if (kHasAvx2 && n >= kVectorFrom) { \
        return Avx2::Combine(d, a, b, n, op{}); \
    }
#else
// Expands to nothing, leaving the plain call as the whole body.
#define ZELVANO_BITFIELD_VECTOR(op)
#endif

ZELVANO_BITFIELD_CLONES int AndWordsPlain(uint32_t* d, const uint32_t* a, const uint32_t* b, size_t n) noexcept {
    // The lambda is generic because Combine calls it with 64-bit pairs and, for the tail, with
    // single 32-bit words.
    return Combine(d, a, b, n, [](auto x, auto y) { return x & y; });
}
ZELVANO_BITFIELD_CLONES int OrWordsPlain(uint32_t* d, const uint32_t* a, const uint32_t* b, size_t n) noexcept {
    return Combine(d, a, b, n, [](auto x, auto y) { return x | y; });
}
ZELVANO_BITFIELD_CLONES int XorWordsPlain(uint32_t* d, const uint32_t* a, const uint32_t* b, size_t n) noexcept {
    return Combine(d, a, b, n, [](auto x, auto y) { return x ^ y; });
}
// NAnd means a and not b, not the complement of And: 1100 with 1010 gives 0100.
ZELVANO_BITFIELD_CLONES int NAndWordsPlain(uint32_t* d, const uint32_t* a, const uint32_t* b, size_t n) noexcept {
    return Combine(d, a, b, n, [](auto x, auto y) { return x & ~y; });
}

int AndWords(uint32_t* d, const uint32_t* a, const uint32_t* b, size_t n) noexcept {
    ZELVANO_BITFIELD_VECTOR(AndOp)
    return AndWordsPlain(d, a, b, n);
}
int OrWords(uint32_t* d, const uint32_t* a, const uint32_t* b, size_t n) noexcept {
    ZELVANO_BITFIELD_VECTOR(OrOp)
    return OrWordsPlain(d, a, b, n);
}
int XorWords(uint32_t* d, const uint32_t* a, const uint32_t* b, size_t n) noexcept {
    ZELVANO_BITFIELD_VECTOR(XorOp)
    return XorWordsPlain(d, a, b, n);
}
int NAndWords(uint32_t* d, const uint32_t* a, const uint32_t* b, size_t n) noexcept {
    ZELVANO_BITFIELD_VECTOR(NAndOp)
    return NAndWordsPlain(d, a, b, n);
}

// Whether op(a, b) has a set bit; stops at the first.
template <class Op>
bool AnyWords(const uint32_t* a, const uint32_t* b, size_t n, Op op) noexcept {
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        if (op(Load64(a + i), Load64(b + i)) != 0) {
            return true;
        }
    }
    // Steps of two leave at most one word over.
    return i < n && op(a[i], b[i]) != 0;
}

}  // namespace

// Lists the indices of the non-zero words in [first, last), ascending, and returns how many there
// are. The buffer needs last - first entries even when few words qualify, because indices are
// written before it is known whether they stay. The bounds are not checked here.
size_t BitField::NonZeroWords(size_t first, size_t last, uint32_t* out) const noexcept {
#if defined(ZELVANO_BITFIELD_AVX2)
    if (kHasAvx2) {
        return NonZeroWordsAvx2(Array().data(), first, last, out);
    }
#endif
    size_t count = 0;
    for (size_t w = first; w < last; ++w) {
        out[count] = static_cast<uint32_t>(w);
        count += Array()[w] != 0 ? 1 : 0;
    }
    return count;
}

BitField::BitField(int length) : inline_{}, length_(length) {
    if (length < 0) {
        throw ArgumentOutOfRangeException("length");
    }
    if (!Inline()) {
        // The trailing parentheses zero the block, so a new field starts with all bits clear, as
        // the inline words do.
        heap_ = new uint32_t[WordCount()]();
    }
}

BitField::BitField(const BitField& other) : inline_{}, length_(other.length_), trueCount_(other.trueCount_) {
    if (!Inline()) {
        // Left uninitialised, as the copy below fills all of it.
        heap_ = new uint32_t[WordCount()];
    }
    std::copy_n(other.Array().data(), WordCount(), Array().data());
}

BitField::BitField(BitField&& other) noexcept : inline_{}, length_(0) { TakeFrom(other); }

// Takes over the source's length too, unlike From. The copy is built first, so if its allocation
// throws, this field is unchanged.
BitField& BitField::operator=(const BitField& other) {
    if (this != &other) {
        BitField copy(other);
        *this = std::move(copy);
    }
    return *this;
}

BitField& BitField::operator=(BitField&& other) noexcept {
    if (this != &other) {
        // The old block has to go before TakeFrom overwrites heap_ and length_.
        if (!Inline()) {
            delete[] heap_;
        }
        TakeFrom(other);
    }
    return *this;
}

// Moves the contents without allocating: inline words are copied, a heap block changes hands by
// pointer. The source is left with length 0 and count 0. This field's own heap block must already
// be freed, as its pointer is overwritten.
void BitField::TakeFrom(BitField& other) noexcept {
    length_ = std::exchange(other.length_, 0);
    trueCount_ = std::exchange(other.trueCount_, 0);
    if (Inline()) {
        std::copy_n(other.inline_, kInlineBits / 32, inline_);
    } else {
        heap_ = other.heap_;
    }
    std::fill_n(other.inline_, kInlineBits / 32, 0u);
}

// Once the delegated constructor has finished, the object counts as constructed, so its destructor
// runs if FromArray throws on a short buffer.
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
    // The upper part of the index picks the word, the low five bits count from its top bit: index
    // 37 is word 1, mask 0x04000000.
    return (Array()[static_cast<size_t>(index) >> 5] & (0x80000000u >> (index & 31))) != 0;
}

// The count moves only when the bit really flips, so setting the same index twice is harmless.
BitField& BitField::Set(int index, bool value) {
    CheckIndex(index);
    uint32_t& word = Array()[static_cast<size_t>(index) >> 5];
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

// Not atomic: if an index is out of range, those before it stay set.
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
        std::fill(Array().begin(), Array().end(), ~0u);
        // The fill also turned on the spare bits; this clears them and recounts.
        Validate();
    } else {
        std::fill(Array().begin(), Array().end(), 0u);
        trueCount_ = 0;
    }
    return *this;
}

// Equal lengths also mean equal word counts, which lets the word loops run both arrays with one n.
void BitField::Check(const BitField& value) const {
    if (value.length_ != length_) {
        throw ArgumentException("BitFields are of different lengths", "value");
    }
}

BitField& BitField::From(const BitField& value) {
    Check(value);
    std::copy(value.Array().begin(), value.Array().end(), Array().begin());
    trueCount_ = value.trueCount_;
    return *this;
}

BitField& BitField::And(const BitField& value) {
    Check(value);
    // This field is both the destination and the first operand, which the word loops allow.
    trueCount_ = AndWords(Array().data(), Array().data(), value.Array().data(), Array().size());
    return *this;
}

BitField& BitField::Or(const BitField& value) {
    Check(value);
    trueCount_ = OrWords(Array().data(), Array().data(), value.Array().data(), Array().size());
    return *this;
}

BitField& BitField::Xor(const BitField& value) {
    Check(value);
    trueCount_ = XorWords(Array().data(), Array().data(), value.Array().data(), Array().size());
    return *this;
}

BitField& BitField::NAnd(const BitField& value) {
    Check(value);
    trueCount_ = NAndWords(Array().data(), Array().data(), value.Array().data(), Array().size());
    return *this;
}

// Overwrites this field's old contents, with a single pass and no temporary. Either operand may be
// this field itself.
BitField& BitField::SetAnd(const BitField& a, const BitField& b) {
    Check(a);
    Check(b);
    trueCount_ = AndWords(Array().data(), a.Array().data(), b.Array().data(), Array().size());
    return *this;
}

BitField& BitField::SetNAnd(const BitField& a, const BitField& b) {
    Check(a);
    Check(b);
    trueCount_ = NAndWords(Array().data(), a.Array().data(), b.Array().data(), Array().size());
    return *this;
}

// Turns an inclusive range of bit indices into a half-open range of words, widened to whole words.
// In a 100-bit field 40 to 70 gives {1, 3}, which covers bits 32 to 95. The end is clamped to the
// last index, and an empty range gives {0, 0}, so the loops of the callers do nothing.
std::pair<size_t, size_t> BitField::WordRange(int startIndex, int endIndex) const {
    if (startIndex < 0) {
        throw ArgumentOutOfRangeException("startIndex");
    }
    const int last = std::min(endIndex, length_ - 1);
    if (startIndex > last) {
        return {0, 0};
    }
    return {static_cast<size_t>(startIndex) >> 5, (static_cast<size_t>(last) >> 5) + 1};
}

// Counts whole words, so the result can include set bits just outside the indices asked for: 40 to
// 70 also counts 32 to 39 and 71 to 95.
int BitField::CountWords(int startIndex, int endIndex) const {
    auto [first, last] = WordRange(startIndex, endIndex);
    return CountBits(Array().data() + first, last - first);
}

BitField& BitField::ClearWords(int startIndex, int endIndex) {
    auto [first, last] = WordRange(startIndex, endIndex);
    // Has to come before the fill, while the old bits can still be counted.
    trueCount_ -= CountBits(Array().data() + first, last - first);
    std::fill(Array().begin() + static_cast<std::ptrdiff_t>(first), Array().begin() + static_cast<std::ptrdiff_t>(last), 0u);
    return *this;
}

BitField& BitField::From(const BitField& value, int startIndex, int endIndex) {
    Check(value);
    auto [first, last] = WordRange(startIndex, endIndex);
    const size_t n = last - first;
    // Both counts are taken before the copy destroys the old words.
    trueCount_ += CountBits(value.Array().data() + first, n) - CountBits(Array().data() + first, n);
    std::copy_n(value.Array().data() + first, n, Array().data() + first);
    return *this;
}

// Words outside the range keep their bits; they are not cleared as a whole-field And with an empty
// range might suggest.
BitField& BitField::And(const BitField& value, int startIndex, int endIndex) {
    return SetAnd(*this, value, startIndex, endIndex);
}

BitField& BitField::NAnd(const BitField& value, int startIndex, int endIndex) {
    return SetNAnd(*this, value, startIndex, endIndex);
}

BitField& BitField::SetAnd(const BitField& a, const BitField& b, int startIndex, int endIndex) {
    Check(a);
    Check(b);
    auto [first, last] = WordRange(startIndex, endIndex);
    const size_t n = last - first;
    // Counted first because the op overwrites these words. If the field has 50 set bits, 12 of
    // them in the range, and the result has 7, the new count is 50 + 7 - 12 = 45.
    const int old = CountBits(Array().data() + first, n);
    trueCount_ += AndWords(Array().data() + first, a.Array().data() + first, b.Array().data() + first, n) - old;
    return *this;
}

BitField& BitField::SetNAnd(const BitField& a, const BitField& b, int startIndex, int endIndex) {
    Check(a);
    Check(b);
    auto [first, last] = WordRange(startIndex, endIndex);
    const size_t n = last - first;
    const int old = CountBits(Array().data() + first, n);
    trueCount_ += NAndWords(Array().data() + first, a.Array().data() + first, b.Array().data() + first, n) - old;
    return *this;
}

bool BitField::Intersects(const BitField& value) const {
    Check(value);
    return AnyWords(Array().data(), value.Array().data(), Array().size(), [](auto x, auto y) { return x & y; });
}

// True when this field has a bit that value lacks, so false means this field is a subset of value.
bool BitField::IntersectsNot(const BitField& value) const {
    Check(value);
    return AnyWords(Array().data(), value.Array().data(), Array().size(), [](auto x, auto y) { return x & ~y; });
}

BitField& BitField::Not() noexcept {
    for (auto& word : Array()) {
        word = ~word;
    }
    // Inverting turned the spare bits on. The count below needs no recount, since set and clear
    // bits simply trade places.
    ZeroUnusedBits();
    trueCount_ = length_ - trueCount_;
    return *this;
}

void BitField::ZeroUnusedBits() noexcept {
    int used = length_ & 31;
    // With length 40, used is 8 and the mask is 0xFF000000. A multiple of 32 has no spare bits;
    // the test also avoids a shift by 32, which is undefined, and back() on an empty array.
    if (used != 0) {
        Array().back() &= ~0u << (32 - used);
    }
}

// Restores both invariants after words have been written directly.
BitField& BitField::Validate() noexcept {
    ZeroUnusedBits();
    trueCount_ = CountBits(Array().data(), Array().size());
    return *this;
}

// Returns the lowest matching index in the inclusive range, or -1. The first and last words are
// masked to the range and the words between are tested whole. An end past the field is clamped; a
// negative start throws.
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
    // Keeps the bits up to and including last: for 37 the mask is 0xFC000000, indices 32 to 37.
    const uint32_t lastMask = ~0u << (31 - (last & 31));
    // Index 0 is the top bit, so leading zeros give the position: word 1 with 0x04000000 is 32 + 5
    // = 37. The bits must not be zero.
    auto hit = [](size_t w, uint32_t bits) { return static_cast<int>(w * 32) + std::countl_zero(bits); };

    uint32_t bits = (Array()[firstWord] ^ flip) & (~0u >> (startIndex & 31));
    if (firstWord == lastWord) {
        bits &= lastMask;
        return bits != 0 ? hit(firstWord, bits) : -1;
    }
    if (bits != 0) {
        return hit(firstWord, bits);
    }
    // Whole words in between: eight at a time, then the one that hit.
    const uint64_t flip64 = value ? 0u : ~uint64_t{0};
    const uint32_t* words = Array().data();
    size_t w = firstWord + 1;
    for (; w + 8 <= lastWord; w += 8) {
        // Only asks whether any of the eight words has a match, so the order inside each pair does
        // not matter; the loop below finds the first one.
        if (((Load64(words + w) ^ flip64) | (Load64(words + w + 2) ^ flip64) | (Load64(words + w + 4) ^ flip64) |
             (Load64(words + w + 6) ^ flip64)) != 0) {
            break;
        }
    }
    for (; w < lastWord; ++w) {
        if (uint32_t word = Array()[w] ^ flip; word != 0) {
            return hit(w, word);
        }
    }
    // The mask matters when looking for clear bits: the spare bits would otherwise show up as
    // matches past the end.
    bits = (Array()[lastWord] ^ flip) & lastMask;
    return bits != 0 ? hit(lastWord, bits) : -1;
}

int BitField::FirstTrue(int startIndex, int endIndex) const { return Find(startIndex, endIndex, true); }

int BitField::FirstFalse(int startIndex, int endIndex) const { return Find(startIndex, endIndex, false); }

BitField& BitField::FromArray(std::span<const uint8_t> buffer, size_t offset) {
    auto bytes = static_cast<size_t>(LengthInBytes());
    // Written as a subtraction so that a huge offset cannot wrap the sum.
    if (offset > buffer.size() || bytes > buffer.size() - offset) {
        throw IndexOutOfRangeException();
    }
    const uint8_t* p = buffer.data() + offset;
    for (size_t w = 0; w < Array().size(); ++w) {
        uint32_t word = 0;
        for (size_t b = 0; b < 4; ++b) {
            size_t i = w * 4 + b;
            // The first byte goes to the top of the word, and bytes past the end count as 0: 0x80
            // 0x01 alone becomes 0x80010000.
            word = word << 8 | (i < bytes ? p[i] : 0u);
        }
        Array()[w] = word;
    }
    // Drops stray bits the last byte may carry beyond the length, and sets the count.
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
        // Shifts of 24, 16, 8 and 0 write each word top byte first, whatever the machine's byte
        // order.
        p[i] = static_cast<uint8_t>(Array()[i >> 2] >> (24 - 8 * (i & 3)));
    }
}

bool BitField::Equals(const BitField& other) const noexcept {
    return Array().size() == other.Array().size() && trueCount_ == other.trueCount_ && std::equal(Array().begin(), Array().end(), other.Array().begin());
}

// The sum wraps modulo 2^32 and ignores word order, so different fields can share a hash.
int32_t BitField::GetHashCode() const noexcept {
    uint32_t sum = 0;
    for (uint32_t word : Array()) {
        sum += word;
    }
    return static_cast<int32_t>(sum);
}

std::string BitField::ToString() const {
    std::string out;
    // Returned early because the size below, one letter per bit plus the spaces between, would
    // wrap for length 0. Length 3 needs 5 characters, as in "T F T".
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
