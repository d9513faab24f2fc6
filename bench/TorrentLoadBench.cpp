// Loading a metainfo of 100 000 pieces and 10 000 files (nested folders), beside a memcpy of the
// same bytes in the same run. Counters: the load rate, the memcpy rate and their ratio, the load
// rate's ratio to the SHA-1 rate of the info bytes (load_vs_sha1), the load
// without the info hash's SHA-1 (the SHA-1 of the info bytes timed on its own in the same run) and
// its ratio to memcpy, that SHA-1's rate beside `openssl speed` of the same run, the input's size,
// the heap a loaded torrent keeps, and the peak resident growth while loading.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/OpensslSpeed.h"
#include "engine/metainfo/Torrent.h"
#include "platform/crypto/Hash.h"

namespace {

constexpr int kPieces = 100000;
constexpr int kFiles = 10000;
constexpr int64_t kPieceLength = 16384;

std::string Str(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

const std::vector<uint8_t>& Metainfo() {
    static const std::vector<uint8_t> bytes = [] {
        const int64_t total = int64_t{kPieces} * kPieceLength;
        std::string files = "l";
        int64_t used = 0;
        for (int i = 0; i < kFiles; ++i) {
            int64_t length = i + 1 < kFiles ? total / kFiles + (i % 7) * 1000 - 3000 : total - used;
            used += length;
            files += "d6:lengthi" + std::to_string(length) + "e4:pathl" + Str("disc" + std::to_string(i / 1000)) +
                     Str("chapter" + std::to_string(i / 100)) + Str("track-" + std::to_string(i) + ".flac") + "ee";
        }
        files += "e";
        std::string pieces(size_t{kPieces} * 20, '\0');
        for (size_t i = 0; i < pieces.size(); ++i) {
            pieces[i] = static_cast<char>((i * 2654435761u) >> 13);
        }
        std::string text = "d8:announce" + Str("http://127.0.0.1:1/announce") + "7:comment" + Str("bench") +
                           "4:infod5:files" + files + "4:name" + Str("collection") + "12:piece lengthi" +
                           std::to_string(kPieceLength) + "e6:pieces" + Str(pieces) + "ee";
        return std::vector<uint8_t>(text.begin(), text.end());
    }();
    return bytes;
}

size_t HeapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Kilobytes of a "VmXxx:" line of /proc/self/status.
int64_t StatusKb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stoll(line.substr(key.size()));
        }
    }
    return -1;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear);
}

double MemcpyRate(const std::vector<uint8_t>& input) {
    std::vector<uint8_t> target(input.size());
    const int rounds = 50;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(target.data(), input.data(), input.size());
        benchmark::ClobberMemory();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(target.data());
    return static_cast<double>(input.size()) * rounds / seconds;
}

void BM_TorrentLoad(benchmark::State& state) {
    const std::vector<uint8_t>& input = Metainfo();
    double loadSeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto torrent = Zelvano::Common::Torrent::Load(input);
        loadSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(torrent.get());
        if (torrent->Files().size() != kFiles || torrent->Pieces().Count() != kPieces) {
            state.SkipWithError("wrong layout");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));

    // Memory, measured once outside the timed loop.
    size_t heapBefore = HeapInUse();
    malloc_trim(0);  // freed memory goes back, so that the peak shows what the load itself needs
    bool peak = ResetPeak();
    int64_t rssBefore = StatusKb("VmRSS:");
    auto torrent = Zelvano::Common::Torrent::Load(input);
    int64_t hwm = StatusKb("VmHWM:");
    size_t heapAfter = HeapInUse();
    benchmark::DoNotOptimize(torrent.get());

    // The info hash on its own: the SHA-1 of the info bytes, as the load computes it.
    const int sha1Rounds = 50;
    auto sha1Start = std::chrono::steady_clock::now();
    for (int i = 0; i < sha1Rounds; ++i) {
        auto digest = Rivulo::Platform::Sha1::Compute(torrent->Metadata());
        benchmark::DoNotOptimize(digest);
    }
    const double sha1Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sha1Start).count() / sha1Rounds;
    const double opensslRate = RivuloBench::OpensslSha1Best();

    double memcpy = MemcpyRate(input);
    double load = static_cast<double>(input.size()) * static_cast<double>(state.iterations()) / loadSeconds;
    const double perLoad = loadSeconds / static_cast<double>(state.iterations());
    const double withoutSha1 = static_cast<double>(input.size()) / std::max(perLoad - sha1Seconds, 1e-9);
    const double sha1Rate = static_cast<double>(torrent->Metadata().size()) / sha1Seconds;
    state.counters["load_without_sha1_MBps"] = withoutSha1 / 1e6;
    state.counters["without_sha1_vs_memcpy"] = withoutSha1 / memcpy;
    state.counters["sha1_MBps"] = sha1Rate / 1e6;
    if (opensslRate > 0) {
        state.counters["openssl_sha1_MBps"] = opensslRate / 1e6;
        state.counters["sha1_vs_openssl"] = sha1Rate / opensslRate;
    }
    state.counters["input_MB"] = static_cast<double>(input.size()) / 1e6;
    state.counters["load_MBps"] = load / 1e6;
    // SHA-1 is the one step a load cannot skip: the aim is load_vs_sha1 >= 0.3.
    state.counters["load_vs_sha1"] = load / sha1Rate;
    state.counters["memcpy_MBps"] = memcpy / 1e6;
    state.counters["load_vs_memcpy"] = load / memcpy;
    state.counters["kept_heap_MB"] = static_cast<double>(heapAfter - heapBefore) / 1e6;
    if (peak && rssBefore >= 0 && hwm >= 0) {
        state.counters["peak_rss_growth_MB"] = static_cast<double>(hwm - rssBefore) / 1e3;
    }
}
BENCHMARK(BM_TorrentLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
