/*
 * Exercises the object pool on a single thread. The tests cover what an empty pool gives in each
 * of its two modes, that returned objects come back reset and in order, and that a synchronized
 * wrapper works on the same underlying pool. Record counts constructions and resets, which lets a
 * test tell a new object from a reused one.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/metainfo/Cache.h"

namespace Zelvano::Common {
namespace {

struct Record : ICacheable {
    static inline int created = 0;
    Record() { ++created; }
    void Initialise() override {
        value = 0;
        ++resets;
    }
    int value = 0;
    int resets = 0;
};

TEST(Cache, HandsOutNullOrNewObjectsWhenEmpty) {
    Cache<Record> plain(false);
    EXPECT_EQ(plain.Count(), 0u);
    EXPECT_EQ(plain.Dequeue(), nullptr);

    Cache<Record> creating(true);
    // The counter is static and shared by every test in the process, so only the difference from
    // this reading means anything.
    int before = Record::created;
    auto a = creating.Dequeue();
    auto b = creating.Dequeue();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(Record::created, before + 2);
}

TEST(Cache, ResetsWhatComesBackAndKeepsItsOrder) {
    Cache<Record> cache(false);
    auto first = std::make_unique<Record>();
    auto second = std::make_unique<Record>();
    first->value = 1;
    second->value = 2;
    // The moves below empty both unique_ptrs, so the raw addresses are kept to check identity
    // later.
    Record* firstPtr = first.get();
    Record* secondPtr = second.get();
    cache.Enqueue(std::move(first));
    cache.Enqueue(std::move(second));
    EXPECT_EQ(cache.Count(), 2u);

    auto out = cache.Dequeue();
    EXPECT_EQ(out.get(), firstPtr);  // first in, first out
    EXPECT_EQ(out->value, 0);
    EXPECT_EQ(out->resets, 1);
    EXPECT_EQ(cache.Dequeue().get(), secondPtr);
    EXPECT_EQ(cache.Dequeue(), nullptr);
    EXPECT_THROW(cache.Enqueue(nullptr), ArgumentNullException);
}

TEST(SynchronizedCache, PassesEveryOperationToThePool) {
    Cache<Record> cache(false);
    auto synced = cache.Synchronize();
    auto record = std::make_unique<Record>();
    record->value = 5;
    synced.Enqueue(std::move(record));
    EXPECT_EQ(cache.Count(), 1u);
    EXPECT_EQ(synced.Count(), 1u);
    auto out = synced.Dequeue();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->value, 0);
    EXPECT_EQ(synced.Dequeue(), nullptr);
    try {
        // Reached without a throw, the next line fails the test.
        SynchronizedCache<Record> bad(nullptr);
        ADD_FAILURE();
    } catch (const ArgumentNullException& e) {
        EXPECT_EQ(e.ParamName(), "cache");
    }
}

}  // namespace
}  // namespace Zelvano::Common
