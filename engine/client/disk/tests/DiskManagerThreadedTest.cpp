// The disk manager over recording writers, on a disk loop whose ticks the test makes: the queue
// passes, the write and read slots, the limiters, hashing, flushing, stopping, failures and their
// way to the torrent, and disposal.

#include <gtest/gtest.h>

#include <cerrno>
#include <future>

#include "engine/core/BufferManager.h"
#include "engine/client/disk/DiskManager.h"
#include "engine/client/disk/MemoryWriter.h"
#include "engine/client/disk/DiskWriter.h"
#include "engine/client/disk/StorageErrors.h"
#include "engine/client/disk/tests/DiskManagerTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace DiskManagerTest;
using Zelvano::TorrentException;
using Zelvano::Client::BufferManager;
using Zelvano::Client::BufferType;
using Zelvano::Client::DiskFullException;
using Zelvano::Client::PathTooLongException;
using Zelvano::Client::Reason;
using Zelvano::Client::StorageException;
using Zelvano::Client::PieceWriters::MemoryWriter;
namespace fs = std::filesystem;

// Each test hands blocks, hashes, flushes or moves to a real disk manager, then compares the
// answers with what the in-memory writer recorded and what the fake torrent was told. Time stands
// still between ticks, so a test decides when a queue pass runs. Blocks go from the manager either
// straight to the recording writer or through a memory cache placed before it, and their answers
// come back through counted callbacks. Start has to run before any helper that uses the manager.
// The torrent's errors, lost pieces and bits belong to the engine loop and are read there.
constexpr int32_t kBlock = 16384;
// 65536 bytes, so a full piece takes four writes.
constexpr int32_t kPiece = 4 * kBlock;

class DiskManagerThreadedTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the manager keeps using both loops and the clock until
    // it is gone.
    Loops loops;
    std::shared_ptr<RecordingWriter> disk = std::make_shared<RecordingWriter>();
    // Byte i of the torrent is byte i of this pattern, so any stored range can be compared with
    // the same range here. At 1 MiB it is longer than the torrents it is compared with.
    std::vector<uint8_t> data = DiskTest::Pattern(1 << 20, 3);
    // Eight blocks in two pieces. File 0 holds blocks 0 to 5 and file 1 holds blocks 6 and 7, so
    // piece 1 (blocks 4 to 7) crosses the file boundary at byte 98304. The folder does not exist,
    // which does no harm because the recording writer keeps the bytes in memory.
    std::shared_ptr<FakeTorrent> torrent =
        std::make_shared<FakeTorrent>(DiskTest::MakeFiles({6 * kBlock, 2 * kBlock}, "/nonexistent", kPiece), kPiece);
    std::unique_ptr<DiskManager> manager;
    Completions completions;
    std::atomic<int> ok{0};
    std::atomic<int> failed{0};

    // Takes the head of the writer chain: the recorder itself when a test wants each write to
    // reach it directly, or a MemoryWriter around it when blocks should stay cached.
    void Start(DiskManager::WriterPtr head) {
        manager = std::make_unique<DiskManager>(loops.engine, std::move(head), loops.io, loops.clock);
        // Must follow the manager's construction: the marker timer has to be queued behind the
        // manager's own timer, or a tick would be reported before the manager's pass had run.
        loops.WatchTicks();
    }

    // Disposal comes first because pending callbacks point at completions, ok and failed, and
    // these members are destroyed before manager. The hook is cleared only afterwards, when the
    // manager no longer makes calls that could be reading it.
    void TearDown() override {
        if (manager) {
            manager->Dispose();
        }
        disk->hook = nullptr;
    }

    // The span runs from the offset to the end of the pattern and is usually far longer than the
    // block; count alone says how much is written. The answer lands in ok or failed.
    void Write(const std::shared_ptr<FakeTorrent>& t, int64_t offset, int32_t count = kBlock) {
        manager->QueueWrite(t, offset, std::span<const uint8_t>(data).subspan(static_cast<size_t>(offset)), count,
                            completions.Flag(&ok, &failed));
    }
    // Splits the piece into blocks and cuts the last one at the piece's or the torrent's end,
    // whichever comes first. The writes are only queued here; Settle waits for them.
    void WritePiece(const std::shared_ptr<FakeTorrent>& t, int32_t piece) {
        const int64_t start = int64_t{piece} * t->PieceLength();
        const int64_t end = std::min<int64_t>(start + t->PieceLength(), t->Size());
        for (int64_t offset = start; offset < end; offset += kBlock) {
            Write(t, offset, static_cast<int32_t>(std::min<int64_t>(kBlock, end - offset)));
        }
    }
    // Until every callback so far has come, ticking the disk loop.
    void Settle() {
        // One tick may not be enough, since a pass can leave work queued. The short sleep lets
        // pool threads deliver their answers before the next tick, and the limit of 30 keeps a
        // lost answer from looping forever.
        for (int i = 0; i < 30 && completions.Pending() > 0; ++i) {
            loops.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(completions.WaitAll());
    }

    // Blocks until the hash is answered and returns it, or nullopt when the piece could not be
    // read. It ticks while waiting, because reads that a pass has not let through need another
    // one.
    std::optional<DiskManager::Sha1Value> Hash(const std::shared_ptr<FakeTorrent>& t, int32_t piece) {
        std::promise<std::optional<DiskManager::Sha1Value>> answer;
        auto future = answer.get_future();
        manager->BeginGetHash(t, piece, [&answer, this](std::optional<DiskManager::Sha1Value> value) {
            // Callers rely on this: a hash result is applied to the torrent's bits, which only the
            // engine loop may touch.
            EXPECT_TRUE(loops.engine.IsInLoopContext());
            answer.set_value(value);
        });
        for (int i = 0; i < 30 && future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; ++i) {
            loops.Tick();
        }
        return future.get();
    }
    // Makes no ticks, unlike Hash and Settle: a flush has to be answered without the clock moving.
    bool Flush(const std::shared_ptr<FakeTorrent>& t, int32_t piece) {
        std::promise<bool> answer;
        auto future = answer.get_future();
        manager->QueueFlush(t, piece, [&answer](bool stored) { answer.set_value(stored); });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return future.get();
    }
    // Hashes the pattern directly, without the manager, and cuts a last short piece at the
    // torrent's size.
    DiskManager::Sha1Value ExpectedHash(const FakeTorrent& t, int32_t piece) const {
        const int64_t start = int64_t{piece} * t.PieceLength();
        const int64_t end = std::min<int64_t>(start + t.PieceLength(), t.Size());
        return Sha1Of(std::span<const uint8_t>(data).subspan(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    }
    // Copies the list on the engine loop. An error may arrive there after the failed operation was
    // answered, so tests that expect one poll this with Eventually.
    std::vector<Zelvano::Client::Error> Errors(const std::shared_ptr<FakeTorrent>& t) {
        return loops.OnLoop([t] { return t->errors; });
    }
    std::vector<int32_t> Lost(const std::shared_ptr<FakeTorrent>& t) {
        return loops.OnLoop([t] { return t->lost; });
    }
    // The type inside an exception_ptr can only be learned by throwing it again. Classes derived
    // from Kind match too; an exception that is merely nested inside another one does not.
    template <typename Kind>
    static bool Holds(const std::exception_ptr& e) {
        try {
            std::rethrow_exception(e);
        } catch (const Kind&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

TEST_F(DiskManagerThreadedTest, TheFirstPassStartsNoWritesTheNextTickDoes) {
    Start(disk);
    Write(torrent, 0);
    loops.io.Drain();  // the pass queued with the write has run
    EXPECT_EQ(disk->Count("write"), 0u);
    // Still counted as queued and unanswered, although a pass has already looked at it.
    EXPECT_EQ(manager->QueuedWrites(), 1);
    EXPECT_TRUE(manager->HasDiskSpace());
    loops.Tick();
    ASSERT_TRUE(completions.WaitAll());
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(manager->QueuedWrites(), 0);
    EXPECT_EQ(manager->TotalWritten(), kBlock);
    std::vector<uint8_t> stored = disk->Data(torrent->AllFiles()[0]);
    EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + kBlock, data.begin()));
}

// Holds writes at a gate to count how many the manager runs side by side.
TEST_F(DiskManagerThreadedTest, OnePassStartsEveryWriteAndFourRunAtOnce) {
    DiskTest::Gate gate;
    disk->hook = [&](const std::string& op, const FilePtr&, int64_t, int64_t) {
        if (op == "write") {
            gate.Wait();
        }
    };
    Start(disk);
    for (int i = 0; i < 20; ++i) {
        // Twenty writes over eight blocks: blocks 0 to 7 twice, then 0 to 3 again. Repeats are not
        // merged, which is why the totals below count 20 full blocks.
        Write(torrent, int64_t{i % 8} * kBlock);
    }
    // Uses up the first pass, which starts no writes, so the tick that follows is the one that
    // starts them.
    loops.io.Drain();
    loops.Tick();
    ASSERT_TRUE(DiskTest::Eventually([&] { return disk->WritesNow() == 4; }));
    // Gives a fifth write time to show up, as reaching four does not prove that it stops there.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(disk->WritesNow(), 4);
    // The four writes held at the gate still count: a write leaves this number when it is
    // answered, not when it starts.
    EXPECT_EQ(manager->QueuedWrites(), 20);
    // Integer division: 2000 / 512 gives 3.
    EXPECT_EQ(manager->Overload(), 20 * 100 / 512);
    gate.Open();
    ASSERT_TRUE(completions.WaitAll());
    EXPECT_EQ(ok, 20);
    EXPECT_EQ(disk->MaxWritesAtOnce(), 4);
    EXPECT_EQ(manager->QueuedWrites(), 0);
    EXPECT_EQ(manager->TotalWritten(), 20 * kBlock);
}

// Overload is the queue's length as a percentage of the allowed length, rounded down and capped at
// 100. 256 of 512 gives 50; 600 of 512 would be 117 and gives 100; raising the limit to 1200
// brings the same 600 back to 50.
TEST_F(DiskManagerThreadedTest, OverloadFollowsTheQueue) {
    Start(disk);
    struct Case {
        int queued;
        int32_t max;
        int32_t overload;
    };
    // Carried from case to case, so the cases must be listed with queue lengths that never fall.
    int queued = 0;
    // Nothing is written before the next tick: the writes stay queued.
    for (const Case& c : {Case{0, 512, 0}, Case{256, 512, 50}, Case{512, 512, 100}, Case{600, 512, 100},
                          Case{600, 1200, 50}, Case{600, 600, 100}}) {
        SCOPED_TRACE(c.queued);
        manager->SetMaxQueuedWrites(c.max);
        for (; queued < c.queued; ++queued) {
            Write(torrent, 0);
        }
        EXPECT_EQ(manager->QueuedWrites(), c.queued);
        EXPECT_EQ(manager->Overload(), c.overload);
    }
    EXPECT_THROW(manager->SetMaxQueuedWrites(0), Zelvano::ArgumentOutOfRangeException);
    // The answers are checked on the next line without any waiting: cancelling calls the callbacks
    // before it returns.
    manager->CancelPendingOperations(torrent);
    EXPECT_EQ(failed, 600);  // at once, on this thread
    EXPECT_EQ(manager->Overload(), 0);
    EXPECT_EQ(disk->Count("write"), 0u);
}

// With a cache in front, a write is answered as soon as the block is in memory, so the recorder
// sees nothing until the flush. The hash before the flush must not touch the disk; the one after
// it must read all four blocks back.
TEST_F(DiskManagerThreadedTest, ACachedPieceHashesWithoutReadingTheDisk) {
    Start(std::make_shared<MemoryWriter>(disk, 64 << 20));
    WritePiece(torrent, 1);
    Settle();
    EXPECT_EQ(disk->Count("write"), 0u);
    const int64_t readBefore = manager->TotalRead();
    EXPECT_EQ(Hash(torrent, 1), ExpectedHash(*torrent, 1));
    EXPECT_EQ(disk->Count("read"), 0u);
    // Blocks hashed as they were written are not read at all; the rest come from the cache.
    EXPECT_LE(manager->TotalRead() - readBefore, kPiece);
    // Flushed, it is read back from the disk with the same answer.
    EXPECT_TRUE(Flush(torrent, 1));
    EXPECT_EQ(Hash(torrent, 1), ExpectedHash(*torrent, 1));
    EXPECT_EQ(disk->Count("read"), 4u);
}

TEST_F(DiskManagerThreadedTest, TheLastShortPieceHashesUpToTheTorrentsEnd) {
    // 151072 bytes make three pieces, the last of 20000 bytes. Its hash needs one full block of
    // 16384 and a tail of 3616.
    auto single = std::make_shared<FakeTorrent>(DiskTest::MakeFiles({2 * kPiece + 20000}, "/nonexistent", kPiece),
                                                kPiece);
    // Puts the content straight into the recorder, before there is a manager, so nothing about
    // these pieces is known from earlier writes and the hash has to read them.
    disk->Write(single->AllFiles()[0], 0, data, 0, 2 * kPiece + 20000);
    disk->ClearCalls();
    Start(disk);
    EXPECT_EQ(Hash(single, 2), ExpectedHash(*single, 2));
    std::vector<int64_t> reads;
    for (const auto& call : disk->Calls("read")) {
        reads.push_back(call.count);
    }
    // The two reads may run side by side, so the order in which they were recorded means nothing.
    std::sort(reads.begin(), reads.end());
    EXPECT_EQ(reads, (std::vector<int64_t>{3616, 16384}));
    // Valid pieces are 0 to 2. The check is made in the call itself, before the null callback
    // could matter.
    EXPECT_THROW(manager->BeginGetHash(single, 3, nullptr), Zelvano::ArgumentOutOfRangeException);
    EXPECT_THROW(manager->BeginGetHash(single, -1, nullptr), Zelvano::ArgumentOutOfRangeException);
}

TEST_F(DiskManagerThreadedTest, AHashThatCannotReadGivesNothing) {
    // Pieces of eight blocks: the hash reads four ahead.
    auto wide = std::make_shared<FakeTorrent>(DiskTest::MakeFiles({16 * kBlock}, "/nonexistent", 8 * kBlock), 8 * kBlock);
    const FilePtr& file = wide->AllFiles()[0];
    Start(disk);
    // Taken before the first hash, as the level the pool must return to after both failures.
    const size_t pooled = BufferManager::Shared().Count(BufferType::LargeMessageBuffer);
    {
        SCOPED_TRACE("data missing from the second block");
        disk->Write(file, 0, data, 0, kBlock);
        // Leaves block 1 unwritten. The recorder returns 0 for a range with unwritten bytes, as
        // for a file that is too short.
        disk->Write(file, 2 * kBlock, data, 0, 6 * kBlock);
        // A short read means the data is not there, which is an ordinary outcome: no hash, but no
        // error on the torrent either. The case below differs in that the read throws.
        EXPECT_EQ(Hash(wide, 0), std::nullopt);
        // It stopped reading at the gap.
        EXPECT_LE(disk->Count("read"), 5u);
        EXPECT_TRUE(Errors(wide).empty());
    }
    {
        SCOPED_TRACE("a read that fails");
        disk->ClearCalls();
        disk->hook = [](const std::string& op, const FilePtr&, int64_t offset, int64_t) {
            // Block 9 is the second block of piece 1. Up to five reads are allowed: blocks 8 to 11
            // start together, and block 12 may follow when block 8 ends before the failure is
            // seen.
            if (op == "read" && offset == 9 * kBlock) {
                throw StorageException("Cannot read", EIO, "/x");
            }
        };
        disk->Write(file, 8 * kBlock, data, 0, 8 * kBlock);
        EXPECT_EQ(Hash(wide, 1), std::nullopt);
        EXPECT_LE(disk->Count("read"), 5u);
        auto errors = Errors(wide);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].Reason(), Reason::ReadFailure);
        EXPECT_TRUE(Holds<StorageException>(errors[0].Exception()));
    }
    // The hash buffers went back to the pool.
    EXPECT_TRUE(DiskTest::Eventually(
        [&] { return BufferManager::Shared().Count(BufferType::LargeMessageBuffer) == pooled; }));
}

// Four reads of one block each against a limit of one block a second, so the piece needs four
// seconds.
TEST_F(DiskManagerThreadedTest, HashReadsPassTheReadLimiter) {
    disk->Write(torrent->AllFiles()[0], 0, data, 0, kPiece);
    Start(disk);
    // About 16 KiB a second.
    manager->ReadLimiter().UpdateChunks(kBlock, 0);
    std::promise<std::optional<DiskManager::Sha1Value>> answer;
    auto future = answer.get_future();
    manager->BeginGetHash(torrent, 0, [&](std::optional<DiskManager::Sha1Value> value) { answer.set_value(value); });
    std::vector<size_t> readsBySecond;
    for (int second = 0; second < 12 && future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;
         ++second) {
        // Refreshes the budget half a second before the pass that spends it, using the measured
        // rate, so what was read lately reduces what is let through next.
        loops.Tick([&] { manager->ReadLimiter().UpdateChunks(kBlock, manager->ReadRate()); });
        // The read this second let through has started and ended (a fixed pause missed it under
        // load); a second one would show in the count.
        const size_t expected = static_cast<size_t>(second) + 1;
        const auto hashed = [&] { return future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; };
        // Waits for the count as well as for an idle disk: idle alone is also true before the read
        // has started.
        ASSERT_TRUE(DiskTest::Eventually(
            [&] { return (disk->Count("read") >= expected || hashed()) && disk->ReadsNow() == 0; }));
        // Fewer reads than seconds with the hash already answered means that there was nothing
        // left to read, so this second is not recorded.
        if (disk->Count("read") < expected) {
            break;  // the last read was in the second before
        }
        readsBySecond.push_back(disk->Count("read"));
    }
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(future.get(), ExpectedHash(*torrent, 0));
    EXPECT_EQ(manager->TotalRead(), kPiece);
    // One read a second, not the four at once that an unlimited disk does.
    EXPECT_EQ(readsBySecond, (std::vector<size_t>{1, 2, 3, 4}));
}

// A block of 16384 bytes is larger than the whole budget at this cap, so a limiter that waited for
// enough budget would hold it forever. Blocks must get through, yet the average must stay near the
// cap.
TEST_F(DiskManagerThreadedTest, ALowWriteCapStillMakesProgress) {
    Start(disk);
    // 8 KB/s: a budget of at most about 10 KB, below one block.
    manager->WriteLimiter().UpdateChunks(8192, 0);
    for (int i = 0; i < 4; ++i) {
        Write(torrent, int64_t{i} * kBlock);
    }
    std::vector<int> doneBySecond;
    for (int second = 1; second <= 30 && ok < 4; ++second) {
        loops.Tick([&] { manager->WriteLimiter().UpdateChunks(8192, manager->WriteRate()); });
        // The disk also looks idle before an admitted write has reached its pool thread; the pause
        // gives it time to start.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(DiskTest::Eventually([&] { return disk->WritesNow() == 0; }));
        doneBySecond.push_back(ok);
    }
    ASSERT_TRUE(completions.WaitAll());
    EXPECT_EQ(ok, 4);
    // ... and keeps to the cap: 64 KiB at 8 KB/s take several seconds.
    ASSERT_GE(doneBySecond.size(), 6u);
    // Index 3 is the fourth second. By then the cap allows 4 * 8192 = 32768 bytes, which is two
    // blocks. All four blocks are worth eight seconds, so six entries are a loose lower bound.
    EXPECT_LE(doneBySecond[3], 2);
}

TEST_F(DiskManagerThreadedTest, TheLimiterChargesTheCountNotTheBuffer) {
    Start(disk);
    manager->WriteLimiter().UpdateChunks(8192, 0);
    // 1000 bytes out of a buffer of 1 MiB, far more than the budget holds.
    manager->QueueWrite(torrent, 0, data, 1000, completions.Flag(&ok, &failed));
    // Lets the first pass go by, so that the single tick below is enough to start the write.
    loops.io.Drain();
    loops.Tick([&] { manager->WriteLimiter().UpdateChunks(8192, manager->WriteRate()); });
    ASSERT_TRUE(completions.WaitAll());
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(disk->Calls("write").at(0).count, 1000);
    // What it took: about 1000 of the budget's 10 KB, not everything.
    EXPECT_GE(manager->WriteLimiter().Chunks(), 8000);
}

TEST_F(DiskManagerThreadedTest, AFlushWritesThePieceAndClosesTheFilesThatAreComplete) {
    // Piece 1 spans the end of file 0 and the whole of file 1.
    auto t = std::make_shared<FakeTorrent>(DiskTest::MakeFiles({6 * kBlock, 2 * kBlock}, "/nonexistent", kPiece),
                                           kPiece);
    Start(std::make_shared<MemoryWriter>(disk, 64 << 20));
    WritePiece(t, 1);
    Settle();
    EXPECT_EQ(disk->Count("write"), 0u);
    // The bit has to be set before the flush, because whether a file is complete, and so can be
    // closed, depends on it.
    loops.OnLoop([t] { t->SetPiece(1, true); });
    EXPECT_TRUE(Flush(t, 1));
    const FilePtr& first = t->AllFiles()[0];
    const FilePtr& second = t->AllFiles()[1];
    std::vector<uint8_t> a = disk->Data(first);
    std::vector<uint8_t> b = disk->Data(second);
    // The last two blocks of file 0, bytes 65536 to 98304, are the first half of piece 1. The
    // other half is file 1, which starts at block 6 of the torrent.
    EXPECT_TRUE(std::equal(a.begin() + kPiece, a.end(), data.begin() + kPiece));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), data.begin() + 6 * kBlock));
    size_t firstFlushes = 0;
    size_t secondFlushes = 0;
    std::vector<const Zelvano::Common::TorrentFile*> closed;
    for (const auto& call : disk->Calls()) {
        // Each comparison adds 0 or 1. Both files are touched by the piece, and each must be
        // synced once, not once per block.
        firstFlushes += call.op == "flush" && call.file == first.get();
        secondFlushes += call.op == "flush" && call.file == second.get();
        if (call.op == "close") {
            closed.push_back(call.file);
        }
    }
    EXPECT_EQ(firstFlushes, 1u);
    EXPECT_EQ(secondFlushes, 1u);
    // File 1 holds only piece 1, which is set; file 0 still lacks piece 0.
    EXPECT_EQ(closed, std::vector<const Zelvano::Common::TorrentFile*>{second.get()});
    // A piece with nothing cached and nothing lost (one loaded from fast resume) flushes fine, and
    // its file is still synced: a block written out to make room was not.
    const size_t before = disk->Count("flush");
    EXPECT_TRUE(Flush(t, 0));
    // Exactly one more sync, since piece 0 lies wholly in file 0.
    EXPECT_EQ(disk->Count("flush"), before + 1);
}

