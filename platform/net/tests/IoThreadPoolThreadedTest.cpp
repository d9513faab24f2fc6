/*
 * Checks that posted work runs on the pool's own threads, that an exception in one piece of work
 * does not stop the next, and that nothing posted after Stop is run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/net/IoThreadPool.h"

using namespace std::chrono_literals;
using Rivulo::Platform::Net::IoThreadPool;

TEST(IoThreadPool, RunsPostedWorkOnItsThreads) {
    IoThreadPool pool(3);
    EXPECT_EQ(pool.ThreadCount(), 3u);
    EXPECT_FALSE(pool.IsIoThread());
    std::mutex m;
    std::condition_variable cv;
    int done = 0;
    bool allOnPool = true;
    for (int i = 0; i < 100; ++i) {
        pool.Post([&] {
            // Three threads run the work, so the mutex guards both the count and the flag.
            std::lock_guard g(m);
            allOnPool = allOnPool && pool.IsIoThread();
            ++done;
            cv.notify_all();
        });
    }
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return done == 100; }));
    EXPECT_TRUE(allOnPool);
}

TEST(IoThreadPool, SurvivesThrowingWorkAndStopsCleanly) {
    IoThreadPool pool(1);
    std::atomic<bool> ran{false};
    pool.Post([] { throw std::runtime_error("completion failed"); });
    // With a single thread, this runs only if that thread outlived the exception before it.
    pool.Post([&] { ran = true; });
    for (int i = 0; i < 5000 && !ran; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(ran.load());
    pool.Stop();
    pool.Post([] { FAIL() << "ran after stop"; });
}
