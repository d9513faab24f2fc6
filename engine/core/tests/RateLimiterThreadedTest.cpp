/*
 * Uses the limiter and the group from several threads at once, to show that no byte of a budget is
 * given out twice and that membership can change while others ask. The clock stands still while
 * the threads run, so elapsed time adds nothing to a budget.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/core/RateLimiter.h"
#include "engine/core/RateLimiterGroup.h"

using namespace std::chrono_literals;
using Rivulo::Platform::ManualClock;
using Zelvano::Client::RateLimiter;
using Zelvano::Client::RateLimiterGroup;

// Eight threads racing for one budget never take more than it held, and take all of it.
TEST(RateLimiter, ConcurrentTakersNeverOverspend) {
    ManualClock clock;
    RateLimiter limiter(clock);
    clock.Advance(1s);
    limiter.UpdateChunks(1'000'000, 0);
    const int64_t budget = limiter.Chunks();
    ASSERT_EQ(budget, 1'260'000);
    std::atomic<int64_t> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // The budget is a multiple of 100, so 12,600 successful takes bring it to exactly 0
            // with no rest.
            while (limiter.TryProcess(100)) {
                taken += 100;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(taken.load(), budget);
    EXPECT_EQ(limiter.Chunks(), 0);
}

// Registration changes the groups while completion threads ask them.
TEST(RateLimiterGroup, MembershipChangesWhileOthersAsk) {
    ManualClock clock;
    RateLimiterGroup group;
    std::atomic<bool> stop{false};
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t) {
        askers.emplace_back([&] {
            while (!stop) {
                // The answers depend on timing and are dropped; only the calls themselves matter.
                group.TryProcess(10);
                group.Unlimited();
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // The local pointer ends with each round, so askers also overlap with a limiter's release.
        auto limiter = std::make_shared<RateLimiter>(clock);
        limiter->UpdateChunks(1000, 0);
        group.Add(limiter);
        group.UpdateChunks(1000, 0);
        group.Remove(limiter);
    }
    stop = true;
    for (auto& t : askers) {
        t.join();
    }
    EXPECT_EQ(group.Count(), 0u);
}
