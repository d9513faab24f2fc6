// Batches of block writes and reads: straight to the writers while nothing holds them back, one
// result list per batch on the engine loop, pieces hashed as their blocks are written (and read
// back only where that could not be done), and failures and limits that still hold.

#include <gtest/gtest.h>

#include <cerrno>
#include <future>

#include "engine/client/disk/DiskManager.h"
#include "engine/client/disk/DiskWriter.h"
#include "engine/client/disk/MemoryWriter.h"
#include "engine/client/disk/StorageErrors.h"
#include "engine/client/disk/tests/DiskManagerTestSupport.h"
#include "engine/client/disk/tests/DiskTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace DiskManagerTest;
using Zelvano::Client::DiskFullException;
using Zelvano::Client::PieceWriters::MemoryWriter;

constexpr int32_t kBlock = 16384;
constexpr int32_t kPiece = 4 * kBlock;

class DiskManagerBatchThreadedTest : public ::testing::Test {
protected:
    Loops loops;
    std::shared_ptr<RecordingWriter> disk = std::make_shared<RecordingWriter>();
    std::vector<uint8_t> data = DiskTest::Pattern(1 << 20, 7);
    std::shared_ptr<FakeTorrent> torrent =
        std::make_shared<FakeTorrent>(DiskTest::MakeFiles({6 * kBlock, 2 * kBlock + 100}, "/nonexistent", kPiece), kPiece);
    std::unique_ptr<DiskManager> manager;

    // The first pass of the disk loop finds the disk's space; batches go straight on after it.
    void Start(DiskManager::WriterPtr head) {
        manager = std::make_unique<DiskManager>(loops.engine, std::move(head), loops.io, loops.clock);
        loops.WatchTicks();
        loops.Tick();
        ASSERT_TRUE(manager->HasDiskSpace());
    }

    void TearDown() override {
        if (manager) {
            manager->Dispose();
        }
        disk->hook = nullptr;
    }

    int32_t BlockLength(int64_t offset) const {
        const int64_t pieceEnd = std::min<int64_t>((offset / kPiece + 1) * kPiece, torrent->Size());
        return static_cast<int32_t>(std::min<int64_t>(kBlock, pieceEnd - offset));
    }

    // Queues the blocks at these offsets as one batch; the results arrive on the engine loop,
    // once. Ticks the disk loop while waiting when `tick` is set.
    std::vector<bool> WriteBatch(const std::vector<int64_t>& offsets, const std::vector<uint8_t>& bytes, bool tick = false) {
        std::vector<DiskManager::WriteRequest> writes;
        for (int64_t offset : offsets) {
            writes.push_back({offset, std::span<const uint8_t>(bytes).subspan(static_cast<size_t>(offset),
                                                                              static_cast<size_t>(BlockLength(offset)))});
        }
        auto calls = std::make_shared<std::atomic<int>>(0);
        std::promise<std::vector<bool>> answer;
        auto future = answer.get_future();
        manager->QueueWrites(torrent, std::move(writes), [&, calls](std::vector<bool> results) {
            EXPECT_TRUE(loops.engine.IsInLoopContext());
            if (calls->fetch_add(1) == 0) {
                answer.set_value(std::move(results));
            }
        });
        for (int i = 0; tick && i < 30 && future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready;
             ++i) {
            loops.Tick();
        }
        EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        auto results = future.get();
        loops.engine.Drain();
        EXPECT_EQ(calls->load(), 1);
        return results;
    }

    std::vector<int64_t> Blocks(int32_t piece) const {
        std::vector<int64_t> offsets;
        const int64_t end = std::min<int64_t>(int64_t{piece + 1} * kPiece, torrent->Size());
        for (int64_t offset = int64_t{piece} * kPiece; offset < end; offset += kBlock) {
            offsets.push_back(offset);
        }
        return offsets;
    }

    std::optional<DiskManager::Sha1Value> Hash(int32_t piece) {
        std::promise<std::optional<DiskManager::Sha1Value>> answer;
        auto future = answer.get_future();
        manager->BeginGetHash(torrent, piece, [&answer](std::optional<DiskManager::Sha1Value> value) {
            answer.set_value(value);
        });
        for (int i = 0; i < 30 && future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; ++i) {
            loops.Tick();
        }
        return future.get();
    }

