// Modular exponentiation with 768-bit operands, the stream-encryption handshake's big-number work:
// microseconds per ModPow (the Time column). "Handshake" raises to a 160-bit private key (as each side of the key
// exchange does); "Full" to a 768-bit exponent, the worst case for this modulus.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "engine/peer/encryption/BigInteger.h"

namespace {

using Zelvano::Dht::BigInteger;

// The stream encryption's 768-bit prime.
const uint8_t kPrime[96] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0x0F, 0xDA, 0xA2, 0x21, 0x68, 0xC2, 0x34,
    0xC4, 0xC6, 0x62, 0x8B, 0x80, 0xDC, 0x1C, 0xD1, 0x29, 0x02, 0x4E, 0x08, 0x8A, 0x67, 0xCC, 0x74,
    0x02, 0x0B, 0xBE, 0xA6, 0x3B, 0x13, 0x9B, 0x22, 0x51, 0x4A, 0x08, 0x79, 0x8E, 0x34, 0x04, 0xDD,
    0xEF, 0x95, 0x19, 0xB3, 0xCD, 0x3A, 0x43, 0x1B, 0x30, 0x2B, 0x0A, 0x6D, 0xF2, 0x5F, 0x14, 0x37,
    0x4F, 0xE1, 0x35, 0x6D, 0x6D, 0x51, 0xC2, 0x45, 0xE4, 0x85, 0xB5, 0x76, 0x62, 0x5E, 0x7E, 0xC6,
    0xF4, 0x4C, 0x42, 0xE9, 0xA6, 0x3A, 0x36, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x05, 0x63,
};

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t count) {
    std::vector<uint8_t> out(count);
    for (auto& b : out) {
        b = static_cast<uint8_t>(rng());
    }
    out[0] |= 0x80;  // full length
    return out;
}

void ModPow(benchmark::State& state, size_t exponentBytes) {
    std::mt19937 rng(768);
    const BigInteger prime{std::vector<uint8_t>(std::begin(kPrime), std::end(kPrime))};
    // A base below the prime: the other side's public key.
    const BigInteger base = BigInteger(RandomBytes(rng, 96)) % prime;
    const BigInteger exponent(RandomBytes(rng, exponentBytes));
    for (auto _ : state) {
        benchmark::DoNotOptimize(base.ModPow(exponent, prime));
    }
}

void BM_ModPow768_Handshake(benchmark::State& state) {
    ModPow(state, 20);
}
BENCHMARK(BM_ModPow768_Handshake)->Unit(benchmark::kMicrosecond);

void BM_ModPow768_Full(benchmark::State& state) {
    ModPow(state, 96);
}
BENCHMARK(BM_ModPow768_Full)->Unit(benchmark::kMicrosecond);

}  // namespace
