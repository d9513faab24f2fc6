/*
 * Checks the arithmetic behind the key exchange: big-endian conversion of BigInteger, powers
 * modulo the 768-bit prime, and padding to the fixed 96-byte key. Calculate takes a base and an
 * exponent and returns such a key, so one side's public key goes straight back in as the base for
 * the other side's exponent. The random exponents are 20 bytes long.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/peer/encryption/BigInteger.h"
#include "engine/peer/encryption/ModuloCalculator.h"
#include "platform/crypto/Random.h"

using Zelvano::Client::Encryption::ModuloCalculator;
using Zelvano::Dht::BigInteger;

TEST(ModuloCalculator, BigIntegerBytesAsTheHandshakeUsesThem) {
    const std::vector<uint8_t> bytes{0, 0, 0, 1, 2};
    // Big-endian, so 1 * 256 + 2 = 258. Leading zeros add nothing and GetBytes drops them, yet
    // zero itself still gives one byte.
    const BigInteger value(bytes);
    EXPECT_TRUE(value == 258u);
    EXPECT_EQ(value.WordCount(), 1u);
    EXPECT_EQ(value.GetBytes(), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(BigInteger(0u).GetBytes(), (std::vector<uint8_t>{0}));
}

TEST(ModuloCalculator, KeysAreBelowThePrimeAndAlways96Bytes) {
    // 2^1 mod P = 2: 95 leading zero bytes stay in the key.
    const auto two = ModuloCalculator::Calculate(ModuloCalculator::Two(), BigInteger(1u));
    ModuloCalculator::Key expected{};
    expected[95] = 2;
    EXPECT_EQ(two, expected);

    const BigInteger prime = ModuloCalculator::Prime();
    EXPECT_EQ(prime.BitCount(), 768);
    for (int i = 0; i < 8; ++i) {
        const auto x = Rivulo::Platform::RandomBytes(20);
        const auto y = ModuloCalculator::Calculate(ModuloCalculator::Two(), x);
        EXPECT_EQ(BigInteger::Compare(BigInteger(y), prime), BigInteger::Sign::Negative);
    }
}

TEST(ModuloCalculator, BothSidesOfAnExchangeReachOneSecret) {
    for (int i = 0; i < 4; ++i) {
        const auto xa = Rivulo::Platform::RandomBytes(20);
        const auto xb = Rivulo::Platform::RandomBytes(20);
        const auto ya = ModuloCalculator::Calculate(ModuloCalculator::Two(), xa);
        const auto yb = ModuloCalculator::Calculate(ModuloCalculator::Two(), xb);
        EXPECT_NE(ya, yb);
        // (2^xb)^xa and (2^xa)^xb are the same power, so both sides must arrive at the same key.
        EXPECT_EQ(ModuloCalculator::Calculate(yb, xa), ModuloCalculator::Calculate(ya, xb));
    }
}

TEST(ModuloCalculator, PaddingKeepsValueAndRefusesWhatDoesNotFit) {
    std::vector<uint8_t> small{0x00, 0x00, 0x7f, 0x01};
    const auto padded = ModuloCalculator::Pad(BigInteger(small));
    // The value takes two bytes, so the other 96 - 2 = 94 must be zero.
    EXPECT_TRUE(std::all_of(padded.begin(), padded.end() - 2, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(padded[94], 0x7f);
    EXPECT_EQ(padded[95], 0x01);
    std::vector<uint8_t> tooLong(97, 0xff);
    EXPECT_ANY_THROW(ModuloCalculator::Pad(BigInteger(tooLong)));
}
