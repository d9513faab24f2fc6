// The engine runtime's hot paths: tasks through one loop (from one and from eight threads), the
// QueueWait round trip (p50/p99 in microseconds), buffer get/free, and a limiter group asked by
// eight threads at once.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "engine/core/BufferManager.h"
#include "engine/core/MainLoop.h"
#include "engine/core/RateLimiter.h"
#include "engine/core/RateLimiterGroup.h"

namespace {

using Zelvano::Client::BufferManager;
using Zelvano::Client::MainLoop;

MainLoop& Loop() {
    static MainLoop* loop = new MainLoop();  // lives for the process, like the engine's loops
    return *loop;
}

// Queue() throughput: each benchmark thread queues tasks; the time includes running them all.
void BM_LoopQueue(benchmark::State& state) {
    auto& loop = Loop();
    std::atomic<int64_t> ran{0};
    int64_t queued = 0;
    for (auto _ : state) {
        loop.Queue([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
        ++queued;
    }
    // Wait for this thread's tasks before its counters go out of scope.
    while (ran.load(std::memory_order_relaxed) < queued) {
    }
    state.SetItemsProcessed(queued);
}
BENCHMARK(BM_LoopQueue)->Threads(1)->UseRealTime();
BENCHMARK(BM_LoopQueue)->Threads(8)->UseRealTime();

// A blocking call from another thread to the loop and back.
void BM_QueueWaitRoundTrip(benchmark::State& state) {
    auto& loop = Loop();
    std::vector<double> micros;
    micros.reserve(1 << 20);
    int sink = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sink += loop.QueueWait([] { return 1; });
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    benchmark::DoNotOptimize(sink);
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueWaitRoundTrip)->UseRealTime();

void BM_BufferGetFree(benchmark::State& state) {
    auto& pool = BufferManager::Shared();
    const auto size = state.range(0);
    for (auto _ : state) {
        auto buffer = pool.GetBuffer(size);
        benchmark::DoNotOptimize(buffer.Data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BufferGetFree)->Arg(100)->Arg(16384)->Threads(1);
BENCHMARK(BM_BufferGetFree)->Arg(16384)->Threads(8)->UseRealTime();

// A torrent's group ([torrent limiter, engine group [engine limiter]]) asked by eight completion
// threads at once; the budgets are large enough that nothing is refused.
void BM_ContendedLimiterGroup(benchmark::State& state) {
    static std::shared_ptr<Zelvano::Client::RateLimiterGroup> group;
    if (state.thread_index() == 0) {
        auto make = [] {
            auto limiter = std::make_shared<Zelvano::Client::RateLimiter>();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            limiter->UpdateChunks(std::numeric_limits<int64_t>::max() / 4, 0);
            return limiter;
        };
        auto engine = std::make_shared<Zelvano::Client::RateLimiterGroup>();
        engine->Add(make());
        group = std::make_shared<Zelvano::Client::RateLimiterGroup>();
        group->Add(make());
        group->Add(engine);
    }
    int64_t refused = 0;
    for (auto _ : state) {
        refused += group->TryProcess(16384) ? 0 : 1;
    }
    state.counters["refused"] = benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kAvgThreads);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ContendedLimiterGroup)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
