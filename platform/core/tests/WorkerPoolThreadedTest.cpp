/*
 * Exercises WorkerPool with real threads: growth under blocked work, survival of throwing items,
 * shutdown, and waiting for idleness. Items report back through counters and flags in the test's
 * own stack frame, captured by reference, so each test has to see its items end before those
 * locals go. Apart from the growth test, which uses the shared pool, each test builds a small pool
 * whose thread limits make the expected order or count predictable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Log.h"
#include "platform/core/WorkerPool.h"

using namespace std::chrono_literals;
using Rivulo::Platform::Logger;
using Rivulo::Platform::WorkerPool;

namespace {
// hardware_concurrency may return 0 when the count is unknown; the floor of 1 keeps the item count
// above zero.
size_t Cores() { return std::max(1u, std::thread::hardware_concurrency()); }
}  // namespace

// Items that block until all of them have started only finish if the pool grows to fit them.
TEST(WorkerPool, GrowsWhileEveryThreadIsBlocked) {
    auto& pool = WorkerPool::Shared();
    const size_t n = 4 * Cores();
    // Every item holds a thread until all n have started, so a smaller limit could never finish.
    // With 8 cores, n is 32 and 32 threads must be blocked at once.
    ASSERT_GE(pool.MaxThreads(), n);
    std::mutex m;
    std::condition_variable cv;
    size_t started = 0;
    size_t finished = 0;
    for (size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(pool.Post([&] {
            std::unique_lock lock(m);
            ++started;
            cv.notify_all();
            cv.wait(lock, [&] { return started == n; });
            ++finished;
            cv.notify_all();
        }));
    }
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return finished == n; }))
        << "started " << started << " of " << n;
}

// With a single thread the items run one after another, so the last one sets ran only if that
// thread survived both exceptions, and the log lines arrive in posting order.
TEST(WorkerPool, ThrowingItemIsLoggedAndPoolGoesOn) {
    std::vector<std::string> lines;
    std::mutex linesMutex;
    setenv("RIVULO_DEBUG", "1", 1);
    Logger::ReloadFromEnvironment();
    Logger::SetSink([&](std::string_view line) {
        std::lock_guard g(linesMutex);
        lines.emplace_back(line);
    });
    {
        WorkerPool pool(1, 1);
        std::atomic<bool> ran{false};
        pool.Post([] { throw std::runtime_error("boom"); });
        // Not derived from std::exception, so there is no message to log and the text "unknown
        // exception" is expected.
        pool.Post([] { throw 42; });
        pool.Post([&] { ran = true; });
        for (int i = 0; i < 3000 && !ran; ++i) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(ran.load());
    }
    // The sink captures lines and linesMutex by reference, so it is removed before they go out of
    // scope, and only after the pool's block has ended.
    Logger::SetSink(nullptr);
    unsetenv("RIVULO_DEBUG");
    Logger::ReloadFromEnvironment();
    std::lock_guard g(linesMutex);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("boom"), std::string::npos);
    EXPECT_NE(lines[1].find("unknown exception"), std::string::npos);
}

TEST(WorkerPool, PostAfterShutdownIsDroppedNotRun) {
    WorkerPool pool(2, 4);
    std::atomic<int> ran{0};
    ASSERT_TRUE(pool.Post([&] { ++ran; }));
    pool.Shutdown();
    // Adds 100 where the accepted item adds 1, so a total below 100 proves the refused item never
    // ran, whether or not the first one did.
    EXPECT_FALSE(pool.Post([&] { ran += 100; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_LT(ran.load(), 100);
    EXPECT_EQ(pool.ThreadCount(), 0u);
}

TEST(WorkerPool, ShutdownWaitsForRunningWork) {
    WorkerPool pool(1, 1);
    std::atomic<bool> finished{false};
    std::atomic<bool> started{false};
    pool.Post([&] {
        started = true;
        std::this_thread::sleep_for(50ms);
        finished = true;
    });
    // Shutdown must meet an item that is already running, not one still queued; the 5s limit then
    // leaves ample room for its 50ms sleep.
    while (!started) {
        std::this_thread::yield();
    }
    pool.Shutdown(5s);
    EXPECT_TRUE(finished.load());
}

// Idle means nothing queued and nothing running, including what running work posts; a pool held
// busy times the wait out.
TEST(WorkerPool, WaitIdleReturnsOnceWorkAndTheWorkItPostsHaveEnded) {
    WorkerPool pool(1, 4);
    EXPECT_TRUE(pool.WaitIdle(0ms));

    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> ran{0};
    ASSERT_TRUE(pool.Post([&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
        ++ran;
        // Posted by the work itself: a chain of three.
        pool.Post([&] { pool.Post([&] { ++ran; }); ++ran; });
    }));
    // The item is still blocked on open, so the pool is busy and the wait must time out.
    EXPECT_FALSE(pool.WaitIdle(20ms));
    {
        std::lock_guard lock(m);
        open = true;
    }
    cv.notify_all();
    EXPECT_TRUE(pool.WaitIdle(10s));
    // The first item, the one it posts and the one that posts in turn add 1 each. Reading 3
    // straight after WaitIdle shows it did not return in a gap between links.
    EXPECT_EQ(ran.load(), 3);
}
