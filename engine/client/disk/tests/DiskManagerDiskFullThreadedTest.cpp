// A torrent downloaded through the whole chain onto a disk that fills up: once with ENOSPC
// injected into the file layer, once on a small tmpfs (where the test may mount one). Every write
// is answered once, the torrent goes into error, nothing it records as present is missing from
// its files; with space freed and the torrent restarted, it completes.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "engine/client/IDiskManager.h"
#include "engine/client/disk/DiskManager.h"
#include "engine/client/disk/MemoryWriter.h"
#include "engine/client/disk/DiskWriter.h"
#include "engine/client/disk/StorageErrors.h"
#include "engine/client/disk/tests/DiskManagerTestSupport.h"
#include "engine/client/tests/EngineTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace DiskManagerTest;
using Zelvano::Client::DiskFullException;
using Zelvano::Client::Reason;
using Zelvano::Client::Storage::IFileLayer;
using Zelvano::Client::PieceWriters::MemoryWriter;
namespace fs = std::filesystem;

constexpr int32_t kPiece = 65536;

// A file layer whose writes fail with ENOSPC while `full` is set, once `budget` more bytes have
// been written.
class FillingLayer final : public Zelvano::Client::Storage::ForwardingFileLayer {
public:
    std::atomic<bool> full{false};
    std::atomic<int64_t> budget{INT64_MAX};
    std::atomic<int> refused{0};
    std::atomic<int> written{0};

    int64_t PWrite(int fd, const void* buffer, size_t count, int64_t offset) override {
        if (full.load() && budget.fetch_sub(static_cast<int64_t>(count)) < static_cast<int64_t>(count)) {
            ++refused;
            return -ENOSPC;
        }
        ++written;
        return Inner().PWrite(fd, buffer, count, offset);
    }
};

class DiskManagerDiskFullThreadedTest : public ::testing::Test {
protected:
    // Three files that cut pieces and blocks; about 2 MiB.
    static std::shared_ptr<FakeTorrent> MakeTorrent(const fs::path& folder) {
        return std::make_shared<FakeTorrent>(DiskTest::MakeFiles({700000, 16384 * 3 + 5, 1400000}, folder, kPiece),
                                             kPiece, "full-disk");
    }

    // Every piece the torrent holds is in its files as it should be.
    static void ExpectPresentPiecesOnDisk(Loops& loops, const std::shared_ptr<FakeTorrent>& torrent,
                                          const std::vector<uint8_t>& data, const fs::path& folder,
                                          const std::set<int32_t>& stored) {
        std::vector<uint8_t> onDisk;
        for (const FilePtr& file : torrent->AllFiles()) {
            std::vector<uint8_t> bytes = DiskTest::ReadWhole(folder / file->Path());
            bytes.resize(static_cast<size_t>(file->Length()));
            onDisk.insert(onDisk.end(), bytes.begin(), bytes.end());
        }
        Zelvano::Common::BitField present = loops.OnLoop([&] { return torrent->bitfield.Clone(); });
        for (int32_t piece = 0; piece < present.Length(); ++piece) {
            const int64_t start = int64_t{piece} * kPiece;
            const int64_t end = std::min<int64_t>(start + kPiece, torrent->Size());
            const bool intact = std::equal(onDisk.begin() + start, onDisk.begin() + end, data.begin() + start);
            if (present.Get(piece)) {
                EXPECT_TRUE(intact) << "piece " << piece << " is recorded as present but not on disk";
            }
            if (stored.count(piece) != 0) {
                EXPECT_TRUE(present.Get(piece)) << "piece " << piece << " was stored and then dropped";
                EXPECT_TRUE(intact) << "piece " << piece << " was reported stored but is not on disk";
            }
        }
    }

    // The stopping mode's calls; true once the files are closed.
    static bool Stop(DiskManager& manager, const std::shared_ptr<FakeTorrent>& torrent) {
        manager.CancelPendingOperations(torrent);
        return manager.CloseFileStreams(torrent)->WaitOne(std::chrono::seconds(30));
    }