TEST_F(DiskManagerThreadedTest, AFailedFlushKeepsTheBlocksAndPutsTheTorrentInError) {
    auto cache = std::make_shared<MemoryWriter>(disk, 64 << 20);
    Start(cache);
    WritePiece(torrent, 0);
    Settle();
    // Atomic because the hook reads it on whichever thread writes, while the test changes it from
    // its own.
    std::atomic<bool> full{true};
    disk->hook = [&](const std::string& op, const FilePtr&, int64_t, int64_t) {
        if (op == "write" && full) {
            throw DiskFullException("No space", ENOSPC, "/x");
        }
    };
    EXPECT_FALSE(Flush(torrent, 0));
    // All 65536 bytes are still cached. If a failed flush dropped them, the second flush would
    // have nothing to write and the data would be gone.
    EXPECT_EQ(cache->Used(), kPiece);
    ASSERT_TRUE(DiskTest::Eventually([&] { return !Errors(torrent).empty(); }));
    auto errors = Errors(torrent);
    EXPECT_EQ(errors[0].Reason(), Reason::WriteFailure);
    EXPECT_TRUE(Holds<DiskFullException>(errors[0].Exception()));
    full = false;
    // Succeeds without the blocks being written again, and although the torrent is in error. The
    // earlier error stays and no second one is added.
    EXPECT_TRUE(Flush(torrent, 0));
    EXPECT_EQ(cache->Used(), 0);
    EXPECT_EQ(Errors(torrent).size(), 1u);
}

