// The writers under several threads: per-file serialisation of opens, cancellation of an open in
// progress, the open retries on the clock, eviction under load, and moves that wait for transfers.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <thread>

#include "engine/client/disk/DiskWriter.h"
#include "engine/client/disk/FileStreamBuffer.h"
#include "engine/client/disk/StorageErrors.h"
#include "engine/client/disk/tests/DiskTestSupport.h"
#include "platform/core/Clock.h"
#include "tests/support/TempDir.h"

namespace {

using namespace DiskTest;
using Rivulo::Platform::ManualClock;
using Rivulo::Platform::OperationCanceledException;
using Zelvano::Client::StorageException;
using Zelvano::Client::PieceWriters::DiskWriter;
using Zelvano::Client::PieceWriters::FileAccessMode;
using Zelvano::Client::PieceWriters::FileStreamBuffer;
namespace fs = std::filesystem;

// Puts the disk writer and its buffer of open streams under several threads and checks what comes
// out when opens, writes, closes and moves overlap. Where the order matters, a hook in the file
// layer holds a thread inside a chosen system call and raises a flag, and the test waits for that
// flag before its next step. A gate has to be opened before the held thread is joined, or the test
// would hang. The load tests rely on volume instead and compare every byte at the end.
class DiskWriterThreadedTest : public ::testing::Test {
protected:
    Rivulo::Testing::TempDir dir{"disk-threads"};
    FaultyFileLayer layer;
    fs::path Folder() const { return dir.Path() / "t"; }
    void SetUp() override { fs::create_directories(Folder()); }
};

TEST_F(DiskWriterThreadedTest, OpeningIsRetriedTenTimesAHundredMillisecondsApart) {
    // With 9 failures the tenth attempt succeeds; with 100 the tenth fails as well and its error
    // comes out.
    for (int failures : {9, 100}) {
        SCOPED_TRACE(failures);
        FaultyFileLayer faulty;
        std::atomic<int> failed{0};
        faulty.onOpen = [&](const char*, int) -> std::optional<int> {
            // fetch_add gives the value before adding: with 9 failures the calls that see 0 to 8
            // fail, and the tenth sees 9 and passes.
            return failed.fetch_add(1) < failures ? std::optional<int>(-EMFILE) : std::nullopt;
        };
        // The waits between attempts run on this clock, so the 900 ms pass without being waited
        // for.
        ManualClock clock;
        const auto start = clock.Now();
        FileStreamBuffer buffer(8, faulty, clock);
        auto files = MakeFiles({100}, Folder(), 16384, "retry" + std::to_string(failures));
        std::atomic<bool> done{false};
        // A plain int is enough: the opener sets it, and it is read after the join.
        int error = 0;
        std::thread opener([&] {
            try {
                buffer.GetStream(files[0], FileAccessMode::ReadWrite);
            } catch (const StorageException& e) {
                error = e.ErrorCode();
            }
            done = true;
        });
        // Each failed attempt waits on the clock until it is moved on by 100 ms; the clock moves
        // once per attempt.
        int waits = 0;
        while (!done) {
            // A waiter alone could be the one just released. The open count shows that the next
            // attempt has been made: after one advance, two opens are needed before the clock
            // moves again.
            if (clock.Waiters() > 0 && faulty.opens.load() == waits + 1) {
                clock.Advance(std::chrono::milliseconds(100));
                ++waits;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        opener.join();
        // Ten attempts have nine gaps. There is no wait after the last one, so the time comes to 9
        // x 100 ms.
        EXPECT_EQ(waits, 9);
        EXPECT_EQ(clock.Now() - start, std::chrono::milliseconds(900));
        EXPECT_EQ(faulty.opens.load(), 10);
        EXPECT_EQ(error, failures == 9 ? 0 : EMFILE);
        // A failed open leaves no entry behind in the buffer.
        EXPECT_EQ(buffer.OpenStreams(), failures == 9 ? 1u : 0u);
    }
}

TEST_F(DiskWriterThreadedTest, AFileIsOpenedOnceHoweverManyThreadsAskAtOnceAndOtherFilesOpenInParallel) {
    std::atomic<int> inOpen{0}, mostInOpen{0};
    layer.onOpen = [&](const char*, int) -> std::optional<int> {
        int now = ++inOpen;
        int seen = mostInOpen;
        // Raises the maximum without a lock. When another thread was faster, the exchange loads
        // its value into seen and the comparison is made again.
        while (now > seen && !mostInOpen.compare_exchange_weak(seen, now)) {
        }
        // Keeps each open going long enough for others to overlap with it.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        --inOpen;
        return std::nullopt;
    };
    auto same = MakeFiles({1000}, Folder(), 16384, "same");
    // Room for far more streams than the test opens, so no eviction changes the counts.
    FileStreamBuffer buffer(64, layer);
    std::vector<FileStreamBuffer::StreamPtr> streams(8);
    {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < streams.size(); ++i) {
            // Each thread fills its own slot of a vector that is not resized, so no lock is
            // needed.
            threads.emplace_back([&, i] { streams[i] = buffer.GetStream(same[0], FileAccessMode::ReadWrite); });
        }
        for (auto& t : threads) {
            t.join();
        }
    }
    EXPECT_EQ(layer.opens.load(), 1);
    EXPECT_EQ(mostInOpen.load(), 1);
    for (const auto& s : streams) {
        // The threads that came second get the very stream the first one opened.
        EXPECT_EQ(s, streams[0]);
    }

    auto different = MakeFiles({10, 10, 10, 10, 10, 10, 10, 10}, Folder(), 16384, "diff");
    std::vector<std::thread> threads;
    for (const auto& file : different) {
        threads.emplace_back([&, file] { buffer.GetStream(file, FileAccessMode::ReadWrite); });
    }
    for (auto& t : threads) {
        t.join();
    }
    // The maximum was 1 after the first part, so a higher value comes from these opens. How many
    // overlap is up to the scheduler, hence no exact number.
    EXPECT_GT(mostInOpen.load(), 1);
    // The shared file from the first part and the eight others.
    EXPECT_EQ(buffer.OpenStreams(), 9u);
}

TEST_F(DiskWriterThreadedTest, CancellingAFileBeingGrownFailsThatOpenAndTheOneWaitingThenTheNextSucceeds) {
    Gate grow;
    std::atomic<bool> growing{false};
    std::atomic<int> truncates{0};
    layer.onFTruncate = [&](int, int64_t) -> std::optional<int> {
        // Just the first growth is held; the open at the end of the test has to run freely.
        if (truncates++ == 0) {
            growing = true;
            grow.Wait();
        }
        return std::nullopt;
    };
    auto files = MakeFiles({1 << 20}, Folder());
    FileStreamBuffer buffer(8, layer);
    std::atomic<int> cancelled{0};
    auto open = [&] {
        try {
            buffer.GetStream(files[0], FileAccessMode::ReadWrite);
        } catch (const OperationCanceledException&) {
            ++cancelled;
        }
    };
    std::thread first(open);
    ASSERT_TRUE(Eventually([&] { return growing.load(); }));
    std::thread second(open);
    // The second open counts as pending while it waits for the first. Cancelling before both are
    // registered could miss it.
    ASSERT_TRUE(Eventually([&] { return buffer.PendingOperations(*files[0]) == 2; }));

    // The cancellation comes before the gate opens, or the first open could finish successfully.
    buffer.CancelOperations(files[0].get());
    grow.Open();
    first.join();
    second.join();
    EXPECT_EQ(cancelled.load(), 2);
    EXPECT_EQ(buffer.OpenStreams(), 0u);
    // The file keeps the size it was grown to; the next open starts afresh.
    EXPECT_EQ(fs::file_size(Folder() / "file0.bin"), uint64_t{1} << 20);
    // The cancellation applied to the opens pending at that time and does not stick to the file.
    auto stream = buffer.GetStream(files[0], FileAccessMode::ReadWrite);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->CanWrite());
}

TEST_F(DiskWriterThreadedTest, ManyThreadsWritingManyFilesThroughASmallCacheLoseNothing) {
    std::vector<int64_t> lengths(24);
    for (size_t i = 0; i < lengths.size(); ++i) {
        // Lengths from 40000 to 63000, so many blocks cross from one file into the next.
        lengths[i] = 40000 + static_cast<int64_t>(i) * 1000;
    }
    auto files = MakeFiles(lengths, Folder());
    const int64_t size = TotalSize(files);
    std::vector<uint8_t> data = Pattern(static_cast<size_t>(size));
    std::vector<int64_t> blocks;
    for (int64_t offset = 0; offset < size; offset += 16384) {
        blocks.push_back(offset);
    }
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(5));

