// SHA-1 throughput over 16 KiB blocks (the engine's hashing unit), beside `openssl speed` run on the
// same machine at the same moment; the "vs_openssl" counter is our rate over OpenSSL's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/OpensslSpeed.h"
#include "platform/crypto/Hash.h"

namespace {

constexpr size_t kBlock = 16384;

double OpensslRate() {
    static const double rate = RivuloBench::OpensslSha1Best();
    return rate;
}

void BM_Sha1Blocks(benchmark::State& state) {
    std::vector<uint8_t> block(kBlock, 0x5a);
    Rivulo::Platform::Sha1 sha;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        sha.Append(block);
        benchmark::ClobberMemory();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sha.Finish());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
    double openssl = OpensslRate();
    state.counters["openssl_MBps"] = openssl / 1e6;
    if (openssl > 0) {
        double ours = static_cast<double>(state.iterations()) * kBlock / seconds;
        state.counters["vs_openssl"] = ours / openssl;
    }
}
BENCHMARK(BM_Sha1Blocks)->MinTime(1.0)->Repetitions(3);

// One piece hashed in one call, as the disk manager's check of a cached piece does.
void BM_Sha1OneShotPiece(benchmark::State& state) {
    std::vector<uint8_t> piece(static_cast<size_t>(state.range(0)), 0x33);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Rivulo::Platform::Sha1::Compute(piece));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha1OneShotPiece)->Arg(256 << 10)->Arg(4 << 20);

}  // namespace
