// Piece frames of 16 KiB through the wire codec: decoding (the block copied into a pooled buffer,
// which goes back to the pool when the message is dropped) and encoding into a send buffer, beside
// a plain memcpy of the same 16 KiB measured in the same run. "vs_memcpy" is the codec's rate over
// memcpy's: a piece frame should cost little more than its one copy. Decoding also pays the pool's
// clearing of the buffer it gets back and its rotation through several buffers; the two extra
// yardsticks measure a copy plus that clearing, and the same over rotating buffers.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/BufferManager.h"
#include "engine/peer/messages/PeerMessage.h"
#include "engine/peer/messages/StandardMessages.h"

namespace {

using Zelvano::Client::BufferManager;
using Zelvano::Client::Messages::PeerMessage;
using Zelvano::Client::Messages::Standard::PieceMessage;

constexpr size_t kBlock = 16384;

// Bytes per second of memcpy over 16 KiB (best of three runs of 0.2 s). Measured again right after
// each benchmark, since this machine's speed wanders with its load.
double MemcpyRate() {
    std::vector<uint8_t> src(kBlock, 0x5A);
    std::vector<uint8_t> dst(kBlock);
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        size_t copies = 0;
        const auto start = std::chrono::steady_clock::now();
        std::chrono::duration<double> elapsed{};
        do {
            for (int i = 0; i < 1000; ++i) {
                std::memcpy(dst.data(), src.data(), kBlock);
                benchmark::ClobberMemory();
            }
            copies += 1000;
            elapsed = std::chrono::steady_clock::now() - start;
        } while (elapsed.count() < 0.2);
        best = std::max(best, static_cast<double>(copies) * kBlock / elapsed.count());
    }
    return best;
}

void Report(benchmark::State& state, std::chrono::steady_clock::time_point start) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rate = static_cast<double>(state.iterations()) * kBlock / seconds;
    const double memcpy = MemcpyRate();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlock));
    state.counters["GBps"] = rate / 1e9;
    state.counters["memcpy_GBps"] = memcpy / 1e9;
    state.counters["vs_memcpy"] = rate / memcpy;
}

std::vector<uint8_t> PieceFrame() {
    PieceMessage message(12, 3 * 16384, static_cast<int32_t>(kBlock));
    BufferManager::Shared().GetBuffer(message.Data(), static_cast<int64_t>(kBlock));
    std::fill(message.Data().begin(), message.Data().end(), uint8_t{0xA5});
    return message.Encode();
}

void BM_Memcpy16K(benchmark::State& state) {
    std::vector<uint8_t> src(kBlock, 0x5A);
    std::vector<uint8_t> dst(kBlock);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBlock);
        benchmark::ClobberMemory();
    }
    Report(state, start);
}
BENCHMARK(BM_Memcpy16K)->MinTime(1.0);

void BM_MemcpyAndClear16K(benchmark::State& state) {
    std::vector<uint8_t> src(kBlock, 0x5A);
    std::vector<uint8_t> dst(kBlock);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBlock);
        benchmark::ClobberMemory();
        std::memset(dst.data(), 0, kBlock);
        benchmark::ClobberMemory();
    }
    Report(state, start);
}
BENCHMARK(BM_MemcpyAndClear16K)->MinTime(1.0);

// The memory traffic a decode cannot avoid: the pool hands its large buffers out first in, first
// out, so consecutive blocks land in different buffers (five here), each cleared on its return.
void BM_PoolLikeCopy16K(benchmark::State& state) {
    std::vector<uint8_t> src(kBlock, 0x5A);
    std::vector<std::vector<uint8_t>> buffers(5, std::vector<uint8_t>(kBlock));
    size_t next = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::vector<uint8_t>& dst = buffers[next];
        next = (next + 1) % buffers.size();
        std::memcpy(dst.data(), src.data(), kBlock);
        benchmark::ClobberMemory();
        std::memset(dst.data(), 0, kBlock);
        benchmark::ClobberMemory();
    }
    Report(state, start);
}
BENCHMARK(BM_PoolLikeCopy16K)->MinTime(1.0);

// A received frame to a message holding its block, then the message dropped (its buffer returned).
void BM_PieceDecode16K(benchmark::State& state) {
    const std::vector<uint8_t> frame = PieceFrame();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::shared_ptr<PeerMessage> message = PeerMessage::DecodeMessage(frame, 0, frame.size(), nullptr);
        benchmark::DoNotOptimize(message.get());
    }
    Report(state, start);
}
BENCHMARK(BM_PieceDecode16K)->MinTime(1.0);

// The same frame with an empty block: what a decode costs besides moving the block's bytes.
void BM_PieceDecodeHeaderOnly(benchmark::State& state) {
    const std::vector<uint8_t> frame = PieceMessage(12, 3 * 16384, 0).Encode();
    for (auto _ : state) {
        std::shared_ptr<PeerMessage> message = PeerMessage::DecodeMessage(frame, 0, frame.size(), nullptr);
        benchmark::DoNotOptimize(message.get());
    }
}
BENCHMARK(BM_PieceDecodeHeaderOnly)->MinTime(1.0);

// A piece message (its block already read) into a send buffer of exactly its size.
void BM_PieceEncode16K(benchmark::State& state) {
    PieceMessage message(12, 3 * 16384, static_cast<int32_t>(kBlock));
    BufferManager::Shared().GetBuffer(message.Data(), static_cast<int64_t>(kBlock));
    std::fill(message.Data().begin(), message.Data().end(), uint8_t{0xA5});
    std::vector<uint8_t> buffer(static_cast<size_t>(message.ByteLength()));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(message.Encode(buffer, 0));
        benchmark::ClobberMemory();
    }
    Report(state, start);
}
BENCHMARK(BM_PieceEncode16K)->MinTime(1.0);

}  // namespace
