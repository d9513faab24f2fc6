/*
 * Checks arbitrary-precision unsigned arithmetic through the operators, the static Kernel routines
 * and the modular Ring, using small numbers that can be worked by hand and identities for wide
 * ones. The helpers turn hex text into big-endian bytes and then into values, or shift a one into
 * place, so operands can sit exactly on a 32-bit word border. Many cases turn on the gap between a
 * value's capacity and its words in use. Failures are matched by exception type and often by exact
 * text, so rewording a message breaks tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "engine/peer/encryption/BigInteger.h"

using Zelvano::ArgumentException;
using Zelvano::ArithmeticException;
using Zelvano::DivideByZeroException;
using Zelvano::IndexOutOfRangeException;
using Zelvano::Dht::BigInteger;
using Kernel = BigInteger::Kernel;
using Ring = BigInteger::ModulusRing;
using Bytes = std::vector<uint8_t>;

namespace {

// Shared by subtraction that would go below zero and by multiplication or division with an
// unsuitable signed int, so one text covers all three.
constexpr char kNegative[] = "Operation would return a negative value";

// The stream encryption's 768-bit prime.
const char kPrimeHex[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DDEF9519"
    "B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A63A36210000000000090563";

// Reads two digits per byte, first pair first. The test i + 1 < size avoids subtracting from an
// unsigned size, so empty text gives no bytes, and a last digit without a partner is ignored.
Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Leading zero pairs are kept in the bytes, which gives a value spare words at the top: twelve
// bytes ending in 4D make room for three words while only one is in use.
BigInteger Big(const std::string& hex) {
    return BigInteger(FromHex(hex));
}

// Gives a value with only bit n set. 2^32 is the smallest number that needs a second word, which
// is why exponents such as 32, 40 and 64 recur below.
BigInteger PowerOfTwo(int32_t n) {
    return BigInteger(1u) << n;
}

// Requires the exact message, not just the type. The catch is by const reference, so derived
// exceptions match too; an unrelated type escapes and googletest reports it. ADD_FAILURE does not
// return, so later expectations in the same test still run.
template <typename Exception, typename F>
void ExpectFailure(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no failure, expected: " << message;
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

}  // namespace

namespace Zelvano::Dht {
// Must stay in the namespace of BigInteger, because googletest finds it by argument-dependent
// lookup when it prints a failed comparison.
void PrintTo(const BigInteger& value, std::ostream* out) {
    *out << "0x" << value.ToString(16);
}
}  // namespace Zelvano::Dht

TEST(BigInteger, ConstructionForms) {
    // A default value counts its whole 20-word room as in use, so WordCount here is not the length
    // of the number.
    const BigInteger fresh;
    EXPECT_EQ(fresh.Capacity(), 20u);
    EXPECT_EQ(fresh.WordCount(), 20u);

    const BigInteger one(Bytes{0, 0, 0, 1});
    EXPECT_EQ(one.WordCount(), 1u);
    EXPECT_EQ(one.Capacity(), 1u);
    EXPECT_TRUE(one == 1u);

    // Five bytes take two words. The upper one holds only the leading zero, so it stays in the
    // capacity but drops out of the count; the rest is 1 * 256 + 2 = 258.
    const BigInteger v258(Bytes{0, 0, 0, 1, 2});
    EXPECT_EQ(v258.WordCount(), 1u);
    EXPECT_EQ(v258.Capacity(), 2u);
    EXPECT_TRUE(v258 == 258u);
    EXPECT_EQ(v258.GetBytes(), (Bytes{1, 2}));

    // No input bytes still give one word, which reads as zero.
    const BigInteger empty{Bytes{}};
    EXPECT_TRUE(empty == 0u);
    EXPECT_EQ(empty.Capacity(), 1u);

    // The length form leaves all its zero words in use, and Sign::Positive does not make the value
    // nonzero. WordCount is read before the comparison because == trims leading zero words, even
    // on a const value.
    const BigInteger zeros(BigInteger::Sign::Positive, 5);
    EXPECT_EQ(zeros.WordCount(), 5u);
    EXPECT_TRUE(zeros == 0u);

    const BigInteger wide(v258, 8);
    EXPECT_EQ(wide.Capacity(), 8u);
    EXPECT_EQ(wide.WordCount(), 1u);
    EXPECT_TRUE(wide == 258u);

    // Words go in least significant first: {5, 7} is 7 * 2^32 + 5. The two zero words on top
    // remain as capacity only.
    const BigInteger fromWords(std::vector<uint32_t>{5, 7, 0, 0});
    EXPECT_EQ(fromWords.Capacity(), 4u);
    EXPECT_EQ(fromWords.WordCount(), 2u);
    EXPECT_EQ(fromWords.ToString(16), "700000005");
}

TEST(BigInteger, ConstructionPreconditionsFailInsteadOfOverrunning) {
    ExpectFailure<IndexOutOfRangeException>([] { BigInteger(BigInteger::Sign::Zero, 0); }, "n out of range");
    const BigInteger twoWords = PowerOfTwo(40);
    // 2^40 needs two words, so copying it into a smaller room is refused rather than cut short.
    ExpectFailure<IndexOutOfRangeException>([&] { BigInteger(twoWords, 1); }, "n out of range");
    ExpectFailure<IndexOutOfRangeException>([&] { BigInteger(twoWords, 0); }, "n out of range");
    // Unlike the empty byte string, an empty word array is an error.
    ExpectFailure<IndexOutOfRangeException>([] { BigInteger(std::vector<uint32_t>{}); },
                                            "words out of range");
}

TEST(BigInteger, GetBytesIsMinimalBigEndian) {
    // Zero is one zero byte, not an empty string.
    EXPECT_EQ(BigInteger(0u).GetBytes(), Bytes{0});
    EXPECT_EQ(BigInteger(255u).GetBytes(), Bytes{0xFF});
    EXPECT_EQ(BigInteger(256u).GetBytes(), (Bytes{1, 0}));
    EXPECT_EQ((PowerOfTwo(160) - BigInteger(1u)).GetBytes(), Bytes(20, 0xFF));

    // Twenty bytes go in and nineteen come out, since a leading zero is not kept. Code that needs
    // a fixed width has to pad the result itself.
    Bytes leadingZero(20, 0x5A);
    leadingZero[0] = 0;
    const auto back = BigInteger(leadingZero).GetBytes();
    EXPECT_EQ(back, Bytes(leadingZero.begin() + 1, leadingZero.end()));
}

TEST(BigInteger, Subtraction) {
    EXPECT_TRUE(BigInteger(7u) - BigInteger(7u) == 0u);
    ExpectFailure<ArithmeticException>([] { BigInteger(5u) - BigInteger(7u); }, kNegative);
    ExpectFailure<ArithmeticException>([] { BigInteger(0u) - BigInteger(1u); }, kNegative);
    const BigInteger x = Big("0123456789ABCDEF0123456789");
    EXPECT_EQ(x - BigInteger(0u), x);
    // One word minus three words: the shorter operand on the left must be recognised as smaller,
    // not merely as having a smaller low word.
    ExpectFailure<ArithmeticException>([] { Kernel::Subtract(BigInteger(1u), PowerOfTwo(64)); }, kNegative);
    ExpectFailure<ArithmeticException>(
        [] {
            // The in-place form keeps the same rule as the operator.
            BigInteger small(3u);
            Kernel::MinusEq(small, BigInteger(4u));
        },
        kNegative);
}

TEST(BigInteger, DivisionAndItsFailureKinds) {
    const BigInteger x(1234u);
    // A literal 0 is a signed int, and that overload reports zero with the same error as a
    // negative divisor. A zero given as unsigned or as BigInteger raises DivideByZeroException
    // instead, as the next checks show.
    ExpectFailure<ArithmeticException>([&] { x / 0; }, kNegative);
    ExpectFailure<ArithmeticException>([&] { x / -3; }, kNegative);
    EXPECT_THROW(x / BigInteger(0u), DivideByZeroException);
    EXPECT_THROW(x % 0u, DivideByZeroException);
    EXPECT_THROW(x % BigInteger(0u), DivideByZeroException);
    // A zero dividend must not short-cut past the check of the divisor; with a nonzero divisor, as
    // below, it simply gives zero.
    EXPECT_THROW(Kernel::multiByteDivide(BigInteger(0u), BigInteger(0u)), DivideByZeroException);

    const BigInteger y = Big("0100000000000000FF");
    EXPECT_TRUE(BigInteger(0u) / y == 0u);
    EXPECT_TRUE(BigInteger(0u) % y == 0u);

    // 2^64 = (2^32 + 1) * (2^32 - 1) + 1, so the quotient is the largest value one word can hold
    // and the remainder is 1.
    auto [q, r] = Kernel::multiByteDivide(PowerOfTwo(64), PowerOfTwo(32) + BigInteger(1u));
    EXPECT_TRUE(q == 0xFFFFFFFFu);
    EXPECT_TRUE(r == 1u);
}

TEST(BigInteger, SignedOperands) {
    const BigInteger x(1000u);
    ExpectFailure<ArithmeticException>([&] { x * -1; }, kNegative);
    EXPECT_TRUE(x * 0 == 0u);
    EXPECT_TRUE(x * 1 == 1000u);
    // 1000 = 142 * 7 + 6. With a signed divisor the remainder takes the divisor's sign, so -7
    // turns the 6 into -6.
    EXPECT_EQ(x % 7, 6);
    EXPECT_EQ(x % -7, -6);
    EXPECT_THROW(x % 0, DivideByZeroException);

    // The divisor's magnitude is taken in unsigned arithmetic: INT32_MIN means 2^31.
    const BigInteger big = PowerOfTwo(40) + BigInteger(0x7FFFFFFFu);
    // 2^40 is a multiple of 2^31, so 0x7FFFFFFF is left over. That is the largest remainder this
    // divisor can leave, and its negation still fits in int32_t.
    EXPECT_EQ(big % std::numeric_limits<int32_t>::min(), -0x7FFFFFFF);
    EXPECT_EQ(BigInteger(0x80000000u) % std::numeric_limits<int32_t>::min(), 0);

    // Unsigned operands above INT32_MAX stay unsigned.
    EXPECT_TRUE(BigInteger(2u) * 0x80000000u == PowerOfTwo(32));
    // Read as a signed int, 0x80000000 would be negative and the division would be refused.
    EXPECT_TRUE(PowerOfTwo(32) / 0x80000000u == 2u);
}

TEST(BigInteger, Shifts) {
    const BigInteger x = Big("0123456789ABCDEF01");
    // A left shift reserves one word for bits carried out of the top, even when the count is zero:
    // three words become room for four.
    EXPECT_EQ((x << 0).Capacity(), x.WordCount() + 1);
    EXPECT_EQ(x << 0, x);
    EXPECT_EQ(x >> 0, x);
    // 44 is one whole word plus 12 bits, so both the word move and the bit carry are exercised in
    // each direction.
    EXPECT_EQ((x << 44) >> 44, x);
    EXPECT_TRUE(x >> 72 == 0u);
    EXPECT_TRUE(x >> 96 == 0u);  // exactly as many words as the value holds

    ExpectFailure<IndexOutOfRangeException>([&] { x << -1; }, "n out of range");
    ExpectFailure<IndexOutOfRangeException>([&] { x >> -1; }, "n out of range");
    // The most negative count has no positive counterpart in int32_t, so it must be refused as it
    // stands and not after a change of sign.
    ExpectFailure<IndexOutOfRangeException>([&] { x >> std::numeric_limits<int32_t>::min(); },
                                            "n out of range");
    // 128 bits are four words, one more than the value has. Going that far is an error, whereas 96
    // bits just empties the value.
    ExpectFailure<IndexOutOfRangeException>([&] { x >> (96 + 32); }, "n out of range");
    ExpectFailure<IndexOutOfRangeException>([&] { x >> std::numeric_limits<int32_t>::max(); },
                                            "n out of range");
}

TEST(BigInteger, BitsAndText) {
    // The count is the position of the highest set bit plus one: 0 for zero, and 33 for 2^32,
    // whose only bit is number 32.
    EXPECT_EQ(BigInteger(0u).BitCount(), 0);
    EXPECT_EQ(BigInteger(1u).BitCount(), 1);
    EXPECT_EQ(PowerOfTwo(32).BitCount(), 33);

    struct Case {
        BigInteger value;
        uint32_t radix;
        const char* text;
    };
    const std::vector<Case> cases = {
        {BigInteger(0u), 10, "0"},  {PowerOfTwo(32), 10, "4294967296"}, {BigInteger(255u), 16, "FF"},
        {BigInteger(35u), 36, "Z"}, {BigInteger(5u), 2, "101"},         {BigInteger(1u), 7, "1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.ToString(c.radix), c.text) << c.radix;
    }
    EXPECT_EQ(PowerOfTwo(64).ToString(), "18446744073709551616");
    // The character set maps digit 0 to a and digit 1 to b, so binary 101 becomes bab.
    EXPECT_EQ(BigInteger(5u).ToString(2, "ab"), "bab");
    EXPECT_EQ(BigInteger(1u).ToString(2, "ab"), "1");  // zero and one keep their digits

    // Written out by hand because ExpectFailure does not compare the parameter name.
    try {
        BigInteger(5u).ToString(1);
        ADD_FAILURE() << "radix one accepted";
    } catch (const ArgumentException& e) {
        EXPECT_EQ(std::string(e.what()), "There is no such thing as radix one notation");
        EXPECT_EQ(e.ParamName(), "radix");
    }
    try {
        // The default digits end at Z for 35, which allows radix 36 at most. The error names the
        // character set, although the caller passed only a radix.
        BigInteger(5u).ToString(37);
        ADD_FAILURE() << "radix 37 accepted";
    } catch (const ArgumentException& e) {
        EXPECT_EQ(std::string(e.what()), "charSet length less than radix");
        EXPECT_EQ(e.ParamName(), "characterSet");
    }
    // Radix zero surfaces as a division by zero, not as a bad argument.
    EXPECT_THROW(BigInteger(5u).ToString(0), DivideByZeroException);
}

TEST(BigInteger, BitAccessStaysWithinTheValue) {
    BigInteger one(1u);
    // Bit 40 lies in the second word and the value has one. The write is dropped silently: no
    // error and no growth.
    one.SetBit(40, true);
    EXPECT_TRUE(one == 1u);
    EXPECT_EQ(one.Capacity(), 1u);

    // Room in the word array is not enough: only the words in use can change.
    BigInteger roomy(Bytes{0, 0, 0, 0, 0, 0, 0, 5});
    ASSERT_EQ(roomy.Capacity(), 2u);
    roomy.SetBit(40, true);
    EXPECT_TRUE(roomy == 5u);
    EXPECT_FALSE(roomy.TestBit(40));

    // Five words are 160 bits, so 0 to 159 can be tested and 160 is the first refused. Bit 40 is
    // within the room but above the word in use and reads false; 9 is binary 1001, so bit 3 is
    // set.
    BigInteger wide(BigInteger(9u), 5);
    EXPECT_FALSE(wide.TestBit(40));
    EXPECT_TRUE(wide.TestBit(3));
    ExpectFailure<IndexOutOfRangeException>([&] { wide.TestBit(160); }, "bitNum out of range");
    ExpectFailure<IndexOutOfRangeException>([&] { wide.TestBit(-1); }, "bitNum out of range");

    // 2^32 + 1 has both words in use, so these writes take effect: bit 33 makes the upper word 3,
    // and clearing bit 0 empties the lower one.
    BigInteger v = Big("0100000001");
    v.SetBit(33, true);
    v.SetBit(0, false);
    EXPECT_EQ(v.ToString(16), "300000000");
}

TEST(BigInteger, XorUsesTheSmallerCapacity) {
    const BigInteger five = Big("1111111122222222333333334444444455555555");
    const BigInteger zero(0u);
    // The zero has a single word, so only the lowest word of the other operand survives and its
    // upper four are lost. Operands of different capacity therefore do not give the usual xor, in
    // either order.
    EXPECT_TRUE(BigInteger::Xor(five, zero) == 0x55555555u);
    EXPECT_TRUE(BigInteger::Xor(zero, five) == 0x55555555u);
    EXPECT_TRUE(BigInteger::Xor(five, five) == 0u);
}

TEST(BigInteger, EqualityComparisonAndHash) {
    EXPECT_FALSE(BigInteger(1u).Equals(-1));
    // 0xFFFFFFFF and -1 share a bit pattern, so a plain conversion to unsigned would wrongly call
    // them equal.
    EXPECT_FALSE(BigInteger(0xFFFFFFFFu).Equals(-1));
    EXPECT_TRUE(BigInteger(12u).Equals(12));

    // Six zero words count as in use until the comparison trims them to one, although the object
    // is const. Do not rely on WordCount staying the same across a comparison.
    const BigInteger padded(BigInteger::Sign::Zero, 6);
    EXPECT_EQ(padded.WordCount(), 6u);
    EXPECT_TRUE(padded == 0u);
    EXPECT_EQ(padded.WordCount(), 1u);

    const BigInteger a(77u);
    // The same 77 in rooms of different size; spare words must affect neither order nor hash.
    const BigInteger b(BigInteger(77u), 9);
    BigInteger c = Big("00000000000000000000004D");
    EXPECT_EQ(BigInteger::Compare(a, b), BigInteger::Sign::Zero);
    EXPECT_EQ(BigInteger::Compare(a, c), BigInteger::Sign::Zero);
    EXPECT_EQ(BigInteger::Compare(a, BigInteger(78u)), BigInteger::Sign::Negative);
    EXPECT_TRUE(a == b && a <= b && a >= b && !(a < b));
    // The low word of 2^32 is 0, less than 77, so the order has to be settled by the higher words
    // first.
    EXPECT_LT(a, PowerOfTwo(32));
    EXPECT_EQ(a.GetHashCode(), b.GetHashCode());
    // The hash xors the words together: 0x0F ^ 0xF0 = 0xFF.
    EXPECT_EQ(Big("0000000F000000F0").GetHashCode(), 0xFF);
    EXPECT_EQ(std::hash<BigInteger>{}(a), 77u);
}

TEST(BigInteger, PowersAndModularPowers) {
    EXPECT_TRUE(BigInteger::Pow(BigInteger(3u), 2) == 27u);  // the power is p + 1
    EXPECT_TRUE(BigInteger::Pow(BigInteger(3u), 0) == 3u);

    // 4^13 = 67108864 = 135027 * 497 + 445.
    EXPECT_TRUE(BigInteger(4u).ModPow(BigInteger(13u), BigInteger(497u)) == 445u);
    // Exponents zero and one return early without reducing: zero gives 1 even for modulus 1, and
    // one gives back 12345 rather than 4 for modulus 7. Only from exponent two on may a caller
    // expect a result below the modulus.
    EXPECT_TRUE(BigInteger(12345u).ModPow(BigInteger(0u), BigInteger(7u)) == 1u);
    EXPECT_TRUE(BigInteger(12345u).ModPow(BigInteger(0u), BigInteger(1u)) == 1u);
    EXPECT_TRUE(BigInteger(12345u).ModPow(BigInteger(1u), BigInteger(7u)) == 12345u);
    EXPECT_TRUE(BigInteger(12345u).ModPow(BigInteger(2u), BigInteger(1u)) == 0u);
    EXPECT_THROW(BigInteger(3u).ModPow(BigInteger(5u), BigInteger(0u)), DivideByZeroException);

    const BigInteger prime = Big(kPrimeHex);
    const Ring ring(prime);
    EXPECT_TRUE(ring.Pow(2u, BigInteger(1u)) == 2u);
    const BigInteger x = Big("9A3C2F0E11223344556677889900AABBCCDDEEFF");
    const BigInteger y = Big("0F1E2D3C4B5A69788796A5B4C3D2E1F001234567");
    // The powers of two come from the ring, while the shared secret below is computed by ModPow,
    // so the last check also ties the two routines together.
    const BigInteger gx = ring.Pow(2u, x);
    const BigInteger gy = ring.Pow(2u, y);
    EXPECT_LT(gx, prime);
    // A value below a 768-bit prime takes at most 96 bytes, but GetBytes drops leading zeros, so
    // the length may be smaller.
    EXPECT_LE(gx.GetBytes().size(), 96u);
    // Both sides of a key exchange reach the same secret.
    EXPECT_EQ(gx.ModPow(y, prime), gy.ModPow(x, prime));
}

TEST(BigInteger, GcdAndInverse) {
    EXPECT_TRUE(Kernel::gcd(BigInteger(12u), BigInteger(18u)) == 6u);
    EXPECT_TRUE(Kernel::gcd(BigInteger(0u), BigInteger(5u)) == 5u);
    EXPECT_TRUE(Kernel::gcd(BigInteger(5u), BigInteger(0u)) == 5u);
    // Taking out 2^90 leaves gcd(3 * 2^10, 9) = 3, so the shared power of two has to be put back
    // at the end.
    EXPECT_EQ(Kernel::gcd(PowerOfTwo(100) * 3, PowerOfTwo(90) * 9), PowerOfTwo(90) * 3);

    const BigInteger m = Big("0100000000000000000000000000000061");
    EXPECT_TRUE(Kernel::modInverse(BigInteger(1u), m) == 1u);
    const BigInteger a = Big("123456789ABCDEF0123456789");
    const BigInteger inv = Kernel::modInverse(a, m);
    // Checks the inverse by its definition: a times its inverse leaves 1 modulo m.
    EXPECT_TRUE(Ring(m).Multiply(a, inv) == 1u);
    EXPECT_TRUE(Kernel::modInverse(BigInteger(3u), BigInteger(7u)) == 5u);
    // 6 and 9 share the factor 3, so no multiple of 6 can leave 1 modulo 9.
    ExpectFailure<ArithmeticException>([] { Kernel::modInverse(BigInteger(6u), BigInteger(9u)); },
                                       "No inverse!");
    ExpectFailure<ArithmeticException>([&] { Kernel::modInverse(BigInteger(0u), m); }, "No inverse!");
}

TEST(BigInteger, RingDifferenceIsAlwaysBelowTheModulus) {
    const BigInteger m = Big("F123456789ABCDEF0123456789ABCDEF");
    const Ring ring(m);
    const BigInteger a(5u);
    // The difference is exactly -m. Subtracting a remainder of zero from m would yield m itself,
    // which is not a valid residue; the result must be 0.
    EXPECT_TRUE(ring.Difference(a, a + m) == 0u);
    EXPECT_TRUE(ring.Difference(a, a + m * 3) == 0u);
    EXPECT_TRUE(ring.Difference(a + m, a) == 0u);
    // 3 - 5 = -2, which wraps to m - 2.
    EXPECT_EQ(ring.Difference(BigInteger(3u), BigInteger(5u)), m - BigInteger(2u));
    EXPECT_TRUE(ring.Difference(BigInteger(5u), BigInteger(3u)) == 2u);
}

TEST(BigInteger, BarrettReductionOfLargeValues) {
    const BigInteger m = Big("F123456789ABCDEF01");  // three words
    const Ring ring(m);
    // Above b^(2k) the Barrett estimate no longer holds; the result must still be x mod m.
    const BigInteger x = (PowerOfTwo(400) - BigInteger(1u)) * 0x7654321;
    // The reduction works in place, so it gets a copy and x stays available for the comparison
    // with the ordinary remainder.
    BigInteger reduced(x);
    ring.BarrettReduction(reduced);
    EXPECT_EQ(reduced, x % m);
    EXPECT_LT(reduced, m);

    BigInteger small(12u);
    ring.BarrettReduction(small);
    EXPECT_TRUE(small == 12u);
}

TEST(BigInteger, KernelPreconditions) {
    // One full word: adding 1 carries into a second word that does not exist. PlusEq cannot
    // enlarge its target, so the caller must provide the room, as the two-word value below does.
    BigInteger a(BigInteger(0xFFFFFFFFu), 1);
    ExpectFailure<IndexOutOfRangeException>([&] { Kernel::PlusEq(a, BigInteger(1u)); }, "bi1 out of range");
    BigInteger roomy(BigInteger(0xFFFFFFFFu), 2);
    Kernel::PlusEq(roomy, BigInteger(1u));
    EXPECT_EQ(roomy, PowerOfTwo(32));

    const std::vector<uint32_t> x = {1, 2, 3};
    const std::vector<uint32_t> y = {4, 5};
    std::vector<uint32_t> d(5, 0);
    // Each array comes with an offset and a length that must fit together: offset 1 plus length 3
    // passes the end of x. The destination needs both lengths added, 3 + 2 = 5 words from its
    // offset.
    ExpectFailure<IndexOutOfRangeException>([&] { Kernel::Multiply(x, 1, 3, y, 0, 2, d, 0); },
                                            "x out of range");
    ExpectFailure<IndexOutOfRangeException>([&] { Kernel::Multiply(x, 0, 3, y, 1, 2, d, 0); },
                                            "y out of range");
    ExpectFailure<IndexOutOfRangeException>([&] { Kernel::Multiply(x, 0, 3, y, 0, 2, d, 1); },
                                            "d out of range");
    // Offset 2 plus the 4 words to keep makes 6, and d has 5.
    ExpectFailure<IndexOutOfRangeException>([&] { Kernel::MultiplyMod2p32pmod(x, 0, 3, y, 0, 2, d, 2, 4); },
                                            "d out of range");

    Kernel::Multiply(x, 0, 3, y, 0, 2, d, 0);
    // Column sums, lowest word first: 1*4 = 4, 1*5 + 2*4 = 13, 2*5 + 3*4 = 22, 3*5 = 15.
    EXPECT_EQ(d, (std::vector<uint32_t>{4, 13, 22, 15, 0}));
    std::vector<uint32_t> low(5, 0);
    Kernel::MultiplyMod2p32pmod(x, 0, 3, y, 0, 2, low, 2, 3);
    // Only the lowest three product words are stored, from offset 2; the 15 is dropped and the
    // words before the offset stay untouched.
    EXPECT_EQ(low, (std::vector<uint32_t>{0, 0, 4, 13, 22}));

    BigInteger q = Big("0500000000");
    // The value becomes its quotient and the remainder is returned. The upper word gives 5 / 3 = 1
    // with 2 left, then 2 * 2^32 / 3 gives 0xAAAAAAAA with 2 left again.
    EXPECT_EQ(Kernel::SingleByteDivideInPlace(q, 3), 2u);
    EXPECT_EQ(q.ToString(16), "1AAAAAAAA");
}
