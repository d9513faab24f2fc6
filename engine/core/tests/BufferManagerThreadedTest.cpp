/*
 * Puts one pool under contention from eight threads that borrow, mark and return arrays at the
 * same time. A byte that is not as expected sets a shared flag, which is read after all threads
 * have joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/core/BufferManager.h"

using Zelvano::Client::Buffer;
using Zelvano::Client::BufferManager;
using Zelvano::Client::BufferType;

// Borrowers on eight threads never share an array: each writes its own mark and finds it intact.
TEST(BufferManager, ConcurrentBorrowersNeverShareAnArray) {
    BufferManager pool;
    std::atomic<bool> shared{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const auto mark = static_cast<uint8_t>(t + 1);
            for (int i = 0; i < 2000; ++i) {
                // The sizes take turns between the large, small, medium and massive classes, so
                // the threads compete in all four.
                const int64_t size = (i % 4 == 0) ? 16384 : (i % 4 == 1) ? 100 : (i % 4 == 2) ? 1500 : 40000;
                Buffer b = pool.GetBuffer(size);
                for (auto& byte : b) {
                    // Arrays arrive zeroed, so any other value means a missed clearing or a second
                    // holder.
                    if (byte != 0) {
                        shared = true;
                    }
                    byte = mark;
                }
                for (auto byte : b) {
                    if (byte != mark) {
                        shared = true;
                    }
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_FALSE(shared.load());
    EXPECT_GE(pool.Count(BufferType::LargeMessageBuffer), 4u);
}
