// A flush of a range of the write cache while another thread is writing one of its blocks out
// to make room: the flush answers only once that block is in the next writer.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "engine/client/disk/MemoryWriter.h"
#include "engine/client/disk/tests/DiskManagerTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace DiskManagerTest;
using Zelvano::Client::PieceWriters::MemoryWriter;

constexpr int32_t kBlock = 16384;

TEST(MemoryWriterFlushThreadedTest, AFlushWaitsForABlockAnotherThreadIsWritingOut) {
    struct Case {
        const char* what;
        bool otherWriteFails;  // the write out of the cache fails, and so does every later one
    };
    for (const Case c : {Case{"the other write succeeds", false}, Case{"the other write fails", true}}) {
        SCOPED_TRACE(c.what);
        std::vector<FilePtr> files = DiskTest::MakeFiles({4 * kBlock}, "/nonexistent", 2 * kBlock);
        const FilePtr& file = files[0];
        const std::vector<uint8_t> data = DiskTest::Pattern(4 * kBlock, 5);
        auto disk = std::make_shared<RecordingWriter>();
        auto cache = std::make_shared<MemoryWriter>(disk, 2 * kBlock);
        cache->SetFlushFailureHandler([](const FilePtr&, std::exception_ptr) {});

        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;      // the first write of block 0 waits in the next writer
        bool released = false;  // and may go on
        bool armed = false;
        bool blockZeroStoredAtFlush = false;
        disk->hook = [&](const std::string& op, const FilePtr&, int64_t offset, int64_t) {
            std::unique_lock lock(mutex);
            if (op == "write" && offset == 0 && armed) {
                if (!held) {
                    held = true;
                    changed.notify_all();
                    changed.wait(lock, [&] { return released; });
                }
                if (c.otherWriteFails) {
                    throw std::runtime_error("injected");
                }
            }
            if (op == "write" && offset == kBlock && armed) {
                // The flush has passed over block 0 and writes block 1: let block 0's write end.
                released = true;
                changed.notify_all();
            }
            if (op == "flush") {
                const auto stored = disk->Data(file);
                blockZeroStoredAtFlush = std::equal(data.begin(), data.begin() + kBlock, stored.begin());
            }
        };

        // Piece 0 (blocks 0 and 1) fills the cache.
        cache->Write(file, 0, data, 0, kBlock);
        cache->Write(file, kBlock, data, kBlock, kBlock);
        {
            std::lock_guard lock(mutex);
            armed = true;
        }
        // Room for block 2: block 0 goes out, and is held in the next writer.
        std::thread maker([&] { cache->Write(file, 2 * kBlock, data, 2 * kBlock, kBlock); });
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
        }
        // The piece's flush, meanwhile.
        std::exception_ptr failure;
        try {
            cache->Flush(file, 0, 2 * kBlock);
        } catch (...) {
            failure = std::current_exception();
        }
        maker.join();
        if (c.otherWriteFails) {
            // Block 0 never reached the next writer: the flush must not say it did.
            EXPECT_TRUE(failure) << "the flush succeeded without block 0 on disk";
        } else {
            EXPECT_FALSE(failure);
            EXPECT_TRUE(blockZeroStoredAtFlush) << "the flush synced before block 0 was written";
            const auto stored = disk->Data(file);
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + 2 * kBlock, stored.begin()));
        }
        disk->hook = nullptr;
    }
}

}  // namespace
