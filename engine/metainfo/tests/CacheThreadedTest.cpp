#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "engine/metainfo/Cache.h"

namespace Zelvano::Common {
namespace {

struct Item : ICacheable {
    void Initialise() override { uses = 0; }
    int uses = 0;
};

// Threads take and give back objects through two wrappers of one pool: nothing is lost or handed
// out twice at once.
TEST(SynchronizedCacheThreaded, NoObjectIsLostOrSharedAcrossThreads) {
    Cache<Item> pool(false);
    constexpr int kObjects = 16;
    std::set<Item*> originals;
    for (int i = 0; i < kObjects; ++i) {
        auto item = std::make_unique<Item>();
        originals.insert(item.get());
        pool.Enqueue(std::move(item));
    }
    SynchronizedCache<Item> a(&pool), b(&pool);
    std::atomic<int> misses{0};
    std::atomic<bool> reused{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            auto& cache = t % 2 == 0 ? a : b;
            for (int i = 0; i < 5000; ++i) {
                auto item = cache.Dequeue();
                if (!item) {
                    ++misses;
                    continue;
                }
                if (++item->uses != 1) {
                    reused = true;  // someone else holds it too, or it was not reset
                }
                cache.Enqueue(std::move(item));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(reused);
    EXPECT_EQ(misses, 0);  // 16 objects, at most 8 out at once
    EXPECT_EQ(pool.Count(), static_cast<size_t>(kObjects));
    std::set<Item*> after;
    while (auto item = pool.Dequeue()) {
        after.insert(item.release());
    }
    EXPECT_EQ(after, originals);
    for (Item* item : after) {
        delete item;
    }
}

}  // namespace
}  // namespace Zelvano::Common