TEST_F(DiskManagerThreadedTest, AFailedWriteIntoAStoredPieceReportsItLost) {
    Start(disk);
    WritePiece(torrent, 0);
    Settle();
    // The successful flush is what makes piece 0 count as stored; without it the failed write
    // below would have no stored data to damage.
    ASSERT_TRUE(Flush(torrent, 0));
    loops.OnLoop([this] { torrent->SetPiece(0, true); });
    disk->hook = [](const std::string& op, const FilePtr&, int64_t, int64_t) {
        if (op == "write") {
            throw std::runtime_error("injected");
        }
    };
    // A write into the stored piece fails: its bytes on disk may be damaged.
    Write(torrent, kBlock);
    // One into a piece never stored fails too: nothing was recorded, nothing is lost.
    Write(torrent, kPiece);
    Settle();
    EXPECT_EQ(failed.load(), 2);
    EXPECT_TRUE(DiskTest::Eventually([&] { return !Lost(torrent).empty(); }));
    // Only piece 0 is reported. The torrent clears its bit in response, so the engine would
    // download the piece again.
    EXPECT_EQ(Lost(torrent), std::vector<int32_t>{0});
    EXPECT_FALSE(loops.OnLoop([this] { return torrent->bitfield.Get(0); }));
    disk->hook = nullptr;
}

