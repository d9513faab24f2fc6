// Map builds requested from many threads at once: never two passes at a time, and no request
// is lost (a pass begins after the last request).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/ViewModels/rules/PieceMapRules.h"

using namespace Rivulo::ViewModels::Rules;

TEST(PieceMapBuildThreadedTest, RequestsFromManyThreadsRunOnePassAtATimeAndNoneIsLost) {
    CoalescedBuild build;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::atomic<uint64_t> requested{0};
    std::atomic<uint64_t> lastSeen{0};
    std::atomic<uint64_t> passes{0};
    constexpr int kThreads = 8;
    constexpr int kRequests = 5000;
    auto request = [&] {
        requested.fetch_add(1);
        if (!build.Request()) {
            return;
        }
        // This thread got the runner: it builds until no request came during a pass.
        do {
            build.BeginPass();
            const uint64_t seen = requested.load();
            const int now = running.fetch_add(1) + 1;
            int expected = maxRunning.load();
            while (now > expected && !maxRunning.compare_exchange_weak(expected, now)) {
            }
            passes.fetch_add(1);
            uint64_t last = lastSeen.load();
            while (seen > last && !lastSeen.compare_exchange_weak(last, seen)) {
            }
            running.fetch_sub(1);
        } while (build.EndPass());
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRequests; ++i) {
                request();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(maxRunning.load(), 1);
    EXPECT_FALSE(build.Running());
    EXPECT_EQ(lastSeen.load(), static_cast<uint64_t>(kThreads) * kRequests);
    EXPECT_GE(passes.load(), 1u);
    EXPECT_LE(passes.load(), static_cast<uint64_t>(kThreads) * kRequests);
}
