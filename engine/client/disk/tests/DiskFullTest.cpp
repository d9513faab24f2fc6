// A disk that fills up while a torrent is written: the write that does not fit fails cleanly as a
// full disk, everything reported written is there, and once space is back the torrent completes.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "engine/client/disk/DiskWriter.h"
#include "engine/client/disk/StorageErrors.h"
#include "engine/client/disk/tests/DiskTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace DiskTest;
using Zelvano::Client::DiskFullException;
using Zelvano::Client::PieceWriters::DiskWriter;
using Zelvano::Client::PieceWriters::PieceWriter;
namespace fs = std::filesystem;

struct Progress {
    std::vector<int64_t> written;  // block offsets whose Write returned
    int64_t failedAt = -1;         // the block whose Write failed with a full disk
};

// Writes the blocks in order from `from` until one fails with a full disk.
Progress WriteUntilFull(DiskWriter& writer, const std::vector<FilePtr>& files, const std::vector<uint8_t>& data,
                        int64_t from = 0) {
    Progress progress;
    const int64_t size = static_cast<int64_t>(data.size());
    for (int64_t offset = from; offset < size; offset += PieceWriter::BlockSize) {
        int32_t count = static_cast<int32_t>(std::min<int64_t>(PieceWriter::BlockSize, size - offset));
        try {
            writer.Write(files, offset, std::span<const uint8_t>(data).subspan(static_cast<size_t>(offset)), 0,
                         count, PieceWriter::BlockSize, size);
        } catch (const DiskFullException&) {
            progress.failedAt = offset;
            return progress;
        }
        progress.written.push_back(offset);
    }
    return progress;
}

// Every block reported written reads back as it was sent.
void ExpectWrittenBlocksIntact(DiskWriter& writer, const std::vector<FilePtr>& files,
                               const std::vector<uint8_t>& data, const std::vector<int64_t>& written) {
    const int64_t size = static_cast<int64_t>(data.size());
    std::vector<uint8_t> back(PieceWriter::BlockSize);
    for (int64_t offset : written) {
        int32_t count = static_cast<int32_t>(std::min<int64_t>(PieceWriter::BlockSize, size - offset));
        ASSERT_TRUE(writer.Read(files, offset, back, 0, count, PieceWriter::BlockSize, size)) << offset;
        ASSERT_TRUE(std::equal(back.begin(), back.begin() + count, data.begin() + offset)) << offset;
    }
}

TEST(DiskFullTest, AnInjectedFullDiskFailsOneWriteCleanlyAndTheTorrentCompletesOnceSpaceIsBack) {
    Rivulo::Testing::TempDir dir{"disk-full"};
    FaultyFileLayer layer;
    int64_t room = 150000;  // bytes the disk still takes
    layer.onPWrite = [&](int, size_t count, int64_t) -> std::optional<int64_t> {
        if (room <= 0) {
            return -ENOSPC;
        }
        int64_t take = std::min<int64_t>(room, static_cast<int64_t>(count));
        room -= take;
        return take;
    };
    auto files = MakeFiles({70000, 0, 90000, 100000}, dir.Path());
    std::vector<uint8_t> data = Pattern(static_cast<size_t>(TotalSize(files)));
    DiskWriter writer(8, layer);

    Progress first = WriteUntilFull(writer, files, data);
    ASSERT_GE(first.failedAt, 0) << "the disk never filled";
    EXPECT_EQ(first.failedAt, 147456);  // 150000 bytes fit: nine blocks, and part of the tenth
    ExpectWrittenBlocksIntact(writer, files, data, first.written);
    EXPECT_NO_THROW(writer.Flush(std::span<const FilePtr>(files), 0, static_cast<int32_t>(data.size())));

    // Another write on the full disk fails the same way and changes nothing.
    EXPECT_EQ(WriteUntilFull(writer, files, data, first.failedAt).failedAt, first.failedAt);

    room = 1 << 30;
    Progress rest = WriteUntilFull(writer, files, data, first.failedAt);
    EXPECT_EQ(rest.failedAt, -1);
    std::vector<uint8_t> all(data.size());
    ASSERT_TRUE(writer.Read(files, 0, all, 0, static_cast<int32_t>(all.size()), PieceWriter::BlockSize,
                            static_cast<int64_t>(all.size())));
    EXPECT_EQ(all, data);
}

// A real small file system, where this process may mount one (it can as root in CI).
TEST(DiskFullTest, OnASmallTmpfsTheFailingWriteIsDiskFullAndNothingElseIsLost) {
    Rivulo::Testing::TempDir dir{"disk-full-tmpfs"};
    fs::path mountPoint = dir.Path() / "mnt";
    fs::create_directories(mountPoint);
    if (::mount("rivulo-test", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0700") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    // Half of it is taken by something else.
    WriteWhole(mountPoint / "filler", Pattern(256 << 10, 9));
    fs::create_directories(mountPoint / "torrent");
    auto files = MakeFiles({200000, 150000, 50000}, mountPoint / "torrent");
    std::vector<uint8_t> data = Pattern(static_cast<size_t>(TotalSize(files)));
    {
        DiskWriter writer(8);
        Progress first = WriteUntilFull(writer, files, data);
        ASSERT_GE(first.failedAt, 0) << "400000 bytes fitted into the half of 512 KiB that was left";
        EXPECT_LT(first.failedAt, 256 << 10);
        ExpectWrittenBlocksIntact(writer, files, data, first.written);
        // What did fit is synced and closes without a failure.
        EXPECT_NO_THROW(writer.Close(std::span<const FilePtr>(files)));

        // Space is freed; the writes go on from the one that failed and the torrent completes.
        fs::remove(mountPoint / "filler");
        Progress rest = WriteUntilFull(writer, files, data, first.failedAt);
        EXPECT_EQ(rest.failedAt, -1);
        EXPECT_NO_THROW(writer.Close(std::span<const FilePtr>(files)));
    }
    std::vector<uint8_t> onDisk;
    for (const auto& file : files) {
        std::vector<uint8_t> part = ReadWhole(mountPoint / "torrent" / file->Path());
        EXPECT_EQ(static_cast<int64_t>(part.size()), file->Length());
        onDisk.insert(onDisk.end(), part.begin(), part.end());
    }
    EXPECT_EQ(onDisk, data);
}

}  // namespace
