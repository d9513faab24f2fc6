// The write cache over a recording writer: what reaches the next writer, when, and in which
// pieces; reads from memory, from the next writer and from both; lost data.

#include <gtest/gtest.h>

#include <cerrno>

#include "engine/client/disk/MemoryWriter.h"
#include "engine/client/disk/StorageErrors.h"
#include "engine/client/disk/tests/DiskManagerTestSupport.h"

namespace {

using namespace DiskManagerTest;
using Zelvano::ArgumentOutOfRangeException;
using Zelvano::Client::DiskFullException;
using Zelvano::Client::PieceWriters::DataLostException;
using Zelvano::Client::PieceWriters::MemoryWriter;

// Block n starts at n * 16384. The offsets and expected sizes below are mostly given in these
// units.
constexpr int32_t kBlock = 16384;

// A MemoryWriter sits on a RecordingWriter, which keeps the bytes it is given and a list of calls,
// so a test can see when data leaves the cache and in what sizes. Write puts blocks in memory, and
// they move on when a flush, a close, a move, a dispose or a lack of room sends them. Used() tells
// how many bytes are still held. Data that was accepted and then dropped is remembered as lost,
// and flushes of that range fail until it is written again.
class MemoryWriterTest : public ::testing::Test {
protected:
    // The flush buffer size is static and so shared by all caches in the process. It is reset
    // before and after each test, or the 20000 set by the coalescing test would change the write
    // sizes in later ones.
    void SetUp() override { MemoryWriter::SetFlushBufferSize(MemoryWriter::DefaultFlushBufferSize); }
    void TearDown() override { MemoryWriter::SetFlushBufferSize(MemoryWriter::DefaultFlushBufferSize); }

    std::shared_ptr<RecordingWriter> next = std::make_shared<RecordingWriter>();
    // The folder need not exist, because the recording writer takes the place of the disk. The
    // lengths are 4 MiB and 1 MiB.
    std::vector<FilePtr> files = DiskTest::MakeFiles({4 << 20, 1 << 20}, "/nonexistent");
    FilePtr file = files[0];
    std::vector<uint8_t> data = DiskTest::Pattern(1 << 20, 7);

    // The pattern from `offset` on. Written at the same file offset, byte n of the file equals
    // data[n], which lets the tests compare what they read with `data` directly. The pattern is 1
    // MiB long, so `offset` must not go past that.
    std::span<const uint8_t> At(int64_t offset) const { return std::span<const uint8_t>(data).subspan(offset); }

    // Writes `count` bytes of the pattern at each offset.
    void WriteBlocks(MemoryWriter& cache, const std::vector<int64_t>& offsets, int32_t count = kBlock) {
        for (int64_t offset : offsets) {
            cache.Write(file, offset, At(offset), 0, count);
        }
    }

