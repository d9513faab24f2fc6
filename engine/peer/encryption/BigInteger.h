#pragma once

// Arbitrary-precision unsigned integers: the DHT's 160-bit identifiers and the stream encryption's
// 768-bit Diffie-Hellman arithmetic. Values are little-endian arrays of 32-bit words, so every word
// product and carry fits a 64-bit intermediate. There is no sign: an operation whose result would be
// negative throws ArithmeticException instead.
//
// A value has a capacity (the size of its word array) and a word count (the words in use, at most the
// capacity); the words above the count are zero. Several operations read up to the capacity (TestBit,
// Xor), so results keep the capacities their algorithms give them.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/peer/encryption/NumericErrors.h"

namespace Zelvano::Dht {

class BigInteger {
public:
    enum class Sign : int32_t { Negative = -1, Zero = 0, Positive = 1 };

    class Kernel;
    class ModulusRing;

    static constexpr uint32_t DefaultLength = 20;

    // Capacity 20, all zero, word count 20 (not normalised).
    BigInteger();
    // One word. Small unsigned integers convert implicitly.
    BigInteger(uint32_t value);  // NOLINT(google-explicit-constructor)
    // n zero words, word count n; the sign is ignored. n must be at least 1.
    BigInteger(Sign sign, uint32_t n);
    // A copy of b with capacity n (at least b's word count and at least 1).
    BigInteger(const BigInteger& b, uint32_t n);
    // The bytes as one big-endian number; an empty array gives zero.
    explicit BigInteger(std::span<const uint8_t> bytes);
    // Takes the words (least significant first) as the word array; there must be at least one.
    explicit BigInteger(std::vector<uint32_t> words);

    BigInteger(const BigInteger&) = default;
    BigInteger(BigInteger&&) noexcept = default;
    BigInteger& operator=(const BigInteger&) = default;
    BigInteger& operator=(BigInteger&&) noexcept = default;
    ~BigInteger() = default;

    uint32_t WordCount() const noexcept { return length_; }
    uint32_t Capacity() const noexcept { return static_cast<uint32_t>(data_.size()); }
    // The whole word array (up to the capacity).
    std::span<const uint32_t> Words() const noexcept { return data_; }

    // Position of the highest set bit plus one; 0 for zero. Normalises the word count.
    int32_t BitCount() const;
    // Reads the word array, so a bit above the word count but within the capacity is 0. A negative bit
    // or one at or beyond the capacity throws IndexOutOfRangeException.
    bool TestBit(int32_t bitNum) const;
    // Sets or clears a bit within the word count; beyond it nothing happens (the value never grows).
    void SetBit(uint32_t bitNum, bool on);
    // Big-endian without leading zero bytes; zero gives the one byte 0.
    std::vector<uint8_t> GetBytes() const;

    static Sign Compare(const BigInteger& a, const BigInteger& b);

    std::string ToString() const;
    std::string ToString(uint32_t radix) const;
    std::string ToString(uint32_t radix, std::string_view characterSet) const;

    // Drops leading zero words from the word count (at least one word stays).
    void Normalize();
    // The exclusive-or of the words in use.
    int32_t GetHashCode() const;
    // False for a negative integer.
    bool Equals(int32_t value) const;
    bool Equals(const BigInteger& other) const;

    // this^exponent mod modulus. Exponent 0 gives 1 and exponent 1 this value unreduced.
    BigInteger ModPow(const BigInteger& exponent, const BigInteger& modulus) const;

    // Word-wise exclusive-or over the smaller of the two capacities.
    static BigInteger Xor(const BigInteger& a, const BigInteger& b);
    // value multiplied by itself p times more: value^(p + 1).
    static BigInteger Pow(const BigInteger& value, uint32_t p);

    friend BigInteger operator+(const BigInteger& a, const BigInteger& b);
    friend BigInteger operator-(const BigInteger& a, const BigInteger& b);
    friend BigInteger operator*(const BigInteger& a, const BigInteger& b);
    friend BigInteger operator/(const BigInteger& a, const BigInteger& b);
    friend BigInteger operator%(const BigInteger& a, const BigInteger& b);

    // A negative factor throws; a factor or divisor of 0 or less throws too (the value has no sign).
    friend BigInteger operator*(const BigInteger& a, int32_t i);
    friend BigInteger operator/(const BigInteger& a, int32_t i);
    // i < 0 gives the negated remainder modulo -i.
    friend int32_t operator%(const BigInteger& a, int32_t i);
    // Unsigned forms, so that an unsigned operand never passes through the signed ones.
    friend BigInteger operator*(const BigInteger& a, uint32_t u);
    friend BigInteger operator/(const BigInteger& a, uint32_t u);
    friend uint32_t operator%(const BigInteger& a, uint32_t u);

    friend BigInteger operator<<(const BigInteger& a, int32_t n);
    friend BigInteger operator>>(const BigInteger& a, int32_t n);

