/*
 * Drives a cache of fixed capacity through adds, lookups, removals and clears, and infers the
 * eviction order from which keys are still found. A lookup counts as a use, so the checks
 * themselves reorder the entries, which matters when one is added or moved. Capacities below one
 * must be refused with an exception that names the parameter.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/utils/Exceptions.h"
#include "lib/utils/LRUCache.h"

using Orvel::Utils::LRUCache;

namespace {

// Starts value at -1 so that both outcomes must write it: a hit stores the cached value, a miss
// resets it to 0. On a miss expected is ignored.
bool Has(LRUCache<std::string, int>& cache, const std::string& key, int expected) {
    int value = -1;
    bool found = cache.TryToGet(key, value);
    EXPECT_EQ(value, found ? expected : 0) << key;
    return found;
}

}  // namespace

TEST(LRUCacheTest, GetRefreshesSoTheOtherIsEvicted) {
    LRUCache<std::string, int> cache(2);
    cache.Add("A", 1);
    cache.Add("B", 2);
    EXPECT_TRUE(Has(cache, "A", 1));
    cache.Add("C", 3);
    EXPECT_FALSE(Has(cache, "B", 0));
    EXPECT_TRUE(Has(cache, "A", 1));
    EXPECT_TRUE(Has(cache, "C", 3));
}

TEST(LRUCacheTest, AddingAPresentKeyKeepsItsValueAndRefreshesIt) {
    LRUCache<std::string, int> cache(2);
    cache.Add("A", 1);
    cache.Add("B", 2);
    cache.Add("A", 100);  // A is now the most recent; B goes next
    cache.Add("C", 3);
    EXPECT_TRUE(Has(cache, "A", 1));
    EXPECT_FALSE(Has(cache, "B", 0));
}

TEST(LRUCacheTest, CapacityOneAndRemoveAndClear) {
    LRUCache<std::string, int> one(1);
    one.Add("A", 1);
    one.Add("B", 2);
    EXPECT_FALSE(Has(one, "A", 0));
    EXPECT_TRUE(Has(one, "B", 2));

    LRUCache<std::string, int> cache(3);
    cache.Add("A", 1);
    cache.Add("B", 2);
    cache.Remove("never added");
    cache.Remove("A");
    EXPECT_FALSE(Has(cache, "A", 0));
    cache.Add("C", 3);
    cache.Add("D", 4);  // room again after the removal: nothing evicted
    EXPECT_TRUE(Has(cache, "B", 2));
    EXPECT_TRUE(Has(cache, "C", 3));
    EXPECT_TRUE(Has(cache, "D", 4));
    cache.Clear();
    EXPECT_FALSE(Has(cache, "B", 0));
    cache.Add("E", 5);
    EXPECT_TRUE(Has(cache, "E", 5));
}

TEST(LRUCacheTest, CapacityBelowOneIsRefused) {
    for (int capacity : {0, -1, -1000}) {
        try {
            LRUCache<int, int> cache(capacity);
            FAIL() << capacity;
        } catch (const Orvel::Utils::ArgumentOutOfRangeException& error) {
            EXPECT_EQ(error.ParamName(), "capacity");
        }
    }
}

TEST(LRUCacheTest, EvictionFollowsRecencyOverManyEntries) {
    LRUCache<int, int> cache(100);
    for (int i = 0; i < 100; ++i) {
        cache.Add(i, i * 10);
    }
    int value = 0;
    for (int i = 0; i < 100; i += 2) {
        ASSERT_TRUE(cache.TryToGet(i, value));  // the even keys become the recent half
    }
    for (int i = 100; i < 150; ++i) {
        cache.Add(i, i * 10);
    }
    // The 50 keys from 100 to 149 pushed out the 50 least recent ones, which are the odd keys.
    // Nothing is added from here on, so the refreshes made by these lookups evict nothing.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(cache.TryToGet(i, value), i % 2 == 0) << i;
    }
}