    // Fills up, stops, frees space, restarts and completes.
    void FillAndRecover(Loops& loops, DiskManager& manager, const std::shared_ptr<FakeTorrent>& torrent,
                        const std::vector<uint8_t>& data, const fs::path& folder,
                        const std::function<void()>& freeSpace) {
        Downloader downloader(manager, loops, torrent, data);
        Downloader::Round first = downloader.Run(1);
        EXPECT_GT(first.writeFailures + first.flushFailures, 0) << "the disk never filled up";
        EXPECT_LT(first.stored, torrent->PieceCount());
        auto errors = loops.OnLoop([&] { return torrent->errors; });
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].Reason(), Reason::WriteFailure);
        EXPECT_TRUE(Zelvano::Client::Storage::IsDiskFull(errors[0].Exception()));

        ASSERT_TRUE(Stop(manager, torrent));
        ExpectPresentPiecesOnDisk(loops, torrent, data, folder, downloader.Stored());

        freeSpace();
        loops.OnLoop([&] { torrent->errorMode = false; });  // restarted
        for (uint32_t round = 2; round < 6; ++round) {
            if (loops.OnLoop([&] { return torrent->bitfield.AllTrue(); })) {
                break;
            }
            downloader.Run(round);
        }
        ASSERT_TRUE(Stop(manager, torrent));
        EXPECT_TRUE(loops.OnLoop([&] { return torrent->bitfield.AllTrue(); }));
        EXPECT_EQ(loops.OnLoop([&] { return torrent->errors.size(); }), 1u);
        ExpectPresentPiecesOnDisk(loops, torrent, data, folder, downloader.Stored());
        for (const FilePtr& file : torrent->AllFiles()) {
            EXPECT_EQ(DiskTest::ReadWhole(folder / file->Path()).size(), static_cast<size_t>(file->Length()));
        }
    }
};

TEST_F(DiskManagerDiskFullThreadedTest, InjectedNoSpace) {
    Rivulo::Testing::TempDir dir{"disk-full"};
    auto torrent = MakeTorrent(dir.Path());
    std::vector<uint8_t> data = DiskTest::Pattern(static_cast<size_t>(torrent->Size()), 21);
    FillingLayer layer;
    layer.budget = 900000;
    layer.full = true;
    Loops loops;
    auto cache = std::make_shared<MemoryWriter>(std::make_shared<Zelvano::Client::PieceWriters::DiskWriter>(Zelvano::Client::PieceWriters::DiskWriter::DefaultMaxOpenFiles, layer), 256 * 1024);
    DiskManager manager(loops.engine, cache, loops.io, loops.clock);
    loops.WatchTicks();
    FillAndRecover(loops, manager, torrent, data, dir.Path(), [&] { layer.full = false; });
    EXPECT_GT(layer.refused.load(), 0);
    manager.Dispose();
}

