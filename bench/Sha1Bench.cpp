// SHA-1 throughput over 16 KiB blocks (the engine's hashing unit), beside `openssl speed` run on the
// same machine at the same moment; the "vs_openssl" counter is our rate over OpenSSL's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/crypto/Hash.h"

namespace {

constexpr size_t kBlock = 16384;

// Bytes per second that `openssl speed -bytes 16384 sha1` reports (best of three runs, since this
// machine's speed wanders), or 0 when it cannot run.
double OpensslOnce() {
    {
        FILE* pipe = popen("openssl speed -seconds 1 -bytes 16384 sha1 2>/dev/null", "r");
        if (pipe == nullptr) {
            return 0.0;
        }
        char line[512];
        double value = 0;
        while (fgets(line, sizeof line, pipe) != nullptr) {
            // The summary line: "sha1   123456.78k" (thousands of bytes per second).
            if (std::string(line).rfind("sha1", 0) == 0) {
                char* end = nullptr;
                double v = std::strtod(line + 4, &end);
                if (end != nullptr && *end == 'k') {
                    value = v * 1000.0;
                }
            }
        }
        pclose(pipe);
        return value;
    }
}

double OpensslRate() {
    static double rate = [] {
        double best = 0;
        for (int i = 0; i < 3; ++i) {
            best = std::max(best, OpensslOnce());
        }
        return best;
    }();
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
