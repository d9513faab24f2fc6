// The whole writer chain (write cache, disk writer, open-file cache) on real files, driven by 8
// threads at once: directly, and through the disk manager at its limits of 4 writes and 4 reads
// in progress.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "engine/client/disk/DiskManager.h"
#include "engine/client/disk/MemoryWriter.h"
#include "engine/client/disk/DiskWriter.h"
#include "engine/client/disk/tests/DiskManagerTestSupport.h"
#include "platform/core/Cancellation.h"
#include "tests/support/TempDir.h"

namespace {

using namespace DiskManagerTest;
using Zelvano::Client::PieceWriters::MemoryWriter;
namespace fs = std::filesystem;

constexpr int32_t kBlock = 16384;
constexpr int kThreads = 8;

TEST(WriterChainThreadedTest, TheCacheTakesEightThreadsAtOnce) {
    Rivulo::Testing::TempDir dir{"writer-chain"};
    // Four files whose blocks the threads share out, and one that is written and cancelled.
    std::vector<FilePtr> files = DiskTest::MakeFiles({64 * kBlock, 48 * kBlock, 40 * kBlock, 56 * kBlock, 16 * kBlock},
                                                     dir.Path(), 4 * kBlock);
    const int64_t kept = DiskTest::TotalSize(files) - files[4]->Length();
    std::vector<uint8_t> data = DiskTest::Pattern(static_cast<size_t>(DiskTest::TotalSize(files)), 11);
    auto disk = std::make_shared<Zelvano::Client::PieceWriters::DiskWriter>();
    // Room for a few blocks only: making room and write-through happen all the time.
    auto cache = std::make_shared<MemoryWriter>(disk, 6 * kBlock);

    // Making room may meet a block of the file being cancelled: that failure is the other file's.
    std::atomic<int> othersFailures{0};
    cache->SetFlushFailureHandler([&](const FilePtr& file, std::exception_ptr failure) {
        EXPECT_EQ(file, files[4]);
        EXPECT_TRUE(Rivulo::Platform::IsCancellation(failure));
        ++othersFailures;
    });
    std::atomic<int> mismatches{0};
    std::atomic<int> readsFromCacheOrDisk{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<uint32_t>(t));
            std::vector<uint8_t> buffer(2 * kBlock);
            if (t == kThreads - 1) {
                // Writes, reads and discards the last file's blocks over and over.
                for (int round = 0; round < 200; ++round) {
                    const int64_t offset = int64_t{static_cast<int>(random() % 16)} * kBlock;
                    try {
                        cache->Write(files[4], offset, std::span<const uint8_t>(data).subspan(kept + offset), 0,
                                     kBlock);
                        cache->Read(files[4], offset, buffer, 0, kBlock);
                    } catch (const Rivulo::Platform::OperationCanceledException&) {
                        // its own cancellation caught up with it
                    }
                    if (round % 7 == 0) {
                        cache->CancelOperations(files[4]);
                    }
                }
                return;
            }
            // Thread t owns every (kThreads - 1)th block of the first four files.
            std::vector<std::pair<int, int64_t>> mine;
            for (int f = 0; f < 4; ++f) {
                for (int64_t offset = 0; offset < files[f]->Length(); offset += kBlock) {
                    if ((offset / kBlock + f) % (kThreads - 1) == t) {
                        mine.emplace_back(f, offset);
                    }
                }
            }
            std::shuffle(mine.begin(), mine.end(), random);
            for (const auto& [f, offset] : mine) {
                const FilePtr& file = files[static_cast<size_t>(f)];
                const int64_t at = file->Offset() + offset;
                cache->Write(file, offset, std::span<const uint8_t>(data).subspan(at), 0, kBlock);
                // Read back at once: from memory, from disk, or both.
                if (cache->Read(file, offset, buffer, 0, kBlock) != kBlock ||
                    !std::equal(buffer.begin(), buffer.begin() + kBlock, data.begin() + at)) {
                    ++mismatches;
                }
                ++readsFromCacheOrDisk;
                // A wider read that may take in other threads' blocks (written or not).
                if (offset + 2 * kBlock <= file->Length()) {
                    cache->Read(file, offset, buffer, 0, 2 * kBlock);
                }
                if (random() % 5 == 0) {
                    cache->Flush(file, offset, kBlock);
                }
                if (random() % 11 == 0) {
                    try {
                        cache->FlushFirst();
                    } catch (const Rivulo::Platform::OperationCanceledException&) {
                        // the first block was one of the cancelled file's
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GT(readsFromCacheOrDisk.load(), 0);
    cache->CancelOperations(files[4]);
    for (int f = 0; f < 4; ++f) {
        cache->Flush(files[static_cast<size_t>(f)]);
    }
    EXPECT_EQ(cache->Used(), 0);
    cache->Dispose();
    for (int f = 0; f < 4; ++f) {
        const FilePtr& file = files[static_cast<size_t>(f)];
        std::vector<uint8_t> stored = DiskTest::ReadWhole(dir.Path() / file->Path());
        ASSERT_EQ(stored.size(), static_cast<size_t>(file->Length()));
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), data.begin() + file->Offset())) << file->Path();
    }
}

TEST(WriterChainThreadedTest, TheDiskManagerAtItsLimits) {
    Rivulo::Testing::TempDir dir{"disk-manager-limits"};
    constexpr int32_t kPiece = 4 * kBlock;
    auto torrent = std::make_shared<FakeTorrent>(
        DiskTest::MakeFiles({40 * kBlock, 3 * kBlock + 100, 37 * kBlock - 100, 48 * kBlock}, dir.Path(), kPiece), kPiece);
    std::vector<uint8_t> data = DiskTest::Pattern(static_cast<size_t>(torrent->Size()), 5);
    auto cache = std::make_shared<MemoryWriter>(std::make_shared<Zelvano::Client::PieceWriters::DiskWriter>(), 16 * kBlock);
    // Each transfer takes a moment, so that the slots fill up.
    auto head = std::make_shared<CountingWriter>(cache, std::chrono::microseconds(300));
    MainLoop engine;
    DiskManager manager(engine, head);  // on the process's disk loop, with its real ticks

    const int pieces = torrent->PieceCount();
    std::atomic<int> writes{0}, writeFailures{0}, reads{0}, readFailures{0}, hashes{0}, badHashes{0}, flushes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<uint32_t>(100 + t));
            for (int piece = t; piece < pieces; piece += kThreads) {
                const int64_t start = int64_t{piece} * kPiece;
                const int64_t end = std::min<int64_t>(start + kPiece, torrent->Size());
                // The blocks of the piece, in some order; wait for them.
                std::vector<int64_t> offsets;
                for (int64_t offset = start; offset < end; offset += kBlock) {
                    offsets.push_back(offset);
                }
                std::shuffle(offsets.begin(), offsets.end(), random);
                std::vector<std::future<bool>> written;
                for (int64_t offset : offsets) {
                    auto done = std::make_shared<std::promise<bool>>();
                    written.push_back(done->get_future());
                    manager.QueueWrite(torrent, offset, std::span<const uint8_t>(data).subspan(static_cast<size_t>(offset)),
                                       static_cast<int32_t>(std::min<int64_t>(kBlock, end - offset)),
                                       [done](bool ok) { done->set_value(ok); });
                }
                for (auto& w : written) {
                    ++(w.get() ? writes : writeFailures);
                }
                // Read some of it back, across block edges.
                std::vector<std::future<bool>> readBack;
                std::vector<std::shared_ptr<std::vector<uint8_t>>> buffers;
                for (int i = 0; i < 4; ++i) {
                    const int64_t offset = start + static_cast<int64_t>(random() % static_cast<uint32_t>(end - start));
                    const int32_t count = static_cast<int32_t>(std::min<int64_t>(kBlock, end - offset));
                    auto buffer = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(count));
                    auto done = std::make_shared<std::promise<bool>>();
                    readBack.push_back(done->get_future());
                    buffers.push_back(buffer);
                    manager.QueueRead(torrent, offset, *buffer, count, [done, buffer, &data, offset](bool ok) {
                        done->set_value(ok && std::equal(buffer->begin(), buffer->end(), data.begin() + offset));
                    });
                }
                for (auto& r : readBack) {
                    ++(r.get() ? reads : readFailures);
                }
                auto hashed = std::make_shared<std::promise<bool>>();
                auto expected = Sha1Of(std::span<const uint8_t>(data).subspan(static_cast<size_t>(start),
                                                                              static_cast<size_t>(end - start)));
                manager.BeginGetHash(torrent, piece, [hashed, expected, torrent, piece](std::optional<DiskManager::Sha1Value> hash) {
                    // On the engine loop, where the bit fields change while flushes of other
                    // pieces decide which files to close.
                    if (hash == expected) {
                        torrent->SetPiece(piece, true);
                    }
                    hashed->set_value(hash == expected);
                });
                ++(hashed->get_future().get() ? hashes : badHashes);
                auto flushed = std::make_shared<std::promise<bool>>();
                manager.QueueFlush(torrent, piece, [flushed](bool ok) { flushed->set_value(ok); });
                flushes += flushed->get_future().get();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(writeFailures.load(), 0);
    EXPECT_EQ(readFailures.load(), 0);
    EXPECT_EQ(badHashes.load(), 0);
    EXPECT_EQ(hashes.load(), pieces);
    EXPECT_EQ(flushes.load(), pieces);
    EXPECT_EQ(head->MaxWritesAtOnce(), DiskManager::MaxWritesInProgress);
    EXPECT_EQ(head->MaxReadsAtOnce(), DiskManager::MaxReadsInProgress);
    EXPECT_EQ(manager.TotalWritten(), torrent->Size());
    EXPECT_EQ(manager.QueuedWrites(), 0);
    manager.Dispose();
    for (const FilePtr& file : torrent->AllFiles()) {
        std::vector<uint8_t> stored = DiskTest::ReadWhole(dir.Path() / file->Path());
        ASSERT_EQ(stored.size(), static_cast<size_t>(file->Length()));
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), data.begin() + file->Offset())) << file->Path();
    }
}

}  // namespace