// Runs three failing writes for each kind of failure, with fresh loops, writer, torrent and
// manager each time, so that neither the no-space state nor a torrent's error carries over into
// the next case.
TEST_F(DiskManagerThreadedTest, WriteFailuresAnswerOnceAndReachTheTorrent) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        bool diskFull;
        std::function<bool(const std::exception_ptr&)> kept;  // what the torrent's Error holds
    };
    const std::string name = "fake";
    const std::vector<Case> cases = {
        {"a full disk", [] { throw DiskFullException("No space", ENOSPC, "/x"); }, true, Holds<DiskFullException>},
        {"a full disk inside another failure",
         [] { throw TorrentException("wrapped", std::make_exception_ptr(DiskFullException("No space", ENOSPC, "/x"))); },
         true, Holds<DiskFullException>},
        {"a path that is too long", [] { throw PathTooLongException("File name too long", ENAMETOOLONG, "/x"); }, false,
         [name](const std::exception_ptr& e) {
             try {
                 std::rethrow_exception(e);
             } catch (const PathTooLongException& p) {
                 // The manager replaces this exception with one that names the torrent and keeps
                 // the first one inside, so both parts are checked.
                 return p.TorrentName() == name && p.InnerException() != nullptr;
             } catch (...) {
                 return false;
             }
         }},
        {"another failure", [] { throw StorageException("I/O error", EIO, "/x"); }, false, Holds<StorageException>},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loops caseLoops;
        auto recorder = std::make_shared<RecordingWriter>();
        recorder->hook = [&](const std::string& op, const FilePtr&, int64_t, int64_t) {
            if (op == "write") {
                c.fail();
            }
        };
        auto t = std::make_shared<FakeTorrent>(DiskTest::MakeFiles({kPiece}, "/nonexistent", kPiece), kPiece, name);
        DiskManager dm(caseLoops.engine, recorder, caseLoops.io, caseLoops.clock);
        caseLoops.WatchTicks();
        std::vector<std::shared_ptr<std::atomic<int>>> answers;
        std::atomic<int> falses{0};
        std::atomic<bool> sawNoSpace{false};  // as a failed write is answered
        for (int i = 0; i < 3; ++i) {
            auto count = std::make_shared<std::atomic<int>>(0);
            answers.push_back(count);
            dm.QueueWrite(t, int64_t{i} * kBlock, std::span<const uint8_t>(data), kBlock,
                          [count, &falses, &sawNoSpace, &dm](bool done) {
                              // Looked at inside the answer because the no-space state is
                              // short-lived: a later pass clears it, and by the end of the case
                              // HasDiskSpace is true again.
                              if (!done && !dm.HasDiskSpace()) {
                                  sawNoSpace = true;
                              }
                              // Counted before falses, so once falses reaches 3 each write's own
                              // count is already up to date.
                              ++*count;
                              falses += !done;
                          });
        }
        caseLoops.io.Drain();
        // A full disk stops the pass it is seen in and skips the next one's writes.
        for (int second = 0; second < 8 && falses.load() < 3; ++second) {
            caseLoops.Tick();
            DiskTest::Eventually([&] { return recorder->WritesNow() == 0; });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(DiskTest::Eventually([&] { return falses.load() == 3; }));
        EXPECT_EQ(sawNoSpace.load(), c.diskFull);
        // Never queued again: later passes write nothing more and nobody hears twice.
        caseLoops.Tick();
        caseLoops.Tick();
        // One attempt per write: a failed write is answered and forgotten, never retried.
        EXPECT_EQ(recorder->Count("write"), 3u);
        EXPECT_EQ(dm.QueuedWrites(), 0);
        EXPECT_TRUE(dm.HasDiskSpace());
        for (const auto& count : answers) {
            EXPECT_EQ(count->load(), 1);
        }
        // The first failure is kept; the torrent was already in error for the other two.
        auto errors = caseLoops.OnLoop([t] { return t->errors; });
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].Reason(), Reason::WriteFailure);
        EXPECT_TRUE(c.kept(errors[0].Exception()));
        // Needed before the scope ends: answers, falses and sawNoSpace are declared after dm and
        // would be destroyed before it, while its callbacks still refer to them.
        dm.Dispose();
    }
}

