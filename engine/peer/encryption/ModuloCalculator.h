#pragma once

// The Diffie-Hellman arithmetic of the stream encryption handshake: a^b mod P over MSE's fixed
// 768-bit prime, as the 96-byte big-endian value both sides send and hash. One exponentiation runs
// at a time in the process.

#include <array>
#include <cstdint>
#include <span>

#include "engine/peer/encryption/BigInteger.h"

namespace Zelvano::Client::Encryption {

class ModuloCalculator {
public:
    static constexpr size_t KeyLength = 96;
    using Key = std::array<uint8_t, KeyLength>;

    static const Dht::BigInteger& Prime();
    static const Dht::BigInteger& Two();

    // a^b mod P, left-padded with zero bytes to 96 bytes. Byte arrays are read big-endian.
    static Key Calculate(const Dht::BigInteger& a, const Dht::BigInteger& b);
    static Key Calculate(std::span<const uint8_t> a, const Dht::BigInteger& b);
    static Key Calculate(const Dht::BigInteger& a, std::span<const uint8_t> b);
    static Key Calculate(std::span<const uint8_t> a, std::span<const uint8_t> b);

    // A value's minimal big-endian bytes, left-padded to 96; a longer value is ArgumentException.
    static Key Pad(const Dht::BigInteger& value);
};

}  // namespace Zelvano::Client::Encryption
