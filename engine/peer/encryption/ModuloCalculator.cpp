/*
 * Computes the modular powers behind the handshake's public keys and shared secret. The Calculate
 * overloads turn byte arrays into BigInteger values and meet in one function, which raises to the
 * power under a process-wide lock and passes the result to Pad for a fixed width. The prime and
 * the generator are built on first use and then shared.
 */
#include "engine/peer/encryption/ModuloCalculator.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Client::Encryption {

namespace {

constexpr std::string_view PrimeHex =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DDEF9519"
    "B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A63A36210000000000090563";

// Expects an even number of digits with upper-case letters, as in PrimeHex: "C9" gives 12 << 4 | 9
// = 201. Other characters are not detected.
std::vector<uint8_t> FromHex(std::string_view hex) {
    auto nibble = [](char c) -> uint8_t {
        return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    };
    std::vector<uint8_t> bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
    return bytes;
}

std::mutex& Locker() {
    static std::mutex locker;
    return locker;
}

}  // namespace

// Never destroyed: handshakes run on the shared I/O threads, which are not joined at exit and may
// still be computing while statics are torn down.
const Dht::BigInteger& ModuloCalculator::Prime() {
    static const auto* prime = new Dht::BigInteger(FromHex(PrimeHex));
    return *prime;
}

const Dht::BigInteger& ModuloCalculator::Two() {
    static const auto* two = new Dht::BigInteger(2u);
    return *two;
}

ModuloCalculator::Key ModuloCalculator::Pad(const Dht::BigInteger& value) {
    // GetBytes drops leading zeros, but both sides send and hash exactly 96 bytes.
    const std::vector<uint8_t> bytes = value.GetBytes();
    // A longer value would make the start offset below wrap around. Results of Calculate are below
    // the 96-byte prime and pass.
    if (bytes.size() > KeyLength) {
        throw ArgumentException("The value does not fit 96 bytes", "value");
    }
    // Zero-filled first, since the copy writes just the tail: a 94-byte value starts at index 2
    // and leaves two leading zeros.
    Key key{};
    std::copy(bytes.begin(), bytes.end(), key.begin() + static_cast<std::ptrdiff_t>(KeyLength - bytes.size()));
    return key;
}

ModuloCalculator::Key ModuloCalculator::Calculate(const Dht::BigInteger& a, const Dht::BigInteger& b) {
    Dht::BigInteger result;
    {
        // The lock covers the exponentiation alone; padding works on local data and needs none.
        std::lock_guard lock(Locker());
        result = a.ModPow(b, Prime());
    }
    return Pad(result);
}

ModuloCalculator::Key ModuloCalculator::Calculate(std::span<const uint8_t> a, const Dht::BigInteger& b) {
    return Calculate(Dht::BigInteger(a), b);
}

ModuloCalculator::Key ModuloCalculator::Calculate(const Dht::BigInteger& a, std::span<const uint8_t> b) {
    return Calculate(a, Dht::BigInteger(b));
}

ModuloCalculator::Key ModuloCalculator::Calculate(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return Calculate(Dht::BigInteger(a), Dht::BigInteger(b));
}

}  // namespace Zelvano::Client::Encryption