TEST_F(DiskManagerThreadedTest, CancellingFailsOnlyThatTorrentsQueuedTransfers) {
    auto other = std::make_shared<FakeTorrent>(DiskTest::MakeFiles({kPiece}, "/nonexistent", kPiece), kPiece, "other", 2);
    Start(disk);
    std::vector<std::pair<std::string, bool>> answers;
    std::mutex mutex;
    // Builds a callback that records its label and result. The mutex is needed because answers may
    // come on different threads.
    auto note = [&](std::string what) {
        return [&, what](bool done) {
            std::lock_guard lock(mutex);
            answers.emplace_back(what, done);
        };
    };
    std::vector<uint8_t> buffer(kBlock);
    // Nothing passes for now: the budgets stay at 0.
    manager->ReadLimiter().UpdateChunks(1, 0);
    manager->WriteLimiter().UpdateChunks(1, 0);
    manager->QueueWrite(torrent, 0, data, kBlock, note("a0"));
    manager->QueueWrite(other, 0, data, kBlock, note("b0"));
    manager->QueueRead(torrent, 0, buffer, kBlock, note("a-read"));
    manager->QueueWrite(torrent, kBlock, std::span<const uint8_t>(data).subspan(kBlock), kBlock, note("a1"));
    manager->QueueWrite(other, kBlock, std::span<const uint8_t>(data).subspan(kBlock), kBlock, note("b1"));
    loops.io.Drain();
    loops.Tick();
    EXPECT_EQ(disk->Count("write"), 0u);
    // Takes a0, a1 and a-read out of queues in which they are mixed with b0 and b1, which must
    // stay untouched and in order.
    manager->CancelPendingOperations(torrent);
    {
        std::lock_guard lock(mutex);
        // At once, as failed; the queued read too.
        EXPECT_EQ(answers.size(), 3u);
        for (const auto& [what, done] : answers) {
            EXPECT_EQ(what[0], 'a');
            EXPECT_FALSE(done);
        }
    }
    // The other torrent's writes keep their order: with a budget of one block a pass, b0 goes first.
    // The budget set here and the first pass's may both be spent by the end of that pass.
    manager->WriteLimiter().UpdateChunks(kBlock, 0);
    for (int second = 0; second < 6 && disk->Count("write") < 2; ++second) {
        loops.Tick([&] { manager->WriteLimiter().UpdateChunks(kBlock, manager->WriteRate()); });
        // An admitted write reaches the writer on a pool thread: let it arrive before the next pass.
        DiskTest::Eventually([&] {
            // Expects one write after the first pass and two from the second on, and waits until
            // none is in progress, so that one pass's write cannot be recorded after the next
            // one's.
            return disk->Count("write") >= std::min<size_t>(2, static_cast<size_t>(second) + 1) &&
                   disk->WritesNow() == 0;
        });
        EXPECT_LE(disk->Count("write"), static_cast<size_t>(second + 2));
    }
    auto writes = disk->Calls("write");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].offset, 0);
    EXPECT_EQ(writes[1].offset, kBlock);
    // Both torrents use the same offsets, so only the file shows that these writes belong to the
    // other torrent.
    EXPECT_EQ(writes[0].file, other->AllFiles()[0].get());
    // A write's answer follows its call to the writer: the last one may still be on its way (and
    // must have arrived before `answers` goes out of scope).
    EXPECT_TRUE(DiskTest::Eventually([&] {
        std::lock_guard lock(mutex);
        return answers.size() == 5u;
    }));
}

