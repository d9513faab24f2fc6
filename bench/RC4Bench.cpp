// RC4 throughput on one core over 16 KiB buffers (the unit peer I/O transforms), beside OpenSSL's RC4
// from its legacy provider measured in the same benchmark; "vs_openssl" is our rate over OpenSSL's.
// Where the legacy provider cannot be loaded the yardstick is memcpy and the counter is "vs_memcpy".

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "engine/peer/encryption/RC4.h"

namespace {

constexpr size_t kBuffer = 16384;
constexpr int kRounds = 2048;  // 32 MiB per timed round of each side

using Clock = std::chrono::steady_clock;

double Rate(Clock::time_point start, Clock::time_point end) {
    return static_cast<double>(kBuffer) * kRounds / std::chrono::duration<double>(end - start).count();
}

// OpenSSL's RC4 rate, or 0 when no provider offers it.
double OpensslRate(std::vector<uint8_t>& buffer) {
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* fallback = OSSL_PROVIDER_load(nullptr, "default");
    (void)fallback;
    if (legacy == nullptr) {
        return 0;
    }
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    if (cipher == nullptr) {
        return 0;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const unsigned char key[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key, nullptr);
    int outLength = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        EVP_EncryptUpdate(ctx, buffer.data(), &outLength, buffer.data(), static_cast<int>(buffer.size()));
        benchmark::ClobberMemory();
    }
    const auto end = Clock::now();
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return Rate(start, end);
}

double MemcpyRate(std::vector<uint8_t>& buffer) {
    std::vector<uint8_t> other(buffer.size());
    const auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        std::memcpy(other.data(), buffer.data(), buffer.size());
        benchmark::ClobberMemory();
    }
    return Rate(start, Clock::now());
}

void BM_RC4Encrypt16KiB(benchmark::State& state) {
    std::vector<uint8_t> buffer(kBuffer, 0x5a);
    const std::vector<uint8_t> key(20, 0x42);
    Zelvano::Client::Encryption::RC4 rc4(key);
    double ours = 0;
    double yardstick = 0;
    bool openssl = true;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kRounds; ++i) {
            rc4.Encrypt(buffer);
            benchmark::ClobberMemory();
        }
        ours = std::max(ours, Rate(start, Clock::now()));
        double other = OpensslRate(buffer);
        if (other == 0) {
            openssl = false;
            other = MemcpyRate(buffer);
        }
        yardstick = std::max(yardstick, other);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBuffer * kRounds);
    state.counters["ours_MBps"] = ours / 1e6;
    state.counters[openssl ? "openssl_MBps" : "memcpy_MBps"] = yardstick / 1e6;
    state.counters[openssl ? "vs_openssl" : "vs_memcpy"] = ours / yardstick;
}
BENCHMARK(BM_RC4Encrypt16KiB)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