    DiskManager::Sha1Value Expected(const std::vector<uint8_t>& bytes, int32_t piece) const {
        const int64_t start = int64_t{piece} * kPiece;
        const int64_t end = std::min<int64_t>(start + kPiece, torrent->Size());
        return Sha1Of(std::span<const uint8_t>(bytes).subspan(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    }
};

TEST_F(DiskManagerBatchThreadedTest, AnAdmittedBatchIsWrittenWithoutADiskLoopPassAndHashedAsItGoes) {
    Start(disk);
    std::vector<int64_t> offsets;
    for (int32_t piece : {0, 1, 2}) {  // the last piece is 100 bytes
        const auto blocks = Blocks(piece);
        offsets.insert(offsets.end(), blocks.begin(), blocks.end());
    }
    const std::vector<bool> results = WriteBatch(offsets, data);  // no tick
    EXPECT_EQ(results, std::vector<bool>(offsets.size(), true));
    EXPECT_EQ(manager->TotalWritten(), torrent->Size());
    EXPECT_EQ(manager->QueuedWrites(), 0);
    for (int32_t piece : {0, 1, 2}) {
        SCOPED_TRACE(piece);
        const int64_t readBefore = manager->TotalRead();
        EXPECT_EQ(Hash(piece), Expected(data, piece));
        EXPECT_EQ(manager->TotalRead(), readBefore);  // nothing read back
    }
    EXPECT_EQ(disk->Count("read"), 0u);
    // The hash taken goes with it: asked again, the piece is read back, with the same answer.
    EXPECT_EQ(Hash(0), Expected(data, 0));
    EXPECT_EQ(disk->Count("read"), 4u);
}

namespace {

// A batch's results, and whether a task the callback posted to the loop ran before a later one.
struct Pending {
    std::promise<std::vector<bool>> answer;
    std::future<std::vector<bool>> future = answer.get_future();
    bool Ready() { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

}  // namespace

// Blocks of an incomplete piece may wait in its lane: they go with the block that completes it
// (written in order, so hashed without a read back, their results in one loop task), when the
// lane holds LaneRun of them, at a flush of the torrent, at the next disk tick, and at Dispose.
TEST_F(DiskManagerBatchThreadedTest, WritesThatCanWaitGoWithTheirPieceARunAFlushOrTheNextTick) {
    constexpr int32_t kBigPiece = static_cast<int32_t>(DiskManager::LaneRun) * kBlock;
    torrent = std::make_shared<FakeTorrent>(
        DiskTest::MakeFiles({int64_t{kPiece}, int64_t{kPiece}, int64_t{kBigPiece}}, "/nonexistent", kPiece),
        kPiece);
    auto big = std::make_shared<FakeTorrent>(
        DiskTest::MakeFiles({int64_t{2} * kBigPiece}, "/nonexistent", kBigPiece), kBigPiece, "big", 2);
    Start(disk);
    std::vector<std::string> order;  // engine loop
    auto queue = [&](const std::shared_ptr<FakeTorrent>& to, std::vector<int64_t> offsets, bool canWait,
                     const std::string& name) {
        auto pending = std::make_shared<Pending>();
        std::vector<DiskManager::WriteRequest> writes;
        for (int64_t offset : offsets) {
            writes.push_back({offset,
                              std::span<const uint8_t>(data).subspan(static_cast<size_t>(offset), kBlock),
                              canWait});
        }
        manager->QueueWrites(to, std::move(writes), [&, pending, name](std::vector<bool> results) {
            order.push_back(name);
            // Runs after every task already queued: after the next batch's results only when
            // they came in this same task.
            loops.engine.Post([&order, name] { order.push_back(name + " later"); });
            pending->answer.set_value(std::move(results));
        });
        return pending;
    };
    auto written = [&](int64_t offset) {  // in `torrent`
        for (const auto& call : disk->Calls("write")) {
            const auto& files = torrent->AllFiles();
            const bool ours =
                std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.get() == call.file; });
            if (ours && call.file->Offset() + call.offset == offset) {
                return true;
            }
        }
        return false;
    };

    // Piece 0: two blocks wait, the two that complete it take them along.
    auto first = queue(torrent, {0, kBlock}, true, "first");
    auto stalled = queue(torrent, {kPiece}, true, "stalled");  // piece 1 gets no more
    auto rest = queue(torrent, {2 * kBlock, 3 * kBlock}, false, "rest");
    EXPECT_EQ(rest->future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_TRUE(first->Ready());
    loops.engine.Drain();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "rest", "first later", "rest later"}));
    EXPECT_EQ(first->future.get(), std::vector<bool>(2, true));
    const int64_t readBefore = manager->TotalRead();
    EXPECT_EQ(Hash(0), Expected(data, 0));
    EXPECT_EQ(manager->TotalRead(), readBefore);