TEST_F(DiskManagerThreadedTest, StoppingWritesOutWhatIsCached) {
    auto cache = std::make_shared<MemoryWriter>(disk, 64 << 20);
    Start(cache);
    WritePiece(torrent, 0);
    WritePiece(torrent, 1);
    Settle();
    // Piece 0 hashed and set, not yet flushed; piece 1 only written.
    loops.OnLoop([this] { torrent->SetPiece(0, true); });
    // Nothing is queued any more, as the writes were answered when they were cached. Cancelling
    // must not throw those cached blocks away; closing the streams then has to write them out.
    manager->CancelPendingOperations(torrent);
    auto closed = manager->CloseFileStreams(torrent);
    ASSERT_TRUE(closed->WaitOne(std::chrono::seconds(20)));
    EXPECT_EQ(cache->Used(), 0);
    for (const FilePtr& file : torrent->AllFiles()) {
        std::vector<uint8_t> stored = disk->Data(file);
        // A file's Offset is where it starts in the torrent, so each file is compared with its own
        // part of the pattern.
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), data.begin() + file->Offset())) << file->Path();
    }
    EXPECT_TRUE(Lost(torrent).empty());
    EXPECT_TRUE(Errors(torrent).empty());
    EXPECT_EQ(disk->Count("close"), 2u);
    // Nothing is cached any more, but nothing was lost either, so the piece still counts as
    // stored.
    EXPECT_TRUE(Flush(torrent, 0));
}

// The opposite outcome of a stop: the cached blocks cannot be written and are dropped, so even
// piece 0, hashed and set, must be taken back from the torrent.
TEST_F(DiskManagerThreadedTest, StoppingOnAFullDiskDropsThePiecesThatAreNotStored) {
    auto cache = std::make_shared<MemoryWriter>(disk, 64 << 20);
    Start(cache);
    WritePiece(torrent, 0);
    WritePiece(torrent, 1);
    Settle();
    loops.OnLoop([this] { torrent->SetPiece(0, true); });
    disk->hook = [](const std::string& op, const FilePtr&, int64_t, int64_t) {
        if (op == "write") {
            throw DiskFullException("No space", ENOSPC, "/x");
        }
    };
    manager->CancelPendingOperations(torrent);
    auto closed = manager->CloseFileStreams(torrent);
    ASSERT_TRUE(closed->WaitOne(std::chrono::seconds(20)));
    // By the time the handle is set the torrent has been told, on its loop.
    EXPECT_EQ(Lost(torrent), (std::vector<int32_t>{0, 1}));
    EXPECT_FALSE(loops.OnLoop([this] { return torrent->bitfield.Get(0); }));
    EXPECT_FALSE(loops.OnLoop([this] { return torrent->AllFiles()[0]->BitField().Get(0); }));
    EXPECT_EQ(cache->Used(), 0);
    auto errors = Errors(torrent);
    // Both pieces failed to reach the disk, but the torrent is put in error once.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(Holds<DiskFullException>(errors[0].Exception()));
    // A flush of a piece whose data was dropped does not report it stored.
    disk->hook = nullptr;
    // The cache is empty here too, yet this flush must fail: the manager remembers that the
    // piece's data was dropped. Answering true would let the engine count bytes as stored that
    // exist nowhere.
    EXPECT_FALSE(Flush(torrent, 0));
    // Once written again it is.
    WritePiece(torrent, 0);
    Settle();
    EXPECT_TRUE(Flush(torrent, 0));
}

// The cache holds exactly one block, so caching a block of the second torrent forces out the first
// torrent's. The failure belongs to the owner of the block being written out, not to the torrent
// whose write caused it.
TEST_F(DiskManagerThreadedTest, AFullDiskOfOneTorrentDoesNotFailAnothersWrites) {
    auto other = std::make_shared<FakeTorrent>(DiskTest::MakeFiles({kPiece}, "/nonexistent", kPiece), kPiece, "other", 2);
    const FilePtr blocked = torrent->AllFiles()[0];
    disk->hook = [&](const std::string& op, const FilePtr& file, int64_t, int64_t) {
        if (op == "write" && file == blocked) {
            throw DiskFullException("No space", ENOSPC, "/x");
        }
    };
    auto cache = std::make_shared<MemoryWriter>(disk, kBlock);
    Start(cache);
    Write(torrent, 0);
    Settle();
    EXPECT_EQ(ok, 1);  // cached
    Write(other, 0);   // makes room by writing the first torrent's block, which fails
    Settle();
    EXPECT_EQ(ok, 2);
    // Read from the recorder beneath the cache: with no room made, the second torrent's block went
    // straight to the disk. One byte serves as a sample.
    EXPECT_EQ(disk->Data(other->AllFiles()[0])[7], data[7]);
    ASSERT_TRUE(DiskTest::Eventually([&] { return !Errors(torrent).empty(); }));
    EXPECT_TRUE(Errors(other).empty());
    EXPECT_EQ(Errors(torrent)[0].Reason(), Reason::WriteFailure);
}