    {
        // Four streams for eight threads and 24 files, so streams have to be evicted while other
        // threads work.
        DiskWriter writer(4, layer);
        std::atomic<size_t> next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 random(static_cast<uint32_t>(t));
                std::vector<uint8_t> back(16384);
                // The atomic counter hands each block to one thread. A thread ends when its number
                // is past the last block.
                for (size_t i = next++; i < blocks.size(); i = next++) {
                    int64_t offset = blocks[i];
                    int32_t count = static_cast<int32_t>(std::min<int64_t>(16384, size - offset));
                    writer.Write(files, offset, std::span<const uint8_t>(data).subspan(static_cast<size_t>(offset)), 0,
                                 count, 16384, size);
                    // Reads, flushes and closes of other files go on at the same time.
                    const auto& other = files[random() % files.size()];
                    switch (random() % 4) {
                        case 0:
                            writer.Flush(other);
                            break;
                        case 1:
                            writer.Close(other);
                            break;
                        default:
                            // The block this thread has just written must be readable even if
                            // another thread closed or evicted its file in between.
                            EXPECT_TRUE(writer.Read(files, offset, back, 0, count, 16384, size));
                            EXPECT_TRUE(std::equal(back.begin(), back.begin() + count, data.begin() + offset));
                            break;
                    }
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_LE(writer.StreamsBuffer().OpenStreams(), 4u);
        writer.Close(std::span<const FilePtr>(files));
    }
    // Checked after the writer is gone: as many closes as opens, so no descriptor was left behind
    // or closed twice.
    EXPECT_EQ(layer.opens.load(), layer.closes.load());
    for (const auto& file : files) {
        std::vector<uint8_t> expected(data.begin() + file->Offset(), data.begin() + file->Offset() + file->Length());
        EXPECT_EQ(ReadWhole(Folder() / file->Path()), expected) << file->Path();
    }
}

TEST_F(DiskWriterThreadedTest, AMoveAcrossFileSystemsWaitsForAWriteInProgressAndCarriesIt) {
    fs::path to = dir.Path() / "to";
    fs::create_directories(to);
    std::string prefix = Folder().string() + "/";
    layer.onRename = [prefix](const char* a, const char*, unsigned int) -> std::optional<int> {
        // rfind from position 0 tests for a prefix. Renames and links out of the torrent's folder
        // fail with EXDEV, as between file systems, which forces a copy although both folders are
        // on one disk.
        return std::string(a).rfind(prefix, 0) == 0 ? std::optional<int>(-EXDEV) : std::nullopt;
    };
    layer.onLink = [prefix](const char* a, const char*) -> std::optional<int> {
        return std::string(a).rfind(prefix, 0) == 0 ? std::optional<int>(-EXDEV) : std::nullopt;
    };
    Gate release;
    std::atomic<bool> writing{false};
    std::atomic<bool> held{true};
    layer.onPWrite = [&](int, size_t, int64_t offset) -> std::optional<int64_t> {
        // The exchange lets the hook hold one write at this offset; a later one there goes
        // straight through.
        if (offset == 50000 && held.exchange(false)) {
            writing = true;
            release.Wait();
        }
        return std::nullopt;
    };
    auto files = MakeFiles({100000}, Folder());
    std::vector<uint8_t> first = Pattern(1000, 1), second = Pattern(1000, 2);
    DiskWriter writer(8, layer);
    writer.Write(files[0], 0, first, 0, 1000);

    std::thread write([&] { writer.Write(files[0], 50000, second, 0, 1000); });
    ASSERT_TRUE(Eventually([&] { return writing.load(); }));
    std::atomic<bool> moved{false};
    std::thread move([&] {
        writer.Move(files[0], to, false);
        moved = true;
    });
    // Gives a move that does not wait the time to show itself in the two checks below.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(moved.load());
    EXPECT_FALSE(fs::exists(to / "file0.bin"));
    release.Open();
    write.join();
    move.join();

    EXPECT_FALSE(fs::exists(Folder() / "file0.bin"));
    std::vector<uint8_t> onDisk = ReadWhole(to / "file0.bin");
    // Full length with both blocks in place: the copy was taken after the held write had finished.
    ASSERT_EQ(onDisk.size(), 100000u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), onDisk.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), onDisk.begin() + 50000));
}

TEST_F(DiskWriterThreadedTest, ExistenceAndReadsFromManyThreadsAgree) {
    auto files = MakeFiles({5000, 5000}, Folder());
    std::vector<uint8_t> data = Pattern(5000);
    WriteWhole(Folder() / "file0.bin", data);
    // Room for one stream, shared by eight threads that read one file and ask for another that is
    // absent.
    DiskWriter writer(1, layer);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            std::vector<uint8_t> back(5000);
            for (int i = 0; i < 50; ++i) {
                if (!writer.Exists(files[0]) || writer.Exists(files[1])) {
                    ++wrong;
                }
                // The count and the bytes are both compared, so a read mixed up with another
                // thread's would show.
                if (writer.Read(files[0], 0, back, 0, 5000) != 5000 || back != data) {
                    ++wrong;
                }
                if (writer.Read(files[1], 0, back, 0, 100) != 0) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // 400 rounds of asking for the absent file have not created it.
    EXPECT_FALSE(fs::exists(Folder() / "file1.bin"));
}

}  // namespace