    // Normalises a first: equal exactly when a is one word holding u.
    friend bool operator==(const BigInteger& a, uint32_t u);
    friend bool operator==(const BigInteger& a, const BigInteger& b);
    friend std::strong_ordering operator<=>(const BigInteger& a, const BigInteger& b);

private:
    struct Uninitialised {};
    BigInteger(Uninitialised, uint32_t capacity, uint32_t length);

    // Lowers the word count past leading zero words. It only ever lowers the count of an already
    // unnormalised value, so reading a normalised value never writes.
    void NormalizeCount() const noexcept;
    bool IsZero() const noexcept;

    std::vector<uint32_t> data_;
    mutable uint32_t length_;
};

// Word-level routines the operators are built from.
class BigInteger::Kernel {
public:
    static BigInteger AddSameSign(const BigInteger& a, const BigInteger& b);
    // big - small; big must not be smaller than small.
    static BigInteger Subtract(const BigInteger& big, const BigInteger& small);
    // big -= small in place, then drops big's leading zero words.
    static void MinusEq(BigInteger& big, const BigInteger& small);
    // a += b in place; a's capacity must hold one word more than the longer operand.
    static void PlusEq(BigInteger& a, const BigInteger& b);
    static Sign Compare(const BigInteger& a, const BigInteger& b);

    // a becomes a / d (normalised); returns the remainder.
    static uint32_t SingleByteDivideInPlace(BigInteger& a, uint32_t d);
    static uint32_t DwordMod(const BigInteger& a, uint32_t d);
    static BigInteger DwordDiv(const BigInteger& a, uint32_t d);
    static std::pair<BigInteger, BigInteger> DwordDivMod(const BigInteger& a, uint32_t d);
    // (quotient, remainder).
    static std::pair<BigInteger, BigInteger> multiByteDivide(const BigInteger& a, const BigInteger& b);

    static BigInteger LeftShift(const BigInteger& a, int32_t n);
    // A shift by more words than a holds is refused.
    static BigInteger RightShift(const BigInteger& a, int32_t n);
    static BigInteger MultiplyByDword(const BigInteger& a, uint32_t f);

    // Adds the product of x[xOffset, xOffset + xLen) and y[yOffset, yOffset + yLen) into
    // d[dOffset, dOffset + xLen + yLen), which the caller has zeroed.
    static void Multiply(std::span<const uint32_t> x, uint32_t xOffset, uint32_t xLen,
                         std::span<const uint32_t> y, uint32_t yOffset, uint32_t yLen, std::span<uint32_t> d,
                         uint32_t dOffset);
    // The same, forming only the lowest `limit` words of the product (the product mod 2^(32 limit)).
    static void MultiplyMod2p32pmod(std::span<const uint32_t> x, uint32_t xOffset, uint32_t xLen,
                                    std::span<const uint32_t> y, uint32_t yOffset, uint32_t yLen,
                                    std::span<uint32_t> d, uint32_t dOffset, uint32_t limit);

    static BigInteger gcd(const BigInteger& a, const BigInteger& b);
    // The inverse of a modulo modulus, in [0, modulus); throws "No inverse!" when they share a factor.
    static BigInteger modInverse(const BigInteger& a, const BigInteger& modulus);
};

// Arithmetic modulo a fixed modulus by Barrett reduction; the constant is computed once here.
class BigInteger::ModulusRing {
public:
    explicit ModulusRing(const BigInteger& modulus);

    // x mod m, in place.
    void BarrettReduction(BigInteger& x) const;
    BigInteger Multiply(const BigInteger& a, const BigInteger& b) const;
    // (a - b) mod m, always below m.
    BigInteger Difference(const BigInteger& a, const BigInteger& b) const;
    // a^k mod m; k = 0 gives 1 and k = 1 gives a unreduced.
    BigInteger Pow(const BigInteger& a, const BigInteger& k) const;
    BigInteger Pow(uint32_t a, const BigInteger& k) const;

    const BigInteger& Modulus() const noexcept { return mod_; }

private:
    struct Scratch;

    // Reduces x[0, n) (x < b^(2k)) in place; returns the words in use of the result.
    uint32_t Reduce(uint32_t* x, uint32_t n, Scratch& scratch) const;

    BigInteger mod_;
    BigInteger constant_;
    uint32_t k_;
    // The modulus and its constant in 64-bit digits (mu = floor(2^(128 k64) / m)): Pow runs on these,
    // a quarter of the word products of 32-bit digits.
    std::vector<uint64_t> mod64_;
    std::vector<uint64_t> constant64_;
};

}  // namespace Zelvano::Dht

template <>
struct std::hash<Zelvano::Dht::BigInteger> {
    size_t operator()(const Zelvano::Dht::BigInteger& value) const noexcept {
        return static_cast<uint32_t>(value.GetHashCode());
    }
};