TEST_F(DiskManagerThreadedTest, FilesAreMovedCheckedAndTheirFailuresReported) {
    Rivulo::Testing::TempDir dir{"disk-manager-move"};
    fs::create_directories(dir.Path() / "a");
    fs::create_directories(dir.Path() / "b");
    auto t = std::make_shared<FakeTorrent>(DiskTest::MakeFiles({kPiece, kPiece}, dir.Path() / "a", kPiece), kPiece);
    // A real disk writer under the cache, because this test checks files on the file system.
    auto cache = std::make_shared<MemoryWriter>(std::make_shared<Zelvano::Client::PieceWriters::DiskWriter>(), 64 << 20);
    Start(cache);
    const auto& files = t->AllFiles();
    EXPECT_FALSE(manager->CheckAnyFilesExist(t));
    WritePiece(t, 0);
    Settle();
    EXPECT_TRUE(Flush(t, 0));
    EXPECT_TRUE(manager->CheckFileExists(t, files[0]));
    EXPECT_TRUE(manager->CheckAnyFilesExist(t));
    // Only piece 0 was flushed, and it fills file 0 exactly, so file 1 has not been created yet.
    EXPECT_FALSE(manager->CheckAllFilesExist(t, files));
    // Piece 1 is still in memory when the files move: it lands in the moved file.
    WritePiece(t, 1);
    Settle();
    EXPECT_TRUE(manager->MoveFiles(t, dir.Path() / "b", false));
    for (const FilePtr& file : files) {
        // The file object itself must know its new folder, or later reads and writes would go to
        // the old path.
        EXPECT_EQ(file->TargetFolder(), dir.Path() / "b");
        std::vector<uint8_t> stored = DiskTest::ReadWhole(dir.Path() / "b" / file->Path());
        ASSERT_EQ(stored.size(), static_cast<size_t>(kPiece));
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), data.begin() + file->Offset())) << file->Path();
    }
    EXPECT_FALSE(fs::exists(dir.Path() / "a" / files[0]->Path()));
    EXPECT_TRUE(manager->CheckAllFilesExist(t, files));
    // Moves a single file back, which shows that files of one torrent may lie in different
    // folders.
    EXPECT_TRUE(manager->MoveFile(t, files[0], dir.Path() / "a"));
    EXPECT_TRUE(fs::exists(dir.Path() / "a" / files[0]->Path()));
    EXPECT_TRUE(Errors(t).empty());

    // A move onto a path blocked by a regular file fails into the torrent's error state.
    DiskTest::WriteWhole(dir.Path() / "blocked", {1});
    EXPECT_FALSE(manager->MoveFiles(t, dir.Path() / "blocked" / "c", false));
    ASSERT_TRUE(DiskTest::Eventually([&] { return !Errors(t).empty(); }));
    EXPECT_EQ(Errors(t)[0].Reason(), Reason::WriteFailure);
}

// A check that throws is answered as false, and the cause goes to the torrent. It counts as a read
// failure, whereas a failed move counts as a write failure.
TEST_F(DiskManagerThreadedTest, AFailedExistenceCheckIsAReadFailure) {
    disk->hook = [](const std::string& op, const FilePtr&, int64_t, int64_t) {
        if (op == "exists") {
            throw StorageException("I/O error", EIO, "/x");
        }
    };
    Start(disk);
    EXPECT_FALSE(manager->CheckAnyFilesExist(torrent));
    EXPECT_FALSE(manager->CheckFileExists(torrent, torrent->AllFiles()[0]));
    ASSERT_TRUE(DiskTest::Eventually([&] { return !Errors(torrent).empty(); }));
    EXPECT_EQ(Errors(torrent)[0].Reason(), Reason::ReadFailure);
}

// Bad arguments throw from the call itself instead of failing later through the callback, and
// nothing is queued for them.
TEST_F(DiskManagerThreadedTest, ArgumentsAreCheckedOnTheCallersThread) {
    Start(disk);
    std::vector<uint8_t> small(100);
    EXPECT_THROW(manager->QueueWrite(nullptr, 0, data, kBlock, nullptr), Zelvano::ArgumentNullException);
    EXPECT_THROW(manager->QueueWrite(torrent, 0, small, kBlock, nullptr), Zelvano::ArgumentOutOfRangeException);
    // Starts 10 bytes before the end of the torrent, so a block of 16384 would run past it.
    EXPECT_THROW(manager->QueueWrite(torrent, torrent->Size() - 10, data, kBlock, nullptr),
                 Zelvano::ArgumentOutOfRangeException);
    EXPECT_THROW(manager->QueueRead(torrent, -1, small, 10, nullptr), Zelvano::ArgumentOutOfRangeException);
    // The torrent has pieces 0 and 1, so 2 is the first index out of range.
    EXPECT_THROW(manager->QueueFlush(torrent, 2, nullptr), Zelvano::ArgumentOutOfRangeException);
    EXPECT_EQ(manager->QueuedWrites(), 0);
}

TEST_F(DiskManagerThreadedTest, DisposeFailsWhatIsQueuedAndEverythingAfter) {
    Start(std::make_shared<MemoryWriter>(disk, 64 << 20));
    Write(torrent, 0);
    Write(torrent, kBlock);
    // The first pass starts no writes, so both are certain to be still queued when the manager is
    // disposed.
    loops.io.Drain();
    manager->Dispose();
    // Checked without waiting: Dispose answers the queued writes before it returns.
    EXPECT_EQ(failed, 2);
    EXPECT_TRUE(manager->Disposed());
    EXPECT_EQ(disk->Count("dispose"), 1u);
    // A second call must do nothing, and TearDown relies on that when it disposes this manager
    // once more.
    manager->Dispose();
    EXPECT_EQ(disk->Count("dispose"), 1u);
    Write(torrent, 0);
    EXPECT_EQ(failed, 3);
    EXPECT_EQ(Hash(torrent, 0), std::nullopt);
    EXPECT_FALSE(Flush(torrent, 0));
    // The handle has to be set even after disposal, or a caller waiting for the files to close
    // would hang.
    EXPECT_TRUE(manager->CloseFileStreams(torrent)->WaitOne(std::chrono::seconds(20)));
    EXPECT_EQ(disk->Count("write"), 0u);
}

}  // namespace