    static std::vector<int64_t> Sizes(const std::vector<RecordingWriter::Call>& calls) {
        std::vector<int64_t> sizes;
        for (const auto& call : calls) {
            sizes.push_back(call.count);
        }
        return sizes;
    }
};

TEST_F(MemoryWriterTest, SmallCapacityWritesStraightThrough) {
    struct Case {
        int64_t capacity;
        int32_t count;
        bool cached;
    };
    // A write goes past the cache when it is larger than the whole capacity: 16384 bytes do not
    // fit in 16383, but exactly fill 16384. The last case shows that the size of the write
    // decides, since 100 bytes are cached at the same capacity of 16383.
    for (const Case& c : {Case{0, kBlock, false}, Case{kBlock - 1, kBlock, false}, Case{kBlock, kBlock, true},
                          Case{kBlock - 1, 100, true}}) {
        SCOPED_TRACE(c.capacity);
        auto recorder = std::make_shared<RecordingWriter>();
        MemoryWriter cache(recorder, c.capacity);
        cache.Write(file, 0, At(0), 0, c.count);
        EXPECT_EQ(recorder->Count("write"), c.cached ? 0u : 1u);
        EXPECT_EQ(cache.Used(), c.cached ? c.count : 0);
    }
}

TEST_F(MemoryWriterTest, NegativeCapacityIsRefused) {
    EXPECT_THROW(MemoryWriter(next, -1), ArgumentOutOfRangeException);
    MemoryWriter cache(next, 10);
    EXPECT_THROW(cache.SetCapacity(-1), ArgumentOutOfRangeException);
    // A flush buffer of 0 is refused, while a capacity of 0 is allowed and used in the test above.
    EXPECT_THROW(MemoryWriter::SetFlushBufferSize(0), ArgumentOutOfRangeException);
}

TEST_F(MemoryWriterTest, ContiguousBlocksAreCoalesced) {
    struct Case {
        const char* name;
        std::vector<int64_t> offsets;
        int32_t flushBuffer;
        std::vector<int64_t> writes;  // sizes reaching the next writer, in order
        std::vector<int64_t> at;      // and their offsets
    };
    std::vector<int64_t> forty;
    for (int i = 0; i < 40; ++i) {
        forty.push_back(int64_t{i} * kBlock);
    }
    // Neighbouring blocks are joined into runs, and a run is cut at the flush buffer size, not at
    // block edges. Forty blocks are 655360 bytes and leave as 524288 + 131072. With a buffer of
    // 20000, three blocks are 49152 bytes and leave as 20000 + 20000 + 9152. A gap ends the run,
    // and the order of the writes does not matter because blocks leave by offset.
    const std::vector<Case> cases = {
        {"three in a row", {0, kBlock, 2 * kBlock}, MemoryWriter::DefaultFlushBufferSize, {3 * kBlock}, {0}},
        {"a gap before the third", {0, kBlock, 3 * kBlock}, MemoryWriter::DefaultFlushBufferSize,
         {2 * kBlock, kBlock}, {0, 3 * kBlock}},
        {"written out of order", {2 * kBlock, 0, kBlock}, MemoryWriter::DefaultFlushBufferSize, {3 * kBlock}, {0}},
        {"forty blocks", forty, MemoryWriter::DefaultFlushBufferSize, {524288, 131072}, {0, 524288}},
        {"a small flush buffer", {0, kBlock, 2 * kBlock}, 20000, {20000, 20000, 9152}, {0, 20000, 40000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the cache is made and filled, so the whole case runs with this size.
        MemoryWriter::SetFlushBufferSize(c.flushBuffer);
        auto recorder = std::make_shared<RecordingWriter>();
        MemoryWriter cache(recorder, 64 << 20);
        WriteBlocks(cache, c.offsets);
        // With 64 MiB of capacity nothing needs to make room, so the writes seen later come from
        // the flush.
        EXPECT_EQ(recorder->Count("write"), 0u);
        cache.Flush(file);
        auto writes = recorder->Calls("write");
        EXPECT_EQ(Sizes(writes), c.writes);
        std::vector<int64_t> at;
        for (const auto& w : writes) {
            at.push_back(w.offset);
        }
        EXPECT_EQ(at, c.at);
        // The next writer is flushed once for the whole call, however many writes came before it.
        EXPECT_EQ(recorder->Count("flush"), 1u);
        EXPECT_EQ(cache.Used(), 0);
        // What reached the next writer is what was written.
        std::vector<uint8_t> stored = recorder->Data(file);
        // Checks the written blocks alone, since in the gap case block 2 was not written.
        for (int64_t offset : c.offsets) {
            EXPECT_TRUE(std::equal(stored.begin() + offset, stored.begin() + offset + kBlock, data.begin() + offset));
        }
    }
}

TEST_F(MemoryWriterTest, RangedFlushTakesOnlyBlocksInsideTheRange) {
    MemoryWriter cache(next, 64 << 20);
    WriteBlocks(cache, {0, kBlock, 2 * kBlock, 3 * kBlock});
    // [8192, 3 blocks): blocks 1 and 2 lie inside; 0 and 3 cross the edges.
    cache.Flush(file, 8192, 3 * kBlock - 8192);
    // The range ends at 8192 + 40960 = 49152, exactly where block 2 ends and block 3 starts.
    // Blocks 1 and 2 therefore leave as one write of 32768 bytes at offset 16384.
    EXPECT_EQ(Sizes(next->Calls("write")), std::vector<int64_t>{2 * kBlock});
    EXPECT_EQ(next->Calls("write")[0].offset, kBlock);
    // Blocks 0 and 3 stay cached. A block that lies partly in the range is not split.
    EXPECT_EQ(cache.Used(), 2 * kBlock);
}

TEST_F(MemoryWriterTest, ReadsFromMemoryFromTheNextWriterOrBoth) {
    MemoryWriter cache(next, 64 << 20);
    // On "disk": two blocks of other bytes; in the cache: newer bytes for the second one and two
    // halves of a third.
    std::vector<uint8_t> old = DiskTest::Pattern(4 * kBlock, 99);
    // The next writer now holds [0, 32768). The cache will hold [16384, 49152), so block 1 exists
    // in both places and the cached copy is the newer.
    next->Write(file, 0, old, 0, 2 * kBlock);
    cache.Write(file, kBlock, At(kBlock), 0, kBlock);
    cache.Write(file, 2 * kBlock, At(2 * kBlock), 0, kBlock / 2);
    cache.Write(file, 2 * kBlock + kBlock / 2, At(2 * kBlock + kBlock / 2), 0, kBlock / 2);
    next->ClearCalls();

    struct Case {
        const char* name;
        int64_t offset;
        int32_t count;
        std::vector<int64_t> nextReads;  // sizes asked of the next writer
        int32_t result;
    };
    // The next writer is asked just for the parts the cache lacks. A read of 16384 bytes at 16383
    // asks it for one byte and takes the other 16383 from memory. In the last case block 2 is
    // cached but block 3 is nowhere, and the whole read returns 0, not the 16384 bytes that were
    // found.
    const std::vector<Case> cases = {
        {"two cached halves make a hit", 2 * kBlock, kBlock, {}, kBlock},
        {"inside one block", kBlock + 100, 1000, {}, 1000},
        {"disk then cache", 0, 2 * kBlock, {kBlock}, 2 * kBlock},
        {"one byte short of the cache", kBlock - 1, kBlock, {1}, kBlock},
        {"nothing on disk past the cache", 2 * kBlock, 2 * kBlock, {kBlock}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        next->ClearCalls();
        // The 8 bytes in front make the buffer offset differ from 0, so a read that ignored it
        // would put the bytes in the wrong place.
        std::vector<uint8_t> buffer(static_cast<size_t>(c.count) + 8, 0xEE);
        EXPECT_EQ(cache.Read(file, c.offset, buffer, 8, c.count), c.result);
        EXPECT_EQ(Sizes(next->Calls("read")), c.nextReads);
        if (c.result == c.count) {
            for (int32_t i = 0; i < c.count; ++i) {
                const int64_t at = c.offset + i;
                // Bytes below 16384 come from the old data on disk. From there on the cached bytes
                // must win, also for block 1, which the disk has too.
                const uint8_t want = at < kBlock ? old[static_cast<size_t>(at)] : data[static_cast<size_t>(at)];
                ASSERT_EQ(buffer[static_cast<size_t>(8 + i)], want) << "byte " << at;
            }
        }
    }
}

TEST_F(MemoryWriterTest, RewritingABlockKeepsOneCopy) {
    MemoryWriter cache(next, 64 << 20);
    cache.Write(file, 0, At(0), 0, kBlock);
    cache.Write(file, 0, At(kBlock), 0, kBlock);
    EXPECT_EQ(cache.Used(), kBlock);
    // The entry takes the size of the latest write at its offset, so Used() falls from 16384 to
    // 100 and the flush sends 100 bytes.
    cache.Write(file, 0, At(0), 0, 100);
    EXPECT_EQ(cache.Used(), 100);
    cache.Flush(file);
    ASSERT_EQ(next->Count("write"), 1u);
    EXPECT_EQ(next->Calls("write")[0].count, 100);
}

TEST_F(MemoryWriterTest, RoomIsMadeByWritingTheFirstBlockThrough) {
    MemoryWriter cache(next, 2 * kBlock);
    cache.Write(files[1], 5 * kBlock, At(0), 0, kBlock);
    cache.Write(file, 3 * kBlock, At(0), 0, kBlock);
    EXPECT_EQ(next->Count("write"), 0u);
    // Full: the next block pushes one out, lowest offset of a file first.
    cache.Write(file, 0, At(0), 0, kBlock);
    ASSERT_EQ(next->Count("write"), 1u);
    EXPECT_EQ(cache.Used(), 2 * kBlock);
    // The test leaves open which file gives up its block, so it reads back whatever the recorded
    // call names. The call is copied here because ClearCalls empties the record.
    const auto written = next->Calls("write")[0];
    std::vector<uint8_t> buffer(kBlock);
    // The block that went out is read from the next writer; the others from memory.
    next->ClearCalls();
    EXPECT_EQ(cache.Read(written.file == file.get() ? file : files[1], written.offset, buffer, 0, kBlock), kBlock);
    EXPECT_EQ(next->Count("read"), 1u);
}

TEST_F(MemoryWriterTest, AFailedFlushOfAnotherFileIsReportedAndTheNewBlockStillWritten) {
    // Fails writes of files[1] and no others, so a failure while making room can be told from a
    // failure of the new block itself.
    auto failingFirst = [this](const std::string& op, const FilePtr& f, int64_t, int64_t) {
        if (op == "write" && f == files[1]) {
            throw DiskFullException("full", ENOSPC, "/x");
        }
    };
    {
        SCOPED_TRACE("with a handler");
        auto recorder = std::make_shared<RecordingWriter>();
        recorder->hook = failingFirst;
        // There is room for one block, so writing `file` below first has to push out the block of
        // files[1], and that write fails.
        MemoryWriter cache(recorder, kBlock);
        std::vector<const Zelvano::Common::TorrentFile*> charged;
        // The handler is given the file whose block could not be written, not the one whose Write
        // was running. With a handler set, that Write does not throw.
        cache.SetFlushFailureHandler([&](const FilePtr& f, std::exception_ptr e) {
            charged.push_back(f.get());
            EXPECT_TRUE(Zelvano::Client::Storage::IsDiskFull(e));
        });
        cache.Write(files[1], 0, At(0), 0, kBlock);
        cache.Write(file, 0, At(0), 0, kBlock);
        EXPECT_EQ(charged, std::vector<const Zelvano::Common::TorrentFile*>{files[1].get()});
        // The new block went through; the other file's block stays cached for a later try.
        EXPECT_EQ(recorder->Data(file)[100], data[100]);
        // These bytes belong to files[1]. The new block could not be cached and went straight to
        // the next writer.
        EXPECT_EQ(cache.Used(), kBlock);
        EXPECT_FALSE(cache.HasLostData(file, 0, kBlock));
        recorder->hook = nullptr;
        cache.Flush(files[1]);
        EXPECT_EQ(cache.Used(), 0);
    }
    {
        SCOPED_TRACE("without one");
        auto recorder = std::make_shared<RecordingWriter>();
        recorder->hook = failingFirst;
        MemoryWriter cache(recorder, kBlock);
        cache.Write(files[1], 0, At(0), 0, kBlock);
        // Without a handler the same failure comes out of the Write for `file`, although the data
        // that failed belongs to files[1].
        EXPECT_THROW(cache.Write(file, 0, At(0), 0, kBlock), DiskFullException);
        EXPECT_EQ(cache.Used(), kBlock);
        // The new block was not passed on either: its bytes in the recorder are still zero.
        EXPECT_EQ(recorder->Data(file)[100], 0);
    }
}

TEST_F(MemoryWriterTest, AFailedFlushKeepsTheBlocks) {
    // Captured by reference, so the same hook can fail the first flush and let the second through.
    bool fail = true;
    next->hook = [&](const std::string& op, const FilePtr&, int64_t, int64_t) {
        if (op == "write" && fail) {
            throw DiskFullException("full", ENOSPC, "/x");
        }
    };
    MemoryWriter cache(next, 64 << 20);
    WriteBlocks(cache, {0, kBlock});
    EXPECT_THROW(cache.Flush(file), DiskFullException);
    // Blocks leave the cache once their write has succeeded, so a failed flush can simply be
    // called again.
    EXPECT_EQ(cache.Used(), 2 * kBlock);
    // Kept, not lost: the next flush writes them.
    EXPECT_FALSE(cache.HasLostData(file, 0, 2 * kBlock));
    fail = false;
    next->ClearCalls();
    cache.Flush(file);
    EXPECT_EQ(Sizes(next->Calls("write")), std::vector<int64_t>{2 * kBlock});
    EXPECT_EQ(cache.Used(), 0);
}

TEST_F(MemoryWriterTest, DiscardedOrUnwrittenDataMakesItsFlushFail) {
    MemoryWriter cache(next, 64 << 20);
    WriteBlocks(cache, {0, kBlock, 4 * kBlock});
    cache.Write(files[1], 0, At(0), 0, kBlock);
    // Drops the three cached blocks of `file` and marks their ranges as lost. The flushes below
    // must not report success for data that was accepted but did not reach the next writer.
    cache.CancelOperations(file);
    EXPECT_EQ(cache.Used(), kBlock);  // only the other file's block is left
    EXPECT_EQ(next->Count("cancel"), 1u);
    std::vector<uint8_t> buffer(kBlock);
    EXPECT_EQ(cache.Read(file, 0, buffer, 0, kBlock), 0);  // asked of the next writer, which has nothing
    EXPECT_EQ(next->Count("read"), 1u);

    EXPECT_THROW(cache.Flush(file, 0, 2 * kBlock), DataLostException);
    // The failed flush above did not clear the marks, so a flush of the whole file fails as well.
    EXPECT_THROW(cache.Flush(file), DataLostException);
    // A range with nothing cached and nothing lost flushes fine; so does the other file.
    EXPECT_NO_THROW(cache.Flush(file, 2 * kBlock, 2 * kBlock));
    EXPECT_NO_THROW(cache.Flush(files[1]));

    // Written again, the data counts again.
    WriteBlocks(cache, {0, kBlock});
    // Writing clears the mark for the written range alone: blocks 0 and 1 are good again, while
    // block 4 is still lost.
    EXPECT_NO_THROW(cache.Flush(file, 0, 2 * kBlock));
    EXPECT_THROW(cache.Flush(file, 4 * kBlock, kBlock), DataLostException);
    // The final argument sends the write straight to the next writer. That clears the mark too,
    // and the whole file can then be flushed.
    cache.Write(file, 4 * kBlock, At(4 * kBlock), 0, kBlock, true);
    EXPECT_NO_THROW(cache.Flush(file));

    // A write straight through that fails leaves the range lost too.
    next->hook = [](const std::string& op, const FilePtr&, int64_t, int64_t) {
        if (op == "write") {
            throw DiskFullException("full", ENOSPC, "/x");
        }
    };
    EXPECT_THROW(cache.Write(file, 8 * kBlock, At(0), 0, kBlock, true), DiskFullException);
    // The lost range is [131072, 147456), and asking about a single byte inside it is enough to
    // find it.
    EXPECT_TRUE(cache.HasLostData(file, 8 * kBlock + 5, 1));
    next->hook = nullptr;
    EXPECT_THROW(cache.Flush(file, 8 * kBlock, kBlock), DataLostException);
    // A write that stays in the cache also clears the mark, because the flush that follows can now
    // deliver the data.
    cache.Write(file, 8 * kBlock, At(0), 0, kBlock);
    EXPECT_NO_THROW(cache.Flush(file, 8 * kBlock, kBlock));
}

TEST_F(MemoryWriterTest, CloseMoveAndDisposeWriteTheBlocksFirst) {
    MemoryWriter cache(next, 64 << 20);
    WriteBlocks(cache, {0});
    cache.Write(files[1], 0, At(0), 0, kBlock);
    cache.Close(file);
    auto calls = next->Calls();
    ASSERT_GE(calls.size(), 2u);
    // The block has to go out before the close, so the write comes directly before it.
    EXPECT_EQ(calls[calls.size() - 2].op, "write");
    EXPECT_EQ(calls.back().op, "close");

    WriteBlocks(cache, {kBlock});
    cache.Move(file, "/elsewhere", false);
    calls = next->Calls();
    // Here the order differs from Close: the next writer moves the file first and the cached block
    // is written after that.
    EXPECT_EQ(calls[calls.size() - 3].op, "move");
    EXPECT_EQ(calls[calls.size() - 2].op, "write");
    EXPECT_EQ(file->TargetFolder(), std::filesystem::path("/elsewhere"));

    cache.Dispose();
    calls = next->Calls();
    EXPECT_EQ(calls.back().op, "dispose");
    EXPECT_EQ(cache.Used(), 0);
    // This block was cached before the Close of the other file and is written out by Dispose.
    EXPECT_EQ(next->Data(files[1])[10], data[10]);
}

TEST_F(MemoryWriterTest, WithoutANextWriterEverythingStaysInMemory) {
    MemoryWriter cache(nullptr, 0);
    // Neither the capacity of 0 nor the request to write straight through matters when there is no
    // next writer: the block is kept.
    cache.Write(file, 0, At(0), 0, kBlock, true);
    EXPECT_EQ(cache.Used(), kBlock);
    std::vector<uint8_t> buffer(kBlock);
    EXPECT_EQ(cache.Read(file, 0, buffer, 0, kBlock), kBlock);
    EXPECT_EQ(cache.Read(file, kBlock, buffer, 0, kBlock), 0);
    // Exists() is false although the block is in memory.
    EXPECT_FALSE(cache.Exists(file));
    cache.Flush(file);
    // A flush has nowhere to send the block, so it keeps it and does not fail.
    EXPECT_EQ(cache.Used(), kBlock);
}

TEST_F(MemoryWriterTest, ArgumentsAreChecked) {
    MemoryWriter cache(next, 64 << 20);
    std::vector<uint8_t> buffer(kBlock);
    EXPECT_THROW(cache.Write(nullptr, 0, At(0), 0, kBlock), Zelvano::ArgumentNullException);
    // The write would start 10 bytes before the end of the file and run past it.
    EXPECT_THROW(cache.Write(file, file->Length() - 10, At(0), 0, kBlock), ArgumentOutOfRangeException);
    EXPECT_THROW(cache.Read(file, -1, buffer, 0, 10), ArgumentOutOfRangeException);
    // The file range is fine here, but 10 + 16384 bytes do not fit in a buffer of 16384.
    EXPECT_THROW(cache.Read(file, 0, buffer, 10, kBlock), ArgumentOutOfRangeException);
    EXPECT_EQ(cache.Used(), 0);
}

}  // namespace
