/*
 * Implements unsigned integers of arbitrary size and modular arithmetic on them. A value is a
 * vector of 32-bit words, least significant first, of which length_ count as used; words past
 * length_ are kept zero, and zero itself still has one word. The operators deal with trivial and
 * negative operands and leave the work to Kernel, whose results are normalised before they are
 * returned. ModulusRing prepares Barrett constants for one modulus: its 32-bit form serves single
 * reductions, its 64-bit form feeds Barrett64, which carries out exponentiation. Since negative
 * values cannot be represented, an operation that would produce one throws.
 */
#include "engine/peer/encryption/BigInteger.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace Zelvano::Dht {

namespace {

constexpr char kWouldReturnNegVal[] = "Operation would return a negative value";
constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// One more than the largest word: a quotient estimate that reaches this value no longer fits into
// one word of the result.
constexpr uint64_t kBase = uint64_t{1} << 32;

// Words in use of w[0, n): 0 when all are zero.
uint32_t Used(const uint32_t* w, uint32_t n) noexcept {
    while (n > 0 && w[n - 1] == 0) {
        --n;
    }
    return n;
}

// Compares two word ranges given without leading zero words.
int CompareUsed(const uint32_t* a, uint32_t na, const uint32_t* b, uint32_t nb) noexcept {
    if (na != nb) {
        return na < nb ? -1 : 1;
    }
    for (uint32_t i = na; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// Trims leading zero words first, so values that have not been normalised compare by value and not
// by length.
int CompareWords(const uint32_t* a, uint32_t na, const uint32_t* b, uint32_t nb) noexcept {
    return CompareUsed(a, Used(a, na), b, Used(b, nb));
}

// d[0, xl + yl) += x * y, d zeroed by the caller; the top carry of each row is stored.
void MulAdd(const uint32_t* x, uint32_t xl, const uint32_t* y, uint32_t yl, uint32_t* d) noexcept {
    for (uint32_t i = 0; i < xl; ++i) {
        const uint64_t xi = x[i];
        if (xi == 0) {
            continue;
        }
        uint64_t carry = 0;
        uint32_t* row = d + i;
        for (uint32_t j = 0; j < yl; ++j) {
            // Cannot overflow: with all inputs at their maximum, (2^32 - 1)^2 + 2 (2^32 - 1) is
            // exactly 2^64 - 1.
            const uint64_t t = xi * y[j] + row[j] + carry;
            row[j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        // Plain assignment is enough: earlier rows ended at word i + yl - 1, so this word is still
        // untouched. That is also why the caller has to zero d and why a row with xi == 0 can be
        // skipped.
        row[yl] = static_cast<uint32_t>(carry);
    }
}

// The same, forming only d[0, limit).
void MulAddLimit(const uint32_t* x, uint32_t xl, const uint32_t* y, uint32_t yl, uint32_t* d,
                 uint32_t limit) noexcept {
    for (uint32_t i = 0; i < xl && i < limit; ++i) {
        const uint64_t xi = x[i];
        if (xi == 0) {
            continue;
        }
        uint64_t carry = 0;
        uint32_t* row = d + i;
        // Row i begins at d[i], so limit - i words of it remain. With limit 3 and i = 2 a single
        // product is formed.
        const uint32_t jmax = std::min(yl, limit - i);
        for (uint32_t j = 0; j < jmax; ++j) {
            const uint64_t t = xi * y[j] + row[j] + carry;
            row[j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        // If the row was cut short, its carry belongs to a word at or past the limit and is
        // dropped.
        if (i + yl < limit) {
            row[yl] = static_cast<uint32_t>(carry);
        }
    }
}

// a[0, na) -= b[0, nb), nb <= na; returns the borrow out of the top.
uint32_t SubInPlace(uint32_t* a, uint32_t na, const uint32_t* b, uint32_t nb) noexcept {
    uint32_t borrow = 0;
    uint32_t i = 0;
    for (; i < nb; ++i) {
        const uint64_t t = uint64_t{a[i]} - b[i] - borrow;
        a[i] = static_cast<uint32_t>(t);
        // A negative difference wraps and sets bit 63. For 3 - 5 the low word becomes 0xFFFFFFFE
        // and the borrow 1, and the next word pays for it.
        borrow = static_cast<uint32_t>(t >> 63);
    }
    // Carries the borrow upwards through zero words, which turn into 0xFFFFFFFF, and stops at the
    // first word that can pay for it.
    for (; borrow != 0 && i < na; ++i) {
        borrow = a[i] == 0 ? 1 : 0;
        --a[i];
    }
    return borrow;
}

// Long division of a[0, na) by b[0, nb) with na >= nb >= 2 and b[nb - 1] != 0: q gets na - nb + 1
// words, r gets nb words.
void DivideWords(const uint32_t* a, uint32_t na, const uint32_t* b, uint32_t nb, uint32_t* q, uint32_t* r) {
    // Shifting both numbers left until the divisor's top bit is set leaves the quotient unchanged,
    // and keeps each estimate taken from the leading words at most two too large.
    const int s = std::countl_zero(b[nb - 1]);
    std::vector<uint32_t> v(nb);
    std::vector<uint32_t> u(size_t{na} + 1);
    // Handled apart because the other branch would shift a 32-bit word by 32 - 0 = 32, which is
    // undefined.
    if (s == 0) {
        std::copy(b, b + nb, v.begin());
        std::copy(a, a + na, u.begin());
        u[na] = 0;
    } else {
        for (uint32_t i = nb - 1; i > 0; --i) {
            v[i] = (b[i] << s) | (b[i - 1] >> (32 - s));
        }
        v[0] = b[0] << s;
        // The extra word of u takes the bits shifted out of the top, and gives the first quotient
        // word a leading word to divide.
        u[na] = a[na - 1] >> (32 - s);
        for (uint32_t i = na - 1; i > 0; --i) {
            u[i] = (a[i] << s) | (a[i - 1] >> (32 - s));
        }
        u[0] = a[0] << s;
    }

    const uint64_t top = v[nb - 1];
    const uint64_t second = v[nb - 2];
    for (uint32_t j = na - nb + 1; j-- > 0;) {
        // Estimates one quotient word from the two leading words of what remains and the top word
        // of the divisor.
        const uint64_t dividend = (uint64_t{u[j + nb]} << 32) | u[j + nb - 1];
        uint64_t qhat = dividend / top;
        uint64_t rhat = dividend % top;
        // Corrects the estimate with the divisor's second word. Once rhat reaches 2^32 the right
        // side would be larger than any product on the left, and rhat << 32 would overflow, so the
        // loop stops there.
        while (qhat >= kBase || qhat * second > ((rhat << 32) | u[j + nb - 2])) {
            --qhat;
            rhat += top;
            if (rhat >= kBase) {
                break;
            }
        }
        // u[j, j + nb] -= qhat * v.
        int64_t borrow = 0;
        for (uint32_t i = 0; i < nb; ++i) {
            const uint64_t p = qhat * v[i];
            const int64_t t = int64_t{u[i + j]} - borrow - static_cast<int64_t>(p & 0xFFFFFFFFu);
            u[i + j] = static_cast<uint32_t>(t);
            // The shift of a negative t rounds down, so a word that went below zero adds one to
            // the borrow. With u = 0 and a low half of 1, t is -1: the word becomes 0xFFFFFFFF and
            // the borrow is the high half of p plus 1.
            borrow = static_cast<int64_t>(p >> 32) - (t >> 32);
        }
        const int64_t t = int64_t{u[j + nb]} - borrow;
        u[j + nb] = static_cast<uint32_t>(t);
        if (t < 0) {
            // The estimate was one too large: add v back once.
            --qhat;
            uint64_t carry = 0;
            for (uint32_t i = 0; i < nb; ++i) {
                const uint64_t sum = uint64_t{u[i + j]} + v[i] + carry;
                u[i + j] = static_cast<uint32_t>(sum);
                carry = sum >> 32;
            }
            // The carry wraps the borrowed top word back to zero, because the remainder is below v
            // again.
            u[j + nb] += static_cast<uint32_t>(carry);
        }
        q[j] = static_cast<uint32_t>(qhat);
    }

    if (s == 0) {
        std::copy(u.begin(), u.begin() + nb, r);
    } else {
        for (uint32_t i = 0; i < nb; ++i) {
            // Undoes the initial shift, as the remainder was scaled along with both operands. For
            // i = nb - 1 this reads u[nb], which exists because u has na + 1 words.
            r[i] = (u[i] >> s) | (u[i + 1] << (32 - s));
        }
    }
}

// ---- 64-bit digits, for modular exponentiation ----

using Digit = uint64_t;
// Holds the full product of two 64-bit digits. The type is a compiler extension, hence the marker
// that keeps pedantic builds quiet.
__extension__ typedef unsigned __int128 Wide;

// Joins two words into each digit, low word first. An odd count leaves the upper half of the last
// digit zero: the words 1, 2, 3 become 0x0000000200000001 and 3.
std::vector<Digit> ToDigits(const uint32_t* words, uint32_t count) {
    std::vector<Digit> out((size_t{count} + 1) / 2, 0);
    for (uint32_t i = 0; i < count; ++i) {
        out[i / 2] |= Digit{words[i]} << (32 * (i % 2));
    }
    return out;
}

uint32_t UsedDigits(const Digit* d, uint32_t n) noexcept {
    while (n > 0 && d[n - 1] == 0) {
        --n;
    }
    return n;
}

int CompareDigits(const Digit* a, uint32_t na, const Digit* b, uint32_t nb) noexcept {
    na = UsedDigits(a, na);
    nb = UsedDigits(b, nb);
    if (na != nb) {
        return na < nb ? -1 : 1;
    }
    for (uint32_t i = na; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// a[0, na) -= b[0, nb), nb <= na, dropping the borrow out of the top.
void SubDigits(Digit* a, uint32_t na, const Digit* b, uint32_t nb) noexcept {
    Digit borrow = 0;
    uint32_t i = 0;
    for (; i < nb; ++i) {
        const Digit bi = b[i];
        const Digit ai = a[i];
        const Digit d = ai - bi - borrow;
        // There is no wider type at hand to show the borrow, so it is found by comparison. Equal
        // digits matter too: 5 - 5 with a borrow wraps to 2^64 - 1 and has to pass the borrow on.
        borrow = (ai < bi || (ai == bi && borrow != 0)) ? 1 : 0;
        a[i] = d;
    }
    for (; borrow != 0 && i < na; ++i) {
        borrow = a[i] == 0 ? 1 : 0;
        --a[i];
    }
}

// Columns [from, to) of the product x y, column by column with a three-digit accumulator (the digit
// products of a column summed in registers); terms of the columns below `from` are left out
// entirely, and the carry out of the last column is dropped. out[0] receives column `from`.
void ProductColumns(const Digit* x, uint32_t nx, const Digit* y, uint32_t ny, uint32_t from, uint32_t to,
                    Digit* out) noexcept {
    Wide carry = 0;
    for (uint32_t c = from; c < to; ++c) {
        Wide sum = carry;
        Digit high = 0;
        // An empty factor makes each column zero. Without this check nx - 1 would wrap around for
        // nx = 0.
        if (nx > 0 && ny > 0) {
            // Column c sums the products x[i] y[j] with i + j = c. With nx = 2, ny = 3 and c = 3
            // both bounds are 1, leaving just x[1] y[2]. In the column past the last product,
            // first exceeds last and only the carry is stored.
            const uint32_t first = c >= ny ? c - ny + 1 : 0;
            const uint32_t last = std::min(c, nx - 1);
            for (uint32_t i = first; i <= last; ++i) {
                const Wide p = Wide{x[i]} * y[c - i];
                sum += p;
                // After an addition that wrapped past 2^128 the sum is smaller than the term just
                // added, so this counts the third digit of the accumulator.
                high += sum < p ? 1 : 0;
            }
        }
        out[c - from] = static_cast<Digit>(sum);
        // Moves the accumulator down by one digit, so what exceeds this column starts the next
        // one.
        carry = (sum >> 64) | (Wide{high} << 64);
    }
}

// out[0, 2 na) = a^2: each column's cross products once, doubled, plus the square on its diagonal.
void SquareColumns(const Digit* a, uint32_t na, Digit* out) noexcept {
    Wide carry = 0;
    for (uint32_t c = 0; c < 2 * na; ++c) {
        Wide sum = 0;
        Digit high = 0;
        const uint32_t first = c >= na ? c - na + 1 : 0;
        // Stops short of the diagonal. For three digits and c = 2 the loop forms a[0] a[2], which
        // is doubled below, and a[1]^2 is then added once.
        for (uint32_t i = first; 2 * i < c; ++i) {
            const Wide p = Wide{a[i]} * a[c - i];
            sum += p;
            high += sum < p ? 1 : 0;
        }
        // The top bit of sum has to move into high before the shift on the next line discards it.
        high = (high << 1) | static_cast<Digit>(sum >> 127);
        sum <<= 1;
        if (c % 2 == 0) {
            const Wide p = Wide{a[c / 2]} * a[c / 2];
            sum += p;
            high += sum < p ? 1 : 0;
        }
        // The carry is added after the doubling, since it comes from lower columns and must not be
        // doubled.
        sum += carry;
        high += sum < carry ? 1 : 0;
        out[c] = static_cast<Digit>(sum);
        carry = (sum >> 64) | (Wide{high} << 64);
    }
}

// Barrett reduction with 64-bit digits: the same method as the ring's 32-bit one, with a quarter of
// the digit products. Buffers are kept across calls.
class Barrett64 {
public:
    // Stores pointers into both vectors and does not copy them, so they must outlive this object
    // and must not be resized meanwhile. Leading zero digits are ignored in both; product_ has
    // room for the 2k digits of a full product.
    Barrett64(const std::vector<Digit>& m, const std::vector<Digit>& mu)
        : m_(m.data()),
          mu_(mu.data()),
          k_(UsedDigits(m.data(), static_cast<uint32_t>(m.size()))),
          muLength_(UsedDigits(mu.data(), static_cast<uint32_t>(mu.size()))),
          product_(2 * size_t{k_} + 2),
          q2_(size_t{k_} + 4 + muLength_),
          r_(size_t{k_} + 1),
          r2_(size_t{k_} + 1) {}

    uint32_t Digits() const noexcept { return k_; }

    // out = a b mod m, for a, b of at most k digits; returns the digits in use.
    uint32_t Multiply(const Digit* a, uint32_t na, const Digit* b, uint32_t nb, Digit* out) {
        ProductColumns(a, na, b, nb, 0, na + nb, product_.data());
        return Finish(na + nb, out);
    }

    // Like Multiply with equal factors, but with about half the digit products. In both, the
    // result is built in product_ first, so out is not written until the inputs have been read.
    uint32_t Square(const Digit* a, uint32_t na, Digit* out) {
        SquareColumns(a, na, product_.data());
        return Finish(2 * na, out);
    }

private:
    // Turns the raw product into the result. A modulus of k digits is at least B^(k-1), so a
    // product with fewer than k digits is already below it and needs no reduction. out needs room
    // for k digits.
    uint32_t Finish(uint32_t n, Digit* out) {
        Digit* t = product_.data();
        n = UsedDigits(t, n);
        if (n >= k_) {
            n = Reduce(t, n);
        }
        std::copy(t, t + n, out);
        return n;
    }

    // x[0, n) with k <= n <= 2k, reduced in place.
    uint32_t Reduce(Digit* x, uint32_t n) {
        const uint32_t k = k_;
        // q3 = floor(floor(x / B^(k-1)) mu / B^(k+1)), leaving out the products below digit k - 1
        // (which lowers q3 by at most one; the final subtractions absorb it).
        const Digit* q1 = x + (k - 1);
        const uint32_t q1Length = n - k + 1;
        const uint32_t q2Length = q1Length + muLength_;
        Digit* q2 = q2_.data();  // from column k - 1
        ProductColumns(q1, q1Length, mu_, muLength_, k - 1, q2Length, q2);
        // q2 starts at column k - 1, so column k + 1, where the division by B^(k+1) begins, is at
        // index 2.
        const Digit* q3 = q2 + 2;
        const uint32_t q3Length = q2Length > k + 1 ? UsedDigits(q3, q2Length - (k + 1)) : 0;

        // r2 = q3 m mod B^(k+1).
        Digit* r2 = r2_.data();
        ProductColumns(q3, q3Length, m_, k, 0, k + 1, r2);

        // r = (x mod B^(k+1)) - r2 mod B^(k+1), then at most a few subtractions of m.
        Digit* r = r_.data();
        const uint32_t r1Length = std::min(n, k + 1);
        std::copy(x, x + r1Length, r);
        std::fill(r + r1Length, r + k + 1, Digit{0});
        // Both sides are known only modulo B^(k+1), so dropping the borrow is correct: the true
        // difference is a small multiple of m plus the remainder and fits k + 1 digits.
        SubDigits(r, k + 1, r2, k + 1);
        while (CompareDigits(r, k + 1, m_, k) >= 0) {
            SubDigits(r, k + 1, m_, k);
        }
        const uint32_t used = UsedDigits(r, k + 1);
        // Digits of x above `used` keep old contents, so callers have to go by the returned count.
        std::copy(r, r + used, x);
        return used;
    }

    const Digit* m_;
    const Digit* mu_;
    uint32_t k_;
    uint32_t muLength_;
    std::vector<Digit> product_;
    std::vector<Digit> q2_;
    std::vector<Digit> r_;
    std::vector<Digit> r2_;
};

// Being marked noreturn, it can end operator- without a return statement after it.
[[noreturn]] void ThrowNegative() {
    throw ArithmeticException(kWouldReturnNegVal);
}

// The 64-bit parameters keep offset + count from wrapping when callers pass 32-bit values, so a
// huge offset cannot slip past the comparison.
void CheckRange(std::span<const uint32_t> words, uint64_t offset, uint64_t count, const char* message) {
    if (offset + count > words.size()) {
        throw IndexOutOfRangeException(message);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Construction and basic access

BigInteger::BigInteger() : data_(DefaultLength, 0), length_(DefaultLength) {}

BigInteger::BigInteger(uint32_t value) : data_(1, value), length_(1) {}

// The sign is ignored, as values here are unsigned. The result is zero with all n words counted as
// used, so a word can be set directly afterwards, as the ModulusRing constructor does to form a
// power of two.
BigInteger::BigInteger(Sign /*sign*/, uint32_t n) : data_(), length_(n) {
    if (n == 0) {
        throw IndexOutOfRangeException("n out of range");
    }
    data_.assign(n, 0);
}

// Copies the value into a larger allocation without changing its length. The spare words are what
// in-place operations such as PlusEq need for their carry.
BigInteger::BigInteger(const BigInteger& b, uint32_t n) : data_(), length_(b.length_) {
    if (n == 0 || n < b.length_) {
        throw IndexOutOfRangeException("n out of range");
    }
    data_.assign(n, 0);
    std::copy(b.data_.begin(), b.data_.begin() + b.length_, data_.begin());
}

BigInteger::BigInteger(std::span<const uint8_t> bytes) : data_(), length_(0) {
    if (bytes.size() / 4 >= std::numeric_limits<uint32_t>::max()) {
        throw IndexOutOfRangeException("inData out of range");
    }
    // Rounds up to whole words, and to one word for empty input, which thus becomes zero.
    const size_t words = std::max<size_t>(1, (bytes.size() + 3) / 4);
    data_.assign(words, 0);
    length_ = static_cast<uint32_t>(words);
    // Word 0 from the last four bytes, and so on; the one to three leading bytes form the top word.
    size_t end = bytes.size();
    for (size_t w = 0; end > 0; ++w) {
        // Input is most significant byte first. The bytes 01 02 03 04 05 give word 0 = 0x02030405
        // and word 1 = 0x01.
        const size_t begin = end >= 4 ? end - 4 : 0;
        uint32_t word = 0;
        for (size_t i = begin; i < end; ++i) {
            word = (word << 8) | bytes[i];
        }
        data_[w] = word;
        end = begin;
    }
    Normalize();
}

// Takes over the given words, least significant first. An empty vector is refused because the code
// relies on there being at least one word.
BigInteger::BigInteger(std::vector<uint32_t> words) : data_(std::move(words)), length_(0) {
    if (data_.empty() || data_.size() > std::numeric_limits<uint32_t>::max()) {
        throw IndexOutOfRangeException("words out of range");
    }
    length_ = static_cast<uint32_t>(data_.size());
    Normalize();
}

// The words are zeroed in spite of the tag's name. operator* depends on this, because MulAdd adds
// into its target. Both sizes are raised to at least one word.
BigInteger::BigInteger(Uninitialised, uint32_t capacity, uint32_t length)
    : data_(std::max<uint32_t>(capacity, 1), 0), length_(std::max<uint32_t>(length, 1)) {}

// Drops leading zero words but keeps one, so zero has length 1. It changes length_ although it is
// const: the value is the same, but a value that is not yet normalised is written to even by a
// comparison with a number.
void BigInteger::NormalizeCount() const noexcept {
    uint32_t n = length_;
    while (n > 1 && data_[n - 1] == 0) {
        --n;
    }
    // Skips the write when the length is already right, so reading a normalised value leaves the
    // object untouched.
    if (n != length_) {
        length_ = n;
    }
}

void BigInteger::Normalize() {
    NormalizeCount();
}

bool BigInteger::IsZero() const noexcept {
    return Used(data_.data(), length_) == 0;
}

int32_t BigInteger::BitCount() const {
    NormalizeCount();
    const uint32_t top = data_[length_ - 1];
    if (length_ == 1 && top == 0) {
        return 0;
    }
    // 2^32 has the words 0 and 1, which gives 32 * 1 + 1 = 33 bits. The sum is formed in 64 bits
    // and capped on the next line to fit the return type.
    const uint64_t bits = uint64_t{32} * (length_ - 1) + static_cast<uint64_t>(std::bit_width(top));
    return static_cast<int32_t>(std::min<uint64_t>(bits, std::numeric_limits<int32_t>::max()));
}

bool BigInteger::TestBit(int32_t bitNum) const {
    // The limit is the allocated size, not the used length: bits in spare words read as zero, and
    // bits beyond the allocation throw.
    if (bitNum < 0 || static_cast<uint32_t>(bitNum) / 32 >= data_.size()) {
        throw IndexOutOfRangeException("bitNum out of range");
    }
    return ((data_[static_cast<uint32_t>(bitNum) / 32] >> (bitNum % 32)) & 1u) != 0;
}

void BigInteger::SetBit(uint32_t bitNum, bool on) {
    const uint32_t word = bitNum / 32;
    // Does not extend the number: a bit outside the used words is ignored without an error,
    // whereas TestBit throws past the allocation.
    if (word >= length_) {
        return;
    }
    const uint32_t mask = 1u << (bitNum % 32);
    if (on) {
        data_[word] |= mask;
    } else {
        data_[word] &= ~mask;
    }
}

// Gives the shortest big-endian form, with a single 0 byte for zero. The value 500 has 9 bits, so
// (9 + 7) / 8 = 2 bytes are returned: 01 F4.
std::vector<uint8_t> BigInteger::GetBytes() const {
    if (IsZero()) {
        return {0};
    }
    NormalizeCount();
    const uint32_t bits = static_cast<uint32_t>(std::bit_width(data_[length_ - 1])) + 32 * (length_ - 1);
    const size_t count = (size_t{bits} + 7) / 8;
    std::vector<uint8_t> out(count);
    // Fill from the least significant end.
    size_t pos = count;
    // Words run from low to high while pos runs from the end to the front; reaching 0 cuts off the
    // zero bytes at the top of the last word.
    for (uint32_t w = 0; w < length_ && pos > 0; ++w) {
        uint32_t word = data_[w];
        for (int b = 0; b < 4 && pos > 0; ++b) {
            out[--pos] = static_cast<uint8_t>(word);
            word >>= 8;
        }
    }
    return out;
}

BigInteger::Sign BigInteger::Compare(const BigInteger& a, const BigInteger& b) {
    return Kernel::Compare(a, b);
}

std::string BigInteger::ToString() const {
    return ToString(10);
}

std::string BigInteger::ToString(uint32_t radix) const {
    return ToString(radix, kDigits);
}

std::string BigInteger::ToString(uint32_t radix, std::string_view characterSet) const {
    if (characterSet.size() < radix) {
        throw ArgumentException("charSet length less than radix", "characterSet");
    }
    if (radix == 1) {
        throw ArgumentException("There is no such thing as radix one notation", "radix");
    }
    // Radix 0 passes the check of the set's length, since no size is below 0. It has to be caught
    // before the loop, which divides by it.
    if (radix == 0) {
        throw DivideByZeroException();
    }
    if (*this == 0u) {
        return "0";
    }
    if (*this == 1u) {
        return "1";
    }
    std::string digits;
    // Divides a copy down to zero and collects the remainders. They come lowest digit first, hence
    // the reversal: 255 in radix 16 leaves 15 and 15, giving "FF".
    BigInteger work(*this);
    while (!work.IsZero()) {
        const uint32_t rem = Kernel::SingleByteDivideInPlace(work, radix);
        digits.push_back(characterSet[rem]);
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

int32_t BigInteger::GetHashCode() const {
    uint32_t h = 0;
    for (uint32_t i = 0; i < length_; ++i) {
        // Leading zero words do not change an exclusive or, so equal values hash alike whether or
        // not they are normalised.
        h ^= data_[i];
    }
    return static_cast<int32_t>(h);
}

bool BigInteger::Equals(int32_t value) const {
    return value >= 0 && *this == static_cast<uint32_t>(value);
}

bool BigInteger::Equals(const BigInteger& other) const {
    return Kernel::Compare(*this, other) == Sign::Zero;
}

BigInteger BigInteger::ModPow(const BigInteger& exponent, const BigInteger& modulus) const {
    // Builds the ring, including its long divisions, on each call. Code that raises many numbers
    // to powers under one modulus saves that work by keeping a ModulusRing.
    return ModulusRing(modulus).Pow(*this, exponent);
}

BigInteger BigInteger::Xor(const BigInteger& a, const BigInteger& b) {
    const uint32_t words = std::min(a.Capacity(), b.Capacity());
    BigInteger r(Uninitialised{}, words, words);
    for (uint32_t i = 0; i < words; ++i) {
        r.data_[i] = a.data_[i] ^ b.data_[i];
    }
    r.Normalize();
    return r;
}

BigInteger BigInteger::Pow(const BigInteger& value, uint32_t p) {
    // value^(p + 1) by squaring, rather than p multiplications.
    uint64_t e = uint64_t{p} + 1;
    BigInteger result(1u);
    BigInteger base(value);
    while (true) {
        if ((e & 1) != 0) {
            result = result * base;
        }
        e >>= 1;
        // Leaves before one more squaring, which would be the largest of all and go unused.
        if (e == 0) {
            break;
        }
        base = base * base;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------
// Operators

BigInteger operator+(const BigInteger& a, const BigInteger& b) {
    if (a == 0u) {
        return b;
    }
    if (b == 0u) {
        return a;
    }
    return BigInteger::Kernel::AddSameSign(a, b);
}

BigInteger operator-(const BigInteger& a, const BigInteger& b) {
    if (b == 0u) {
        return a;
    }
    if (a == 0u) {
        ThrowNegative();
    }
    switch (BigInteger::Kernel::Compare(a, b)) {
        // Equal values need no subtraction, and a smaller left side leaves the switch and throws
        // below.
        case BigInteger::Sign::Zero:
            return BigInteger(0u);
        case BigInteger::Sign::Positive:
            return BigInteger::Kernel::Subtract(a, b);
        case BigInteger::Sign::Negative:
            break;
    }
    ThrowNegative();
}

BigInteger operator*(const BigInteger& a, const BigInteger& b) {
    if (a == 0u || b == 0u) {
        return BigInteger(0u);
    }
    if (a.data_.size() < a.length_) {
        throw IndexOutOfRangeException("bi1 out of range");
    }
    if (b.data_.size() < b.length_) {
        throw IndexOutOfRangeException("bi2 out of range");
    }
    // The product of numbers with m and n words has at most m + n words; if the top one stays
    // zero, normalising removes it.
    BigInteger r(BigInteger::Uninitialised{}, a.length_ + b.length_, a.length_ + b.length_);
    MulAdd(a.data_.data(), a.length_, b.data_.data(), b.length_, r.data_.data());
    r.Normalize();
    return r;
}

BigInteger operator/(const BigInteger& a, const BigInteger& b) {
    return BigInteger::Kernel::multiByteDivide(a, b).first;
}

BigInteger operator%(const BigInteger& a, const BigInteger& b) {
    return BigInteger::Kernel::multiByteDivide(a, b).second;
}

BigInteger operator*(const BigInteger& a, int32_t i) {
    if (i < 0) {
        ThrowNegative();
    }
    return a * static_cast<uint32_t>(i);
}

BigInteger operator/(const BigInteger& a, int32_t i) {
    // Zero is refused together with the negative divisors and raises the same ArithmeticException,
    // while the unsigned overload reports a division by zero.
    if (i <= 0) {
        ThrowNegative();
    }
    return BigInteger::Kernel::DwordDiv(a, static_cast<uint32_t>(i));
}

int32_t operator%(const BigInteger& a, int32_t i) {
    if (i > 0) {
        return static_cast<int32_t>(BigInteger::Kernel::DwordMod(a, static_cast<uint32_t>(i)));
    }
    // The magnitude of i in unsigned arithmetic: INT32_MIN gives 2^31, whose remainders all fit.
    const uint32_t magnitude = 0u - static_cast<uint32_t>(i);
    const uint32_t rem = BigInteger::Kernel::DwordMod(a, magnitude);
    return -static_cast<int32_t>(rem);
}

BigInteger operator*(const BigInteger& a, uint32_t u) {
    if (u == 0) {
        return BigInteger(0u);
    }
    if (u == 1) {
        return a;
    }
    return BigInteger::Kernel::MultiplyByDword(a, u);
}

BigInteger operator/(const BigInteger& a, uint32_t u) {
    return BigInteger::Kernel::DwordDiv(a, u);
}

uint32_t operator%(const BigInteger& a, uint32_t u) {
    return BigInteger::Kernel::DwordMod(a, u);
}

BigInteger operator<<(const BigInteger& a, int32_t n) {
    return BigInteger::Kernel::LeftShift(a, n);
}

BigInteger operator>>(const BigInteger& a, int32_t n) {
    return BigInteger::Kernel::RightShift(a, n);
}

bool operator==(const BigInteger& a, uint32_t u) {
    a.NormalizeCount();
    // The length test is valid because of the normalisation just before it; otherwise a small
    // number with leading zero words would compare unequal.
    return a.length_ == 1 && a.data_[0] == u;
}

bool operator==(const BigInteger& a, const BigInteger& b) {
    return &a == &b || BigInteger::Kernel::Compare(a, b) == BigInteger::Sign::Zero;
}

std::strong_ordering operator<=>(const BigInteger& a, const BigInteger& b) {
    const auto sign = BigInteger::Kernel::Compare(a, b);
    if (sign == BigInteger::Sign::Negative) {
        return std::strong_ordering::less;
    }
    return sign == BigInteger::Sign::Zero ? std::strong_ordering::equal : std::strong_ordering::greater;
}

// ---------------------------------------------------------------------------------------------------
// Kernel

BigInteger BigInteger::Kernel::AddSameSign(const BigInteger& a, const BigInteger& b) {
    const BigInteger& x = a.length_ >= b.length_ ? a : b;
    const BigInteger& y = a.length_ >= b.length_ ? b : a;
    // Allocates one word more than the longer operand but counts it as used only if a carry
    // remains.
    BigInteger r(Uninitialised{}, x.length_ + 1, x.length_);
    uint64_t carry = 0;
    uint32_t i = 0;
    for (; i < y.length_; ++i) {
        carry += uint64_t{x.data_[i]} + y.data_[i];
        r.data_[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    for (; i < x.length_; ++i) {
        carry += x.data_[i];
        r.data_[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    // Adding two numbers leaves a carry of at most 1, so the constant is the carry's value.
    if (carry != 0) {
        r.data_[i] = 1;
        r.length_ = i + 1;
    }
    r.Normalize();
    return r;
}

BigInteger BigInteger::Kernel::Subtract(const BigInteger& big, const BigInteger& small) {
    if (Compare(big, small) == Sign::Negative) {
        ThrowNegative();
    }
    // `small` may have more counted words than `big` if it has leading zeros. Trimming it meets
    // SubInPlace's condition that the second operand is not the longer one.
    const uint32_t ns = Used(small.data_.data(), small.length_);
    BigInteger r(Uninitialised{}, big.length_, big.length_);
    std::copy(big.data_.begin(), big.data_.begin() + big.length_, r.data_.begin());
    SubInPlace(r.data_.data(), big.length_, small.data_.data(), ns);
    r.Normalize();
    return r;
}

void BigInteger::Kernel::MinusEq(BigInteger& big, const BigInteger& small) {
    // Checked before any word is changed, so `big` keeps its value when this throws.
    if (Compare(big, small) == Sign::Negative) {
        ThrowNegative();
    }
    const uint32_t ns = Used(small.data_.data(), small.length_);
    SubInPlace(big.data_.data(), big.length_, small.data_.data(), ns);
    big.NormalizeCount();
}

// Adds in place and does not enlarge the storage: a must have one spare word beyond the longer
// operand, even if the sum would fit without it. The constructor that takes a capacity can provide
// that word.
void BigInteger::Kernel::PlusEq(BigInteger& a, const BigInteger& b) {
    const uint32_t longer = std::max(a.length_, b.length_);
    if (a.data_.size() < size_t{longer} + 1) {
        throw IndexOutOfRangeException("bi1 out of range");
    }
    uint64_t carry = 0;
    uint32_t i = 0;
    for (; i < longer; ++i) {
        // Either operand may be the shorter one; its missing words count as zero. Word i of both
        // is read before it is overwritten, so a and b may be the same object.
        carry += uint64_t{i < a.length_ ? a.data_[i] : 0u} + (i < b.length_ ? b.data_[i] : 0u);
        a.data_[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    a.data_[i] = static_cast<uint32_t>(carry);
    a.length_ = longer + 1;
    a.NormalizeCount();
}

BigInteger::Sign BigInteger::Kernel::Compare(const BigInteger& a, const BigInteger& b) {
    const int c = CompareWords(a.data_.data(), a.length_, b.data_.data(), b.length_);
    return c < 0 ? Sign::Negative : (c == 0 ? Sign::Zero : Sign::Positive);
}

// Divides in place from the top word down and returns the remainder. The divisor may be a full
// 32-bit value. Since r is below d at the start of each step, each partial quotient fits one word.
uint32_t BigInteger::Kernel::SingleByteDivideInPlace(BigInteger& a, uint32_t d) {
    if (d == 0) {
        throw DivideByZeroException();
    }
    uint64_t r = 0;
    for (uint32_t i = a.length_; i-- > 0;) {
        r = (r << 32) | a.data_[i];
        a.data_[i] = static_cast<uint32_t>(r / d);
        r %= d;
    }
    a.NormalizeCount();
    return static_cast<uint32_t>(r);
}

uint32_t BigInteger::Kernel::DwordMod(const BigInteger& a, uint32_t d) {
    if (d == 0) {
        throw DivideByZeroException();
    }
    uint64_t r = 0;
    for (uint32_t i = a.length_; i-- > 0;) {
        // Same scheme as the division, but keeps just the remainder and so leaves the operand
        // unchanged.
        r = ((r << 32) | a.data_[i]) % d;
    }
    return static_cast<uint32_t>(r);
}

BigInteger BigInteger::Kernel::DwordDiv(const BigInteger& a, uint32_t d) {
    return DwordDivMod(a, d).first;
}

std::pair<BigInteger, BigInteger> BigInteger::Kernel::DwordDivMod(const BigInteger& a, uint32_t d) {
    if (d == 0) {
        throw DivideByZeroException();
    }
    BigInteger q(Uninitialised{}, a.length_, a.length_);
    uint64_t r = 0;
    for (uint32_t i = a.length_; i-- > 0;) {
        r = (r << 32) | a.data_[i];
        q.data_[i] = static_cast<uint32_t>(r / d);
        r %= d;
    }
    q.Normalize();
    return {std::move(q), BigInteger(static_cast<uint32_t>(r))};
}

std::pair<BigInteger, BigInteger> BigInteger::Kernel::multiByteDivide(const BigInteger& a,
                                                                      const BigInteger& b) {
    // A smaller dividend is its own remainder. A zero divisor is not caught here, as nothing is
    // below zero; it has one word and ends in DwordDivMod, which throws.
    if (Compare(a, b) == Sign::Negative) {
        return {BigInteger(0u), a};
    }
    // Both lengths have to be exact from here on: the test for a one-word divisor depends on it,
    // and DivideWords needs a non-zero top word and at least two words in b.
    a.NormalizeCount();
    b.NormalizeCount();
    if (b.length_ == 1) {
        return DwordDivMod(a, b.data_[0]);
    }
    const uint32_t na = a.length_;
    const uint32_t nb = b.length_;
    // Dividing na words by nb words gives at most na - nb + 1 quotient words, the number
    // DivideWords writes.
    BigInteger q(Uninitialised{}, na - nb + 1, na - nb + 1);
    BigInteger r(Uninitialised{}, nb + 1, nb);
    DivideWords(a.data_.data(), na, b.data_.data(), nb, q.data_.data(), r.data_.data());
    q.Normalize();
    r.Normalize();
    return {std::move(q), std::move(r)};
}

BigInteger BigInteger::Kernel::LeftShift(const BigInteger& a, int32_t n) {
    if (n < 0) {
        throw IndexOutOfRangeException("n out of range");
    }
    if (n == 0) {
        // A shift by zero also returns a copy with a spare top word.
        BigInteger r(a, a.length_ + 1);
        return r;
    }
    const uint32_t w = static_cast<uint32_t>(n) / 32;
    const uint32_t t = static_cast<uint32_t>(n) % 32;
    // Formed in 64 bits so that an oversized result is detected before it is cut down to 32.
    const uint64_t capacity = uint64_t{a.length_} + w + 1;
    if (capacity > std::numeric_limits<uint32_t>::max()) {
        throw IndexOutOfRangeException("n out of range");
    }
    BigInteger r(Uninitialised{}, static_cast<uint32_t>(capacity), static_cast<uint32_t>(capacity));
    // Whole-word shifts are copied, because the other branch would shift a word right by 32 - 0 =
    // 32, which is undefined.
    if (t == 0) {
        std::copy(a.data_.begin(), a.data_.begin() + a.length_, r.data_.begin() + w);
    } else {
        uint32_t carry = 0;
        for (uint32_t i = 0; i < a.length_; ++i) {
            const uint32_t word = a.data_[i];
            r.data_[i + w] = (word << t) | carry;
            // Keeps the bits pushed out at the top for the next word. Shifting 0x80000001 by 4
            // stores 0x00000010 and carries 8 into the word above.
            carry = word >> (32 - t);
        }
        r.data_[a.length_ + w] = carry;
    }
    r.Normalize();
    return r;
}

BigInteger BigInteger::Kernel::RightShift(const BigInteger& a, int32_t n) {
    if (n < 0) {
        throw IndexOutOfRangeException("n out of range");
    }
    if (n == 0) {
        return a;
    }
    const uint32_t w = static_cast<uint32_t>(n) / 32;
    const uint32_t t = static_cast<uint32_t>(n) % 32;
    // A shift past the number is accepted up to one whole word: for a one-word value, 40 gives w =
    // 1, no words to copy and the result 0, while 64 gives w = 2 and throws.
    if (w > a.length_) {
        throw IndexOutOfRangeException("n out of range");
    }
    const uint32_t capacity = a.length_ - w + 1;
    BigInteger r(Uninitialised{}, capacity, capacity);
    const uint32_t count = a.length_ - w;  // words below the top one
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t low = a.data_[i + w];
        const uint32_t high = i + w + 1 < a.length_ ? a.data_[i + w + 1] : 0u;
        // Combines the remaining bits of one word with the low bits of the next. t == 0 is treated
        // separately to avoid a shift by 32.
        r.data_[i] = t == 0 ? low : (low >> t) | (high << (32 - t));
    }
    r.Normalize();
    return r;
}

BigInteger BigInteger::Kernel::MultiplyByDword(const BigInteger& a, uint32_t f) {
    BigInteger r(Uninitialised{}, a.length_ + 1, a.length_ + 1);
    uint64_t carry = 0;
    for (uint32_t i = 0; i < a.length_; ++i) {
        // The largest product plus the largest carry is (2^32 - 1) * 2^32, which still fits 64
        // bits.
        carry += uint64_t{a.data_[i]} * f;
        r.data_[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    r.data_[a.length_] = static_cast<uint32_t>(carry);
    r.Normalize();
    return r;
}

void BigInteger::Kernel::Multiply(std::span<const uint32_t> x, uint32_t xOffset, uint32_t xLen,
                                  std::span<const uint32_t> y, uint32_t yOffset, uint32_t yLen,
                                  std::span<uint32_t> d, uint32_t dOffset) {
    CheckRange(x, xOffset, xLen, "x out of range");
    CheckRange(y, yOffset, yLen, "y out of range");
    // The target must offer xLen + yLen words after its offset, and they must be zero beforehand
    // because MulAdd adds to them.
    CheckRange(d, dOffset, uint64_t{xLen} + yLen, "d out of range");
    if (yLen == 0) {
        return;
    }
    MulAdd(x.data() + xOffset, xLen, y.data() + yOffset, yLen, d.data() + dOffset);
}

void BigInteger::Kernel::MultiplyMod2p32pmod(std::span<const uint32_t> x, uint32_t xOffset, uint32_t xLen,
                                             std::span<const uint32_t> y, uint32_t yOffset, uint32_t yLen,
                                             std::span<uint32_t> d, uint32_t dOffset, uint32_t limit) {
    CheckRange(x, xOffset, xLen, "x out of range");
    CheckRange(y, yOffset, yLen, "y out of range");
    // Only words below the limit are written, so the target may be shorter than the full product.
    // Those words must be zero on entry, as for Multiply.
    CheckRange(d, dOffset, std::min<uint64_t>(limit, uint64_t{xLen} + yLen), "d out of range");
    if (yLen == 0) {
        return;
    }
    MulAddLimit(x.data() + xOffset, xLen, y.data() + yOffset, yLen, d.data() + dOffset, limit);
}

BigInteger BigInteger::Kernel::gcd(const BigInteger& a, const BigInteger& b) {
    BigInteger x(a);
    BigInteger y(b);
    // Euclid's steps on long numbers until x fits one word. If x is already zero, y is the answer,
    // which also covers a zero argument.
    while (Used(x.data_.data(), x.length_) > 1) {
        BigInteger g = y % x;
        y = std::move(x);
        x = std::move(g);
    }
    if (x == 0u) {
        return y;
    }
    // Single words from here on: the binary method.
    uint32_t u = x.data_[0];
    // One more Euclid step brings y below u, so both numbers fit one word. u is not zero here,
    // because that case has returned above.
    uint32_t v = DwordMod(y, u);
    int t = 0;
    // Takes out the common factors of two, and t restores them at the end. For 12 and 18: u = 12,
    // v = 6, then 6 and 3 with t = 1; u becomes 3, v becomes 0, and 3 << 1 = 6.
    while (((u | v) & 1u) == 0) {
        u >>= 1;
        v >>= 1;
        ++t;
    }
    while (v != 0) {
        while ((v & 1u) == 0) {
            v >>= 1;
        }
        while ((u & 1u) == 0) {
            u >>= 1;
        }
        if (v >= u) {
            // Both are odd at this point, so the difference is even and can be halved at once
            // without losing a common factor.
            v = (v - u) >> 1;
        } else {
            u = (u - v) >> 1;
        }
    }
    return LeftShift(BigInteger(u), t);
}

BigInteger BigInteger::Kernel::modInverse(const BigInteger& a, const BigInteger& modulus) {
    // Extended Euclid on (modulus, a mod modulus), with the coefficients kept modulo the modulus.
    ModulusRing ring(modulus);
    BigInteger g(modulus);
    BigInteger h = a % modulus;
    BigInteger p0(0u);
    BigInteger p1(1u);
    while (!h.IsZero()) {
        auto [q, r] = multiByteDivide(g, h);
        // Keeps p0 * a equal to g modulo the modulus. For a = 3 and modulus 7: q = 2 gives 0 - 2 =
        // 5, then q = 3 leaves h = 0 with g = 1 and p0 = 5, and indeed 3 * 5 = 15 = 2 * 7 + 1.
        BigInteger next = ring.Difference(p0, q * p1);
        p0 = std::move(p1);
        p1 = std::move(next);
        g = std::move(h);
        h = std::move(r);
    }
    // g is now the greatest common divisor; an inverse exists only if it is 1.
    if (!(g == 1u)) {
        throw ArithmeticException("No inverse!");
    }
    return ring.Difference(p0, BigInteger(0u));
}

// ---------------------------------------------------------------------------------------------------
// ModulusRing

struct BigInteger::ModulusRing::Scratch {
    // Sized for the longest input Reduce accepts: 2k words leave k + 1 words for q1, so q2 needs k
    // + 1 + muLength, and r and r2 hold k + 1 words each.
    explicit Scratch(uint32_t k, uint32_t muLength)
        : q2(size_t{k} + 2 + muLength), r2(size_t{k} + 1), r(size_t{k} + 1) {}
    std::vector<uint32_t> q2;
    std::vector<uint32_t> r2;
    std::vector<uint32_t> r;
};

BigInteger::ModulusRing::ModulusRing(const BigInteger& modulus) : mod_(modulus), constant_(0u), k_(0) {
    mod_.NormalizeCount();
    k_ = mod_.length_;
    // mu = floor(b^(2k) / m); a zero modulus fails here with the division-by-zero error.
    BigInteger power(Sign::Zero, 2 * k_ + 1);
    power.data_[2 * k_] = 1;
    constant_ = Kernel::multiByteDivide(power, mod_).first;

    // Rounds up, so three words make two digits. The power for the 64-bit constant is then B^(2 *
    // 2) = 2^256, which is bit 0 of word 8 = 4 * k64.
    const uint32_t k64 = (k_ + 1) / 2;
    BigInteger power64(Sign::Zero, 4 * k64 + 1);
    power64.data_[4 * k64] = 1;
    const BigInteger constant64 = Kernel::multiByteDivide(power64, mod_).first;
    mod64_ = ToDigits(mod_.data_.data(), k_);
    mod64_.resize(k64, 0);
    constant64_ = ToDigits(constant64.data_.data(), constant64.length_);
}

// Reduces x[0, n) in place and returns the words in use. n may be at most 2k once leading zeros
// are removed, since the estimate is not valid beyond that; BarrettReduction checks this.
uint32_t BigInteger::ModulusRing::Reduce(uint32_t* x, uint32_t n, Scratch& s) const {
    const uint32_t k = k_;
    n = Used(x, n);
    // Fewer words than the modulus means a smaller value, so there is nothing to reduce.
    if (n < k) {
        return n;
    }
    const uint32_t* m = mod_.data_.data();
    const uint32_t* mu = constant_.data_.data();
    const uint32_t muLength = constant_.length_;

    // q3 = floor(floor(x / b^(k-1)) * mu / b^(k+1)). Products below word k - 1 are left out: they
    // can lower q3 by at most one, which the final subtractions absorb.
    const uint32_t* q1 = x + (k - 1);
    const uint32_t q1Length = n - k + 1;
    const uint32_t q2Length = q1Length + muLength;
    uint32_t* q2 = s.q2.data();
    std::fill(q2, q2 + q2Length, 0u);
    for (uint32_t i = 0; i < q1Length; ++i) {
        const uint64_t qi = q1[i];
        if (qi == 0) {
            continue;
        }
        // The first j for which i + j reaches k - 1. With k = 4 and i = 1 it is 2, so the products
        // for columns 1 and 2 are not formed.
        const uint32_t jStart = i + 1 >= k ? 0 : k - 1 - i;
        uint64_t carry = 0;
        for (uint32_t j = jStart; j < muLength; ++j) {
            const uint64_t t = qi * mu[j] + q2[i + j] + carry;
            q2[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        // Assigned and not added, as in MulAdd: no earlier row has reached this word.
        q2[i + muLength] = static_cast<uint32_t>(carry);
    }
    const uint32_t* q3 = q2 + (k + 1);
    const uint32_t q3Length = q2Length > k + 1 ? Used(q3, q2Length - (k + 1)) : 0;

    // r2 = q3 * m mod b^(k+1).
    uint32_t* r2 = s.r2.data();
    // MulAddLimit adds to its target, and the buffer may hold values from an earlier use.
    std::fill(r2, r2 + k + 1, 0u);
    MulAddLimit(q3, q3Length, m, k, r2, k + 1);

    // r = (x mod b^(k+1)) - r2, modulo b^(k+1).
    uint32_t* r = s.r.data();
    const uint32_t r1Length = std::min(n, k + 1);
    uint32_t borrow = 0;
    for (uint32_t i = 0; i <= k; ++i) {
        // The borrow out of the last word is dropped on purpose: both numbers are taken modulo
        // b^(k+1), and the true difference fits k + 1 words.
        const uint64_t t = uint64_t{i < r1Length ? x[i] : 0u} - r2[i] - borrow;
        r[i] = static_cast<uint32_t>(t);
        borrow = static_cast<uint32_t>(t >> 63);
    }
    while (CompareWords(r, k + 1, m, k) >= 0) {
        SubInPlace(r, k + 1, m, k);
    }
    // The result is at most x, so it fits the words x had.
    const uint32_t used = Used(r, k + 1);
    std::copy(r, r + used, x);
    // Clears the words that are no longer in use, which keeps the rule that words past the length
    // are zero.
    std::fill(x + used, x + n, 0u);
    return used;
}

void BigInteger::ModulusRing::BarrettReduction(BigInteger& x) const {
    if (x.length_ < k_) {
        return;
    }
    if (x.data_.size() < x.length_) {
        throw IndexOutOfRangeException("x out of range");
    }
    const uint32_t used = Used(x.data_.data(), x.length_);
    if (used > 2 * k_) {
        // Barrett's estimate holds only below b^(2k): larger values take the long division.
        const BigInteger rem = x % mod_;
        // The remainder is shorter than x, so it fits the existing storage; clearing first leaves
        // no old words above it.
        std::fill(x.data_.begin(), x.data_.begin() + x.length_, 0u);
        std::copy(rem.data_.begin(), rem.data_.begin() + rem.length_, x.data_.begin());
        x.length_ = rem.length_;
        return;
    }
    Scratch s(k_, constant_.length_);
    const uint32_t r = Reduce(x.data_.data(), x.length_, s);
    // Reduce returns 0 for a zero result, but a number keeps at least one word.
    x.length_ = std::max<uint32_t>(r, 1);
}

BigInteger BigInteger::ModulusRing::Multiply(const BigInteger& a, const BigInteger& b) const {
    if (a == 0u || b == 0u) {
        return BigInteger(0u);
    }
    // Operands above the modulus are reduced first, so the product is at most m^2 and stays within
    // the 2k words Barrett's method allows. An operand equal to the modulus may stay, as its
    // product reduces to zero.
    BigInteger x = a > mod_ ? a % mod_ : a;
    BigInteger y = b > mod_ ? b % mod_ : b;
    BigInteger product = x * y;
    BarrettReduction(product);
    return product;
}

// Returns (a - b) modulo the modulus without needing negative numbers: it reduces the absolute
// difference and, if a was the smaller one, subtracts it from the modulus.
BigInteger BigInteger::ModulusRing::Difference(const BigInteger& a, const BigInteger& b) const {
    const Sign sign = Kernel::Compare(a, b);
    if (sign == Sign::Zero) {
        return BigInteger(0u);
    }
    BigInteger d = sign == Sign::Positive ? Kernel::Subtract(a, b) : Kernel::Subtract(b, a);
    if (Kernel::Compare(d, mod_) != Sign::Negative) {
        // Differences of 2k or more counted words go to the long division, shorter ones to the
        // quicker reduction.
        if (d.length_ >= 2 * k_) {
            d = d % mod_;
        } else {
            BarrettReduction(d);
        }
    }
    // The zero test matters: for 1 - 15 modulo 7 the difference 14 reduces to 0, and subtracting
    // that from the modulus would give 7, which is not a reduced value.
    if (sign == Sign::Negative && !d.IsZero()) {
        return Kernel::Subtract(mod_, d);
    }
    return d;
}

BigInteger BigInteger::ModulusRing::Pow(const BigInteger& a, const BigInteger& k) const {
    if (k == 0u) {
        return BigInteger(1u);
    }
    if (k == 1u) {
        return a;
    }
    // k >= 2: at least one multiplication into the result follows, so the result is fully reduced and
    // the base may be reduced up front.
    const BigInteger base = a > mod_ ? a % mod_ : a;
    // The ring's vectors are borrowed, while the work buffers belong to this call, so the ring
    // itself is not changed by the computation.
    Barrett64 ring(mod64_, constant64_);
    const uint32_t digits = ring.Digits();
    std::vector<uint64_t> power = ToDigits(base.data_.data(), base.length_);
    // Gives all three buffers the same size, so they can be swapped freely. If the base has
    // counted leading zero words, any digits cut off here are zero.
    power.resize(digits + 1, 0);
    std::vector<uint64_t> result(digits + 1, 0);
    std::vector<uint64_t> next(digits + 1, 0);
    uint32_t powerLength = UsedDigits(power.data(), static_cast<uint32_t>(power.size()));
    uint32_t resultLength = 1;
    result[0] = 1;
    // Bit 0 is handled before the loop and saves a multiplication by one.
    if (k.TestBit(0)) {
        result = power;
        resultLength = powerLength;
    }
    const int32_t bits = k.BitCount();
    // Works from the lowest exponent bit up: power holds a^(2^i) after the squaring and is
    // multiplied into the result where bit i is set. For k = 5 the result starts as a, skips a^2
    // and takes a^4, giving a^5.
    for (int32_t i = 1; i < bits; ++i) {
        powerLength = ring.Square(power.data(), powerLength, next.data());
        // Swapping hands the fresh value over without copying digits; next then holds old contents
        // that the following call overwrites.
        power.swap(next);
        if (k.TestBit(i)) {
            resultLength = ring.Multiply(power.data(), powerLength, result.data(), resultLength, next.data());
            result.swap(next);
        }
    }
    // Splits each digit back into two words, low half first. Words beyond resultLength keep their
    // initial zero and are trimmed by the normalisation.
    BigInteger out(Uninitialised{}, 2 * digits, 2 * digits);
    for (uint32_t i = 0; i < resultLength; ++i) {
        out.data_[2 * i] = static_cast<uint32_t>(result[i]);
        out.data_[2 * i + 1] = static_cast<uint32_t>(result[i] >> 32);
    }
    out.Normalize();
    return out;
}

BigInteger BigInteger::ModulusRing::Pow(uint32_t a, const BigInteger& k) const {
    return Pow(BigInteger(a), k);
}

}  // namespace Zelvano::Dht
