/*
 * Pins down how the buffer pool sorts, lends and takes back byte arrays. A request is sorted by
 * its capacity into one of three fixed classes, which start with a stock, or into the massive
 * class, which starts empty and gains arrays only when they are returned. Arrays go back through
 * FreeBuffer, by destruction of the Buffer or by move assignment over it. Count reports what lies
 * in the pool at that moment, not what is lent out, so the tests follow each array by the change
 * in Count. Each test builds its own pool and so begins from the same stock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/core/BufferManager.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/TorrentException.h"

using Zelvano::ArgumentException;
using Zelvano::TorrentException;
using Zelvano::Client::Buffer;
using Zelvano::Client::BufferManager;
using Zelvano::Client::BufferType;

// The upper limits are inclusive: 256, 2048 and 16416 still belong to their class, and one byte
// more moves to the next. Each limit is tried on both sides, since being off by one there would
// lend an array shorter than the request.
TEST(BufferManager, ClassesByCapacity) {
    struct Case {
        int64_t capacity;
        BufferType type;
    };
    for (Case c : {Case{0, BufferType::SmallMessageBuffer}, Case{1, BufferType::SmallMessageBuffer},
                   Case{256, BufferType::SmallMessageBuffer}, Case{257, BufferType::MediumMessageBuffer},
                   Case{2048, BufferType::MediumMessageBuffer}, Case{2049, BufferType::LargeMessageBuffer},
                   Case{16384, BufferType::LargeMessageBuffer}, Case{16416, BufferType::LargeMessageBuffer},
                   Case{16417, BufferType::MassiveBuffer}}) {
        EXPECT_EQ(BufferManager::GetBufferTypeByCapacity(c.capacity), c.type) << c.capacity;
    }
}

TEST(BufferManager, StartsWithFourOfEachFixedClass) {
    BufferManager pool;
    EXPECT_EQ(pool.Count(BufferType::SmallMessageBuffer), 4u);
    EXPECT_EQ(pool.Count(BufferType::MediumMessageBuffer), 4u);
    EXPECT_EQ(pool.Count(BufferType::LargeMessageBuffer), 4u);
    EXPECT_EQ(pool.Count(BufferType::MassiveBuffer), 0u);
    try {
        // The cast forces a value the pool must not know; Count has to throw for it instead of
        // reporting zero.
        pool.Count(static_cast<BufferType>(9));
        FAIL();
    } catch (const TorrentException& e) {
        EXPECT_STREQ(e.what(), "Unknown buffer type");
    }
}

TEST(BufferManager, BlockGoesOutAndComesBackAsLarge) {
    BufferManager pool;
    // 16384 is above the medium limit of 2048 and below 16416, so it draws on the large class,
    // whose stock goes from 4 to 3 and back to 4.
    Buffer block = pool.GetBuffer(16384);
    EXPECT_FALSE(block.IsEmpty());
    EXPECT_EQ(block.Size(), 16384u);  // what was asked for, not the 16416 of the array
    EXPECT_EQ(pool.Count(BufferType::LargeMessageBuffer), 3u);
    // FreeBuffer empties the caller's Buffer as well as taking the array back, so the former
    // holder keeps no view of an array that may be lent to someone else.
    pool.FreeBuffer(block);
    EXPECT_TRUE(block.IsEmpty());
    EXPECT_EQ(pool.Count(BufferType::LargeMessageBuffer), 4u);

    Buffer one = pool.GetBuffer(1);
    EXPECT_EQ(pool.Count(BufferType::SmallMessageBuffer), 3u);
    Buffer medium = pool.GetBuffer(257);
    EXPECT_EQ(pool.Count(BufferType::MediumMessageBuffer), 3u);
    EXPECT_EQ(one.Size(), 1u);
    EXPECT_EQ(medium.Size(), 257u);
}

TEST(BufferManager, ByTypeShowsTheWholeClass) {
    BufferManager pool;
    Buffer b;
    // A request by type names no length, so the Buffer shows the full capacity of the class.
    pool.GetBuffer(b, BufferType::MediumMessageBuffer);
    EXPECT_EQ(b.Size(), 2048u);
}

TEST(BufferManager, MassiveRequestsReuseTheFirstArrayThatFits) {
    BufferManager pool;
    {
        Buffer big = pool.GetBuffer(524288);
        EXPECT_EQ(big.Size(), 524288u);
        EXPECT_EQ(pool.Count(BufferType::MassiveBuffer), 0u);
    }  // destroyed: back to the pool
    EXPECT_EQ(pool.Count(BufferType::MassiveBuffer), 1u);
    // The pooled 524288-byte array is large enough for 100000 bytes, so it is lent again and the
    // count falls from 1 to 0.
    Buffer reused = pool.GetBuffer(100000);
    EXPECT_EQ(reused.Size(), 100000u);  // the 524288-byte array, showing 100000 bytes
    EXPECT_EQ(pool.Count(BufferType::MassiveBuffer), 0u);
    pool.FreeBuffer(reused);
    // 600000 bytes do not fit in the pooled array, so a new one is made; once it is freed, both
    // are in the pool.
    Buffer fresh = pool.GetBuffer(600000);
    EXPECT_EQ(fresh.Size(), 600000u);
    EXPECT_EQ(pool.Count(BufferType::MassiveBuffer), 1u);  // the smaller one stays
    pool.FreeBuffer(fresh);
    EXPECT_EQ(pool.Count(BufferType::MassiveBuffer), 2u);
}

TEST(BufferManager, MassiveArraysAreKeptWithinBoundsAndFoundBySize) {
    BufferManager pool;
    // Growing frames, as a peer's ever larger extension handshakes make them: each returned array is
    // larger than every pooled one, so none is reused, and only the bound keeps the pool small.
    for (size_t size = 20000; size < 20000 + 3000 * 16; size += 16) {
        Buffer frame = pool.GetBuffer(static_cast<int64_t>(size));
        ASSERT_EQ(frame.Size(), size);
    }
    EXPECT_EQ(pool.Count(BufferType::MassiveBuffer), BufferManager::MaxPooledMassiveBuffers);

    // Byte bound: arrays of 8 MiB, at most four of them fit in 32 MiB.
    BufferManager bytes;
    {
        // All six are held until the block ends. Returned one at a time, the first array would
        // serve every later request and the byte bound would never be reached. Together they bring
        // back 48 MiB, of which 32 MiB, four arrays, are kept.
        std::vector<Buffer> held;
        for (int i = 0; i < 6; ++i) {
            held.push_back(bytes.GetBuffer(int64_t{8} << 20));
        }
    }
    EXPECT_EQ(bytes.Count(BufferType::MassiveBuffer), BufferManager::MaxPooledMassiveBytes / (size_t{8} << 20));

    // The smallest array that fits is taken, whatever the order the arrays came back in (here the
    // 300000-byte one first): a 150000-byte request takes the 200000-byte array, so a 250000-byte one
    // can still reuse the 300000-byte array.
    BufferManager sized;
    {
        // Locals are destroyed in reverse order of declaration, so c goes back first, then b, then
        // a. Taking the first fit in that order would give the 300000-byte array to the
        // 150000-byte request.
        Buffer a = sized.GetBuffer(200000);
        Buffer b = sized.GetBuffer(100000);
        Buffer c = sized.GetBuffer(300000);
        // Marks the array that the last request below gets, so that the check for zeros has
        // something to catch.
        std::memset(b.Data(), 0x5A, b.Size());
    }
    ASSERT_EQ(sized.Count(BufferType::MassiveBuffer), 3u);
    Buffer pick = sized.GetBuffer(150000);
    Buffer larger = sized.GetBuffer(250000);
    EXPECT_EQ(sized.Count(BufferType::MassiveBuffer), 1u);
    Buffer last = sized.GetBuffer(50000);  // the 100000-byte array, zeroed when it came back
    EXPECT_EQ(sized.Count(BufferType::MassiveBuffer), 0u);
    EXPECT_TRUE(std::all_of(last.begin(), last.end(), [](uint8_t v) { return v == 0; }));
}

TEST(BufferManager, FifthSmallBorrowRefillsFive) {
    BufferManager pool;
    std::vector<Buffer> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(pool.GetBuffer(10));
    }
    EXPECT_EQ(pool.Count(BufferType::SmallMessageBuffer), 0u);
    // The stock of four is used up, so this borrow makes the pool allocate five more. Clearing the
    // vector then returns all five held arrays to the four pooled ones, which gives 9.
    held.push_back(pool.GetBuffer(10));
    EXPECT_EQ(pool.Count(BufferType::SmallMessageBuffer), 4u);  // five made, one lent
    held.clear();
    EXPECT_EQ(pool.Count(BufferType::SmallMessageBuffer), 9u);
}

TEST(BufferManager, SlotMustBeEmptyAndFreeingTwiceIsHarmless) {
    BufferManager pool;
    Buffer slot;
    pool.GetBuffer(slot, 100);
    try {
        // The slot still owns an array. The call must fail before it takes another from the pool,
        // which the count of 3 confirms.
        pool.GetBuffer(slot, 100);
        FAIL();
    } catch (const TorrentException& e) {
        EXPECT_STREQ(e.what(), "The old Buffer should have been recovered before getting a new buffer");
    }
    EXPECT_EQ(pool.Count(BufferType::SmallMessageBuffer), 3u);  // nothing more was lent
    pool.FreeBuffer(slot);
    // The first call emptied the slot, so this one finds nothing to return; counting the array
    // twice would give 5.
    pool.FreeBuffer(slot);
    EXPECT_EQ(pool.Count(BufferType::SmallMessageBuffer), 4u);
    // The slot is empty here, so the negative capacity alone causes the failure.
    EXPECT_THROW(pool.GetBuffer(slot, -1), Zelvano::ArgumentOutOfRangeException);
}

TEST(BufferManager, MovesHandOverOwnershipAndReturnOnce) {
    BufferManager pool;
    Buffer a = pool.GetBuffer(50);
    Buffer b = std::move(a);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(b.Size(), 50u);
    pool.FreeBuffer(a);  // empty: nothing
    EXPECT_EQ(pool.Count(BufferType::SmallMessageBuffer), 3u);
    Buffer c = pool.GetBuffer(60);
    // Before this line two arrays are out and the count is 2. The array of c returns, while the
    // one from b stays lent through c, hence 3 and a size of 50.
    c = std::move(b);  // c's own array goes back first
    EXPECT_EQ(pool.Count(BufferType::SmallMessageBuffer), 3u);
    EXPECT_EQ(c.Size(), 50u);
    // Assigning an empty Buffer gives the array back just as FreeBuffer does.
    c = Buffer();
    EXPECT_EQ(pool.Count(BufferType::SmallMessageBuffer), 4u);
}

TEST(BufferManager, RefusesBuffersOfAnotherPool) {
    BufferManager pool;
    BufferManager other;
    Buffer foreign = other.GetBuffer(10);
    // A refused Buffer must stay intact, because its holder still has to return it to the pool
    // that lent it.
    EXPECT_THROW(pool.FreeBuffer(foreign), ArgumentException);
    EXPECT_FALSE(foreign.IsEmpty());
    EXPECT_EQ(pool.Count(BufferType::SmallMessageBuffer), 4u);
    other.FreeBuffer(foreign);
    EXPECT_EQ(other.Count(BufferType::SmallMessageBuffer), 4u);
}

TEST(BufferManager, ArraysComeOutZeroedWhateverTheLastBorrowerWrote) {
    BufferManager pool;
    // One size for each class: 200 is small, 2000 medium, 16384 large and 100000 massive.
    for (int64_t size : {200, 2000, 16384, 100000}) {
        {
            Buffer dirty = pool.GetBuffer(size);
            std::fill(dirty.begin(), dirty.end(), uint8_t{0xAB});
        }
        Buffer next = pool.GetBuffer(size);
        EXPECT_TRUE(std::all_of(next.begin(), next.end(), [](uint8_t b) { return b == 0; })) << size;
    }
    // A smaller request on the big array sees zeros too, beyond what the dirty borrower was shown.
    Buffer big = pool.GetBuffer(300000);
    std::fill(big.begin(), big.end(), uint8_t{0xCD});
    pool.FreeBuffer(big);
    // The pool also holds the 100000-byte array from the loop, which is too small, so this request
    // gets the array just filled with 0xCD.
    Buffer part = pool.GetBuffer(200000);
    EXPECT_TRUE(std::all_of(part.begin(), part.end(), [](uint8_t b) { return b == 0; }));
}

TEST(BufferManager, AllocateBuffers) {
    BufferManager pool;
    // The new arrays are added to the starting stock: 4 + 3 = 7.
    pool.AllocateBuffers(3, BufferType::LargeMessageBuffer);
    EXPECT_EQ(pool.Count(BufferType::LargeMessageBuffer), 7u);
    try {
        // The massive class has no fixed capacity, so there is no size to allocate in advance. For
        // the same reason a request by type can't make a new one when none is pooled.
        pool.AllocateBuffers(1, BufferType::MassiveBuffer);
        FAIL();
    } catch (const ArgumentException& e) {
        EXPECT_STREQ(e.what(), "Unsupported BufferType detected");
    }
    Buffer slot;
    EXPECT_THROW(pool.GetBuffer(slot, BufferType::MassiveBuffer), ArgumentException);  // none pooled
}
