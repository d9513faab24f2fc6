// A ban list of 200 000 lines, as the published lists write them ("name:first-last"), ranges apart
// from each other. Parse: the whole text through BanListParser into a BanList (MB/s of text).
// Lookups: IsBanned of an endpoint against std::upper_bound over a plain sorted array of the same
// ranges, both on the same random addresses in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/EndPoint.h"
#include "engine/client/peers/BanList.h"
#include "engine/client/peers/BanListParser.h"

namespace {

using namespace Zelvano::Client;

constexpr int kLines = 200'000;

std::string Dotted(uint32_t v) {
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
           std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

const std::string& ListText() {
    static const std::string text = [] {
        std::string out;
        std::mt19937 random(7);
        // 200 000 ranges of up to 1 000 addresses, spread over the whole space.
        const uint32_t stride = 0xFFFFFFFFu / kLines;
        for (int i = 0; i < kLines; ++i) {
            const uint32_t first = static_cast<uint32_t>(i) * stride + random() % 1000;
            const uint32_t last = first + random() % 1000;
            out += "Some Organisation " + std::to_string(i) + ":" + Dotted(first) + "-" + Dotted(last) + "\n";
        }
        return out;
    }();
    return text;
}

void BM_BanListParse(benchmark::State& state) {
    const auto& text = ListText();
    for (auto _ : state) {
        std::istringstream in(text);
        BanList list;
        list.AddRange(BanListParser::Parse(in).ToVector());
        benchmark::DoNotOptimize(list.Snapshot()->Count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BanListParse)->Unit(benchmark::kMillisecond);

struct Lookups {
    BanList list;
    std::vector<AddressRange> sorted;
    std::vector<EndPoint> endpoints;
    std::vector<int32_t> values;

    Lookups() {
        std::istringstream in(ListText());
        sorted = BanListParser::Parse(in).ToVector();
        list.AddRange(sorted);
        sorted = list.Snapshot()->Ranges();
        std::mt19937 random(11);
        for (int i = 0; i < 4096; ++i) {
            const uint32_t v = random();
            endpoints.emplace_back(Dotted(v), 6881);
            (void)endpoints.back().GetAddressBytes();  // parsed once, as a peer's endpoint is
            values.push_back(static_cast<int32_t>(v));
        }
    }
};

Lookups& Shared() {
    static Lookups lookups;
    return lookups;
}

void BM_BanListIsBanned(benchmark::State& state) {
    auto& l = Shared();
    size_t i = 0;
    int64_t banned = 0;
    for (auto _ : state) {
        banned += l.list.IsBanned(l.endpoints[i++ & 4095]);
    }
    benchmark::DoNotOptimize(banned);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BanListIsBanned);

// The yardstick: the last range starting at or before the value, found by std::upper_bound.
void BM_BanListUpperBoundYardstick(benchmark::State& state) {
    auto& l = Shared();
    size_t i = 0;
    int64_t banned = 0;
    for (auto _ : state) {
        const int32_t v = l.values[i++ & 4095];
        auto it = std::upper_bound(l.sorted.begin(), l.sorted.end(), v,
                                   [](int32_t x, const AddressRange& r) { return x < r.Start; });
        banned += it != l.sorted.begin() && (it - 1)->End >= v;
    }
    benchmark::DoNotOptimize(banned);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BanListUpperBoundYardstick);

}  // namespace