// The engine's own path: a full disk puts the torrent into error, the user stops it. The stop
// drops the blocks still cached, and nothing of the torrent reaches the disk once space is back.
TEST(DiskFullThroughTheEngineThreadedTest, StoppingTheFailedTorrentDropsWhatIsCached) {
    using EngineTest::WaitForState;
    using Zelvano::Common::TorrentState;
    Rivulo::Testing::TempDir dir{"disk-full-engine"};
    FillingLayer layer;
    layer.budget = 0;
    layer.full = true;
    auto cache = std::make_shared<MemoryWriter>(
        std::make_shared<Zelvano::Client::PieceWriters::DiskWriter>(
            Zelvano::Client::PieceWriters::DiskWriter::DefaultMaxOpenFiles, layer),
        1 << 20);
    auto engine = EngineTest::MakeEngine({}, cache);
    EngineTest::TorrentLayout layout;
    layout.files = {{"full.bin", 4 * 16384}};
    const auto t = EngineTest::MakeTorrent(layout);
    auto manager = EngineTest::MakeManager(t, dir.Path());
    engine->Register(manager);
    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Downloading));

    // Every block is accepted into the cache; the flush of the first piece meets the full disk.
    std::atomic<int> accepted{0};
    for (int32_t piece = 0; piece < 4; ++piece) {
        engine->DiskManager().QueueWrite(manager, int64_t{piece} * 16384,
                                         std::span<const uint8_t>(t.data).subspan(size_t(piece) * 16384, 16384),
                                         16384, [&](bool ok) { accepted += ok ? 1 : 100; });
    }
    ASSERT_TRUE(EngineTest::Eventually([&] { return accepted.load() >= 4; }));
    ASSERT_EQ(accepted.load(), 4);
    std::atomic<int> flushed{-1};
    engine->DiskManager().QueueFlush(manager, 0, [&](bool ok) { flushed = ok ? 1 : 0; });
    ASSERT_TRUE(EngineTest::Eventually([&] { return flushed.load() != -1; }));
    EXPECT_EQ(flushed.load(), 0) << "a flush onto a full disk succeeded";
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Error));
    ASSERT_TRUE(manager->Error().has_value());
    EXPECT_EQ(manager->Error()->Reason(), Reason::WriteFailure);
    EXPECT_TRUE(Zelvano::Client::Storage::IsDiskFull(manager->Error()->Exception()));
    EXPECT_GT(layer.refused.load(), 0);
    ASSERT_GE(cache->Used(), 3 * 16384) << "the other pieces' blocks should still be cached";
    // The cached pieces had passed their hash check: the torrent counts them as present.
    EngineTest::OnLoop([&] {
        manager->SetVerifiedRange(1, 3, true);
        manager->SetStoredRange(1, 3, true);
    });

    manager->Stop();
    EXPECT_EQ(manager->State(), TorrentState::Stopped);
    // The disk stop runs in order on the torrent's disk lane: a flush queued after it finds it done.
    std::atomic<int> after{-1};
    engine->DiskManager().QueueFlush(manager, 3, [&](bool ok) { after = ok ? 1 : 0; });
    ASSERT_TRUE(EngineTest::Eventually([&] { return after.load() != -1; }));
    EXPECT_EQ(cache->Used(), 0) << "the stop left the torrent's blocks in the cache";
    // The stop wrote the cached blocks out onto the still full disk: one Stop ends in Stopped all
    // the same, and the pieces that did not reach the disk are lost, to be fetched again.
    EngineTest::OnLoop([] {});
    EXPECT_EQ(manager->State(), TorrentState::Stopped);
    EXPECT_FALSE(manager->Error().has_value());
    const auto present = manager->GetBitfield();
    const auto stored = manager->GetStoredBitfield();
    for (int32_t piece = 0; piece < 4; ++piece) {
        EXPECT_FALSE(present.Get(piece)) << "piece " << piece << " is counted but never reached the disk";
        EXPECT_FALSE(stored.Get(piece)) << piece;
    }

    // Space is back and the user deletes the files: nothing cached is written out later.
    layer.full = false;
    std::filesystem::remove(dir.Path() / "full.bin");
    engine->Unregister(manager);
    engine->Dispose();
    EXPECT_EQ(layer.written.load(), 0) << "blocks of a stopped torrent were written out";
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "full.bin")) << "a stopped torrent's file was created again";
}

// A tmpfs mounted for the test, unmounted at the end.
class Tmpfs {
public:
    Tmpfs(const fs::path& where, const std::string& options) : where_(where) {
        fs::create_directories(where);
        mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
        error_ = errno;
    }
    ~Tmpfs() {
        if (mounted_) {
            ::umount2(where_.c_str(), MNT_DETACH);
        }
    }
    bool Mounted() const { return mounted_; }
    std::string Error() const { return std::strerror(error_); }

private:
    fs::path where_;
    bool mounted_ = false;
    int error_ = 0;
};

TEST_F(DiskManagerDiskFullThreadedTest, SmallTmpfs) {
    Rivulo::Testing::TempDir dir{"disk-full-tmpfs"};
    Tmpfs tmpfs(dir.Path() / "mnt", "size=3m,mode=0700");
    if (!tmpfs.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.Error();
    }
    const fs::path folder = dir.Path() / "mnt";
    // The torrent needs about 2 MiB of the 3; a filler leaves about one.
    DiskTest::WriteWhole(folder / "filler", std::vector<uint8_t>(2 << 20, 1));
    auto torrent = MakeTorrent(folder);
    std::vector<uint8_t> data = DiskTest::Pattern(static_cast<size_t>(torrent->Size()), 22);
    Loops loops;
    auto cache = std::make_shared<MemoryWriter>(std::make_shared<Zelvano::Client::PieceWriters::DiskWriter>(), 256 * 1024);
    DiskManager manager(loops.engine, cache, loops.io, loops.clock);
    loops.WatchTicks();
    FillAndRecover(loops, manager, torrent, data, folder, [&] { fs::remove(folder / "filler"); });
    manager.Dispose();
}

}  // namespace
