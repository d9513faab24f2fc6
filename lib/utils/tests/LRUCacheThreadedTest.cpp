/*
 * Six threads add, look up and remove 200 keys in one shared cache of 64 entries, and the first
 * thread also clears it now and then. Each add stores key * 3, so a hit can be checked without
 * knowing who stored it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lib/utils/LRUCache.h"

using Orvel::Utils::LRUCache;

// Readers, writers and removers at once; a value read is always the one stored for its key.
TEST(LRUCacheThreadedTest, ConcurrentUseKeepsEntriesConsistent) {
    LRUCache<int, int> cache(64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&cache, t] {
            int value = 0;
            for (int i = 0; i < 20000; ++i) {
                // As 200 is a multiple of 4, i % 4 fixes key % 4: thread 0 adds remainder 0 but
                // looks up 3 and 2, so its hits come from other threads.
                int key = (i * 7 + t) % 200;
                switch (i % 4) {
                    case 0: cache.Add(key, key * 3); break;
                    case 1:
                    case 2:
                        if (cache.TryToGet(key, value)) {
                            ASSERT_EQ(value, key * 3);
                        }
                        break;
                    default: cache.Remove(key); break;
                }
                if (t == 0 && i % 5000 == 0) {
                    cache.Clear();
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    int present = 0;
    int value = 0;
    for (int key = 0; key < 200; ++key) {
        if (cache.TryToGet(key, value)) {
            EXPECT_EQ(value, key * 3);
            ++present;
        }
    }
    EXPECT_LE(present, 64);
}