    // A lane that reaches LaneRun blocks goes without waiting for more.
    std::vector<int64_t> run;
    for (int32_t i = 0; i < static_cast<int32_t>(DiskManager::LaneRun); ++i) {
        run.push_back(int64_t{i} * kBlock);
    }
    auto full = queue(big, run, true, "full");
    EXPECT_EQ(full->future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(full->future.get(), std::vector<bool>(DiskManager::LaneRun, true));

    // Piece 1's block still waits (no tick has come): a flush of the torrent writes it first.
    EXPECT_FALSE(stalled->Ready());
    EXPECT_FALSE(written(kPiece));
    std::promise<bool> flushed;
    manager->QueueFlush(torrent, 1, [&flushed](bool ok) { flushed.set_value(ok); });
    auto flushDone = flushed.get_future();
    EXPECT_EQ(flushDone.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(flushDone.get());
    EXPECT_EQ(stalled->future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(stalled->future.get(), std::vector<bool>{true});

    // Another waiting block goes at the next tick.
    auto ticked = queue(torrent, {2 * kPiece}, true, "ticked");
    EXPECT_FALSE(ticked->Ready());
    loops.Tick();
    EXPECT_EQ(ticked->future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(written(2 * kPiece));

    // And one still waiting at Dispose is written before Dispose returns.
    auto last = queue(torrent, {2 * kPiece + kBlock}, true, "last");
    manager->Dispose();
    EXPECT_TRUE(written(2 * kPiece + kBlock));
    EXPECT_EQ(last->future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(last->future.get(), std::vector<bool>{true});
    loops.engine.Drain();
}

TEST_F(DiskManagerBatchThreadedTest, OnlyWhatCouldNotBeHashedInOrderIsReadBack) {
    struct Case {
        const char* name;
        std::vector<std::vector<int>> batches;  // block numbers of piece 0, batch by batch
        int32_t readBack;                       // blocks read back for the hash
    };
    const Case cases[] = {
        {"in order over several batches", {{0}, {1, 2}, {3}}, 0},
        {"the first block last", {{1, 2, 3}, {0}}, 3},
        {"a gap filled late", {{0, 1, 3}, {2}}, 1},
        {"in reverse", {{3, 2, 1, 0}}, 3},
    };
    Start(disk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& batch : c.batches) {
            std::vector<int64_t> offsets;
            for (int block : batch) {
                offsets.push_back(int64_t{block} * kBlock);
            }
            EXPECT_EQ(WriteBatch(offsets, data), std::vector<bool>(offsets.size(), true));
        }
        const int64_t readBefore = manager->TotalRead();
        EXPECT_EQ(Hash(0), Expected(data, 0));
        EXPECT_EQ(manager->TotalRead() - readBefore, int64_t{c.readBack} * kBlock);
    }
}

TEST_F(DiskManagerBatchThreadedTest, ABlockWrittenAgainAfterItWasHashedIsReadBackAsStored) {
    Start(disk);
    std::vector<uint8_t> other = DiskTest::Pattern(data.size(), 99);
    EXPECT_EQ(WriteBatch({0, kBlock}, data), std::vector<bool>(2, true));
    // The first block changes after it was hashed; the piece's hash is of what is stored now.
    EXPECT_EQ(WriteBatch({0, 2 * kBlock, 3 * kBlock}, other), std::vector<bool>(3, true));
    std::vector<uint8_t> stored = data;
    std::copy(other.begin(), other.begin() + kBlock, stored.begin());
    std::copy(other.begin() + 2 * kBlock, other.begin() + 4 * kBlock, stored.begin() + 2 * kBlock);
    EXPECT_EQ(Hash(0), Expected(stored, 0));
    EXPECT_EQ(disk->Count("read"), 4u);
}

TEST_F(DiskManagerBatchThreadedTest, AFailedWriteFailsAloneAndItsPieceIsReadBack) {
    Start(disk);
    disk->hook = [](const std::string& op, const FilePtr&, int64_t offset, int64_t) {
        if (op == "write" && offset == kBlock) {
            throw Zelvano::Client::StorageException("Input/output error", EIO, "/x");
        }
    };
    EXPECT_EQ(WriteBatch(Blocks(0), data), (std::vector<bool>{true, false, true, true}));
    ASSERT_TRUE(DiskTest::Eventually([&] { return !loops.OnLoop([this] { return torrent->errors; }).empty(); }));
    disk->hook = nullptr;
    // Written again, the piece is checked from what is stored.
    EXPECT_EQ(WriteBatch({kBlock}, data), std::vector<bool>{true});
    EXPECT_EQ(Hash(0), Expected(data, 0));
    EXPECT_EQ(disk->Count("read"), 4u);
}

TEST_F(DiskManagerBatchThreadedTest, AFullDiskOrALimitSendsBatchesThroughTheQueue) {
    Start(disk);
    // A full disk: the write fails, and until the next pass later batches wait in the queue.
    disk->hook = [](const std::string& op, const FilePtr&, int64_t offset, int64_t) {
        if (op == "write" && offset == 0) {
            throw DiskFullException("No space", ENOSPC, "/x");
        }
    };
    EXPECT_EQ(WriteBatch({0}, data), std::vector<bool>{false});
    EXPECT_FALSE(manager->HasDiskSpace());
    disk->hook = nullptr;
    EXPECT_EQ(WriteBatch({kBlock, 0}, data, /*tick=*/true), std::vector<bool>(2, true));
    EXPECT_TRUE(manager->HasDiskSpace());

    // A write limit whose budget is short of a block: the batch waits in the queue for the disk
    // loop's ticks.
    manager->WriteLimiter().UpdateChunks(1000, 0);
    ASSERT_FALSE(manager->WriteLimiter().Unlimited());
    const size_t before = disk->Count("write");
    std::vector<DiskManager::WriteRequest> writes{{2 * kBlock, std::span<const uint8_t>(data).subspan(2 * kBlock, kBlock)}};
    std::promise<std::vector<bool>> answer;
    manager->QueueWrites(torrent, std::move(writes), [&answer](std::vector<bool> results) { answer.set_value(results); });
    auto future = answer.get_future();
    loops.io.Drain();
    EXPECT_EQ(manager->QueuedWrites(), 1);
    EXPECT_EQ(disk->Count("write"), before);
    for (int i = 0; i < 30 && future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; ++i) {
        loops.Tick([&] { manager->WriteLimiter().UpdateChunks(1000, 0); });
    }
    EXPECT_EQ(future.get(), std::vector<bool>{true});
}

TEST_F(DiskManagerBatchThreadedTest, ABatchedPieceIsStoredOnceOnTheFileAndLostWhenARewriteFails) {
    Start(std::make_shared<MemoryWriter>(disk, 64 << 20));
    EXPECT_EQ(WriteBatch(Blocks(0), data), std::vector<bool>(4, true));
    EXPECT_EQ(disk->Count("write"), 0u);  // in the cache only
    std::promise<bool> stored;
    manager->QueueFlush(torrent, 0, [&stored](bool ok) { stored.set_value(ok); });
    ASSERT_TRUE(stored.get_future().get());
    // Reported stored: the bytes are in the file.
    const std::vector<uint8_t> file = disk->Data(torrent->AllFiles()[0]);
    ASSERT_GE(file.size(), static_cast<size_t>(kPiece));
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + kPiece, data.begin()));
    EXPECT_TRUE(loops.OnLoop([this] { return torrent->lost; }).empty());

    // A rewrite into the stored piece fails on the disk: the piece is reported lost.
    manager->SetWriter(disk);
    disk->hook = [](const std::string& op, const FilePtr&, int64_t offset, int64_t) {
        if (op == "write" && offset == kBlock) {
            throw Zelvano::Client::StorageException("Input/output error", EIO, "/x");
        }
    };
    EXPECT_EQ(WriteBatch({kBlock}, data), std::vector<bool>{false});
    ASSERT_TRUE(DiskTest::Eventually([&] { return !loops.OnLoop([this] { return torrent->lost; }).empty(); }));
    EXPECT_EQ(loops.OnLoop([this] { return torrent->lost; }), std::vector<int32_t>{0});
}

TEST_F(DiskManagerBatchThreadedTest, ABatchOfReadsComesBackInOneResultList) {
    Start(disk);
    EXPECT_EQ(WriteBatch(Blocks(0), data), std::vector<bool>(4, true));
    std::vector<std::vector<uint8_t>> buffers(3, std::vector<uint8_t>(kBlock));
    std::vector<uint8_t> beyond(kBlock);
    std::vector<DiskManager::ReadRequest> reads{{kBlock, buffers[0]}, {3 * kBlock, buffers[1]}, {0, buffers[2]}};
    std::promise<std::vector<bool>> answer;
    manager->QueueReads(torrent, std::move(reads), [&](std::vector<bool> results) {
        EXPECT_TRUE(loops.engine.IsInLoopContext());
        answer.set_value(results);
    });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(future.get(), std::vector<bool>(3, true));
    EXPECT_TRUE(std::equal(buffers[0].begin(), buffers[0].end(), data.begin() + kBlock));
    EXPECT_TRUE(std::equal(buffers[1].begin(), buffers[1].end(), data.begin() + 3 * kBlock));
    EXPECT_TRUE(std::equal(buffers[2].begin(), buffers[2].end(), data.begin()));
    // Arguments are checked before anything is queued.
    EXPECT_THROW(manager->QueueReads(torrent, {{torrent->Size(), beyond}}, [](std::vector<bool>) {}),
                 Zelvano::ArgumentOutOfRangeException);
    EXPECT_THROW(manager->QueueWrites(nullptr, {}, [](std::vector<bool>) {}), Zelvano::ArgumentNullException);
}

// Blocks the page cache holds are read where the batch is queued, without a pool thread, and their
// results still arrive on the engine loop in one list; the others are read the ordinary way.
TEST_F(DiskManagerBatchThreadedTest, CachedBlocksAreReadAtOnceAndTheRestTheOrdinaryWay) {
    Rivulo::Testing::TempDir dir{"disk-batch-cached"};
    DiskTest::FaultyFileLayer layer;
    layer.passNoWaitReads = true;
    auto files = DiskTest::MakeFiles({6 * kBlock}, dir.Path(), kPiece);
    torrent = std::make_shared<FakeTorrent>(files, kPiece);
    Start(std::make_shared<Zelvano::Client::PieceWriters::DiskWriter>(8, layer));
    EXPECT_EQ(WriteBatch({0, kBlock, 2 * kBlock, 3 * kBlock, 4 * kBlock, 5 * kBlock}, data), std::vector<bool>(6, true));
    // The block at 2 * kBlock would have to wait for the device.
    layer.onPReadNoWait = [](int, size_t, int64_t offset) -> std::optional<int64_t> {
        return offset == 2 * kBlock ? std::optional<int64_t>(-EAGAIN) : std::nullopt;
    };
    const int preads = layer.preads;
    std::vector<std::vector<uint8_t>> buffers(3, std::vector<uint8_t>(kBlock));
    std::vector<DiskManager::ReadRequest> reads{{5 * kBlock, buffers[0]}, {2 * kBlock, buffers[1]}, {0, buffers[2]}};
    std::promise<std::vector<bool>> answer;
    manager->QueueReads(torrent, std::move(reads), [&](std::vector<bool> results) {
        EXPECT_TRUE(loops.engine.IsInLoopContext());
        answer.set_value(results);
    });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(future.get(), std::vector<bool>(3, true));
    EXPECT_TRUE(std::equal(buffers[0].begin(), buffers[0].end(), data.begin() + 5 * kBlock));
    EXPECT_TRUE(std::equal(buffers[1].begin(), buffers[1].end(), data.begin() + 2 * kBlock));
    EXPECT_TRUE(std::equal(buffers[2].begin(), buffers[2].end(), data.begin()));
    // Only the block that would have waited took an ordinary read.
    EXPECT_EQ(layer.preads.load() - preads, 1);
    manager->Dispose();
    manager.reset();
}

}  // namespace
