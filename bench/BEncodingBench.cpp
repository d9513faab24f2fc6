// Bencode decoding and encoding of a 10 MB document of mixed values, beside a memcpy of the same
// bytes as the yardstick; BitField whole-field and windowed operations and searches over 100 000
// bits.
//
// The decode benchmarks print their rate beside two memcpy rates of the same run: into fresh pages
// (a new mapping per copy, the yardstick: decoding too fills memory it has just been given) and
// into one warm buffer, with the ratios decode_vs_fresh and decode_vs_warm.

#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/metainfo/BEncoding.h"
#include "engine/metainfo/BitField.h"

namespace {

using namespace Zelvano::BEncoding;

std::shared_ptr<BEncodedString> Str(std::string text) { return std::make_shared<BEncodedString>(text); }
std::shared_ptr<BEncodedString> Bin(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(rng());
    }
    return std::make_shared<BEncodedString>(std::move(bytes));
}
std::shared_ptr<BEncodedNumber> Num(int64_t n) { return std::make_shared<BEncodedNumber>(n); }

// What the engine meets: a torrent's file list, tracker peer dictionaries, DHT nodes, numbers of
// every size, and some larger binary strings. About 10 MB, most of it in small values.
const std::vector<uint8_t>& Document() {
    static const std::vector<uint8_t> bytes = [] {
        std::mt19937 rng(42);
        constexpr size_t kTarget = 10 * 1000 * 1000;
        auto root = std::make_shared<BEncodedDictionary>();
        auto files = std::make_shared<BEncodedList>();
        auto peers = std::make_shared<BEncodedList>();
        auto nodes = std::make_shared<BEncodedList>();
        auto numbers = std::make_shared<BEncodedList>();
        auto blobs = std::make_shared<BEncodedList>();
        root->Add("files", files);
        root->Add("peers", peers);
        root->Add("nodes", nodes);
        root->Add("numbers", numbers);
        root->Add("blobs", blobs);
        size_t size = 0;
        for (int i = 0; size < kTarget; ++i) {
            switch (i % 10) {
                case 0: case 1: case 2: case 3: case 4: case 5: {
                    auto file = std::make_shared<BEncodedDictionary>();
                    file->Add("length", Num(static_cast<int64_t>(rng() % 4000000000u)));
                    auto path = std::make_shared<BEncodedList>();
                    path->Add(Str("Folder " + std::to_string(i % 37)));
                    path->Add(Str("file-" + std::to_string(i) + ".dat"));
                    file->Add("path", path);
                    file->Add("md5sum", Str(std::string(32, static_cast<char>('a' + i % 6))));
                    size += 80;
                    files->Add(file);
                    break;
                }
                case 6: case 7: {
                    auto peer = std::make_shared<BEncodedDictionary>();
                    peer->Add("ip", Str("127.0." + std::to_string(i % 256) + "." + std::to_string(i % 7)));
                    peer->Add("peer id", Bin(rng, 20));
                    peer->Add("port", Num(1024 + i % 60000));
                    size += 60;
                    peers->Add(peer);
                    break;
                }
                case 8:
                    nodes->Add(Bin(rng, 26));
                    numbers->Add(Num(static_cast<int64_t>(rng()) - (1LL << 31)));
                    numbers->Add(Num(static_cast<int64_t>(rng()) << 20));
                    size += 60;
                    break;
                default:
                    blobs->Add(Bin(rng, 64 + rng() % 512));
                    size += 300;
                    break;
            }
        }
        return root->Encode();
    }();
    return bytes;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Bytes per second of copying the document into a fresh mapping (or, warm, into one buffer).
double MemcpyRate(const std::vector<uint8_t>& doc, bool fresh) {
    const int rounds = 20;
    void* warm = fresh ? nullptr : std::malloc(doc.size());
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        void* target = warm;
        if (fresh) {
            target = mmap(nullptr, doc.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        }
        std::memcpy(target, doc.data(), doc.size());
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
        if (fresh) {
            munmap(target, doc.size());
        }
    }
    const double seconds = Seconds(start);
    std::free(warm);
    return static_cast<double>(doc.size()) * rounds / seconds;
}

void Yardsticks(benchmark::State& state, const std::vector<uint8_t>& doc, double decodeSeconds) {
    const double decode = static_cast<double>(doc.size()) * static_cast<double>(state.iterations()) / decodeSeconds;
    const double fresh = MemcpyRate(doc, true);
    const double warm = MemcpyRate(doc, false);
    state.counters["decode_MBps"] = decode / 1e6;
    state.counters["memcpy_fresh_MBps"] = fresh / 1e6;
    state.counters["memcpy_warm_MBps"] = warm / 1e6;
    state.counters["decode_vs_fresh"] = decode / fresh;
    state.counters["decode_vs_warm"] = decode / warm;
}

// Decoding alone: the values' teardown runs outside the timed part.
void BM_BEncodeDecode(benchmark::State& state) {
    const auto& doc = Document();
    for (auto _ : state) {
        auto value = BEncodedValue::Decode(doc);
        benchmark::DoNotOptimize(value.get());
        state.PauseTiming();
        value.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.counters["doc_MB"] = static_cast<double>(doc.size()) / 1e6;
}
BENCHMARK(BM_BEncodeDecode)->Unit(benchmark::kMillisecond);

// The whole cycle: decode, then drop every value.
void BM_BEncodeDecodeAndFree(benchmark::State& state) {
    const auto& doc = Document();
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        {
            auto value = BEncodedValue::Decode(doc);
            benchmark::DoNotOptimize(value.get());
        }
        seconds += Seconds(start);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    Yardsticks(state, doc, seconds);
}
BENCHMARK(BM_BEncodeDecodeAndFree)->Unit(benchmark::kMillisecond);

// The same with the input shared: strings point into it instead of holding copies.
void BM_BEncodeDecodeSharedAndFree(benchmark::State& state) {
    const auto& doc = Document();
    const std::shared_ptr<const void> input(std::shared_ptr<void>(), doc.data());  // the document outlives it
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        {
            auto result = BEncodedValue::DecodeDocument(doc, {.SharedInput = input});
            benchmark::DoNotOptimize(result.Value.get());
        }
        seconds += Seconds(start);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    Yardsticks(state, doc, seconds);
}
BENCHMARK(BM_BEncodeDecodeSharedAndFree)->Unit(benchmark::kMillisecond);

// From a stream, through the one-byte look-ahead reader.
void BM_BEncodeDecodeStream(benchmark::State& state) {
    const auto& doc = Document();
    std::string text(doc.begin(), doc.end());
    for (auto _ : state) {
        std::istringstream stream(text);
        auto value = BEncodedValue::Decode(stream);
        benchmark::DoNotOptimize(value.get());
        state.PauseTiming();
        value.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_BEncodeDecodeStream)->Unit(benchmark::kMillisecond);

void BM_BEncodeEncode(benchmark::State& state) {
    const auto& doc = Document();
    auto value = BEncodedValue::Decode(doc);
    for (auto _ : state) {
        auto bytes = value->Encode();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_BEncodeEncode)->Unit(benchmark::kMillisecond);

// The yardstick: copying the same bytes into a fresh buffer, as Encode() also fills one.
void BM_BEncodeMemcpyYardstick(benchmark::State& state) {
    const auto& doc = Document();
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[doc.size()]);
        std::memcpy(copy.get(), doc.data(), doc.size());
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_BEncodeMemcpyYardstick)->Unit(benchmark::kMillisecond);

using Zelvano::Common::BitField;
constexpr int kBits = 100000;

BitField RandomField(uint32_t seed) {
    std::mt19937 rng(seed);
    BitField field(kBits);
    for (int i = 0; i < kBits; ++i) {
        field.Set(i, rng() % 2 == 0);
    }
    return field;
}

void BM_BitFieldAnd(benchmark::State& state) {
    BitField a = RandomField(1), b = RandomField(2), scratch(kBits);
    for (auto _ : state) {
        scratch.From(a).And(b);
        benchmark::DoNotOptimize(scratch.TrueCount());
    }
}
BENCHMARK(BM_BitFieldAnd);

void BM_BitFieldNAnd(benchmark::State& state) {
    BitField a = RandomField(1), b = RandomField(2), scratch(kBits);
    for (auto _ : state) {
        scratch.From(a).NAnd(b);
        benchmark::DoNotOptimize(scratch.TrueCount());
    }
}
BENCHMARK(BM_BitFieldNAnd);

// The worst case: the only set bit is the last, so every word is looked at.
void BM_BitFieldFirstTrueLast(benchmark::State& state) {
    BitField field(kBits);
    field.Set(kBits - 1, true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(field.FirstTrue(0, kBits));
    }
}
BENCHMARK(BM_BitFieldFirstTrueLast);

// A picker's window of 32 pieces: the one-pass And over the words that hold it.
void BM_BitFieldSetAndWindow(benchmark::State& state) {
    BitField a = RandomField(1), b = RandomField(2), scratch(kBits);
    int start = 0;
    for (auto _ : state) {
        scratch.SetAnd(a, b, start, start + 31);
        benchmark::DoNotOptimize(scratch.TrueCount());
        start = (start + 7919) % (kBits - 32);
    }
}
BENCHMARK(BM_BitFieldSetAndWindow);

// The one-pass forms over the whole field.
void BM_BitFieldSetNAnd(benchmark::State& state) {
    BitField a = RandomField(1), b = RandomField(2), scratch(kBits);
    for (auto _ : state) {
        scratch.SetNAnd(a, b);
        benchmark::DoNotOptimize(scratch.TrueCount());
    }
}
BENCHMARK(BM_BitFieldSetNAnd);

// A picker's typical call: a window somewhere in a sparse field.
void BM_BitFieldFirstTrueWindow(benchmark::State& state) {
    std::mt19937 rng(3);
    BitField field(kBits);
    for (int i = 0; i < 50; ++i) {
        field.Set(static_cast<int>(rng() % kBits), true);
    }
    int start = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(field.FirstTrue(start, start + 2000));
        start = (start + 7919) % kBits;
    }
}
BENCHMARK(BM_BitFieldFirstTrueWindow);

}  // namespace

namespace {

// The rarest-first picker's turn from a field to a list: 200 bits spread over 100 000.
void BM_BitFieldForEachTrueSparse(benchmark::State& state) {
    std::mt19937 rng(4);
    BitField field(kBits);
    for (int i = 0; i < 200; ++i) {
        field.Set(static_cast<int>(rng() % kBits), true);
    }
    std::vector<int> out;
    out.reserve(256);
    for (auto _ : state) {
        out.clear();
        field.ForEachTrue([&](int i) { out.push_back(i); });
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_BitFieldForEachTrueSparse);

}  // namespace

