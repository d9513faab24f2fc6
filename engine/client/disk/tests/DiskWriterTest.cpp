// The disk writer on a real folder: what reaches the files, when files are created, grown, synced
// and closed, and how system failures come out.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <numeric>
#include <random>

#include "engine/client/disk/DiskWriter.h"
#include "engine/client/disk/FileLayer.h"
#include "engine/client/disk/StorageErrors.h"
#include "engine/client/disk/tests/DiskTestSupport.h"
#include "engine/metainfo/Exceptions.h"
#include "tests/support/TempDir.h"

namespace {

using namespace DiskTest;
using Zelvano::ArgumentException;
using Zelvano::Client::DiskFullException;
using Zelvano::Client::PathTooLongException;
using Zelvano::Client::StorageException;
using Zelvano::Client::PieceWriters::DiskWriter;
using Zelvano::Client::PieceWriters::FileAccessMode;
namespace fs = std::filesystem;

// Runs the disk writer on real temporary folders, mostly through a file layer that counts system
// calls and lets a hook replace a call's result. A hook that gives nullopt lets the call go ahead,
// a negative number stands for a failure with that errno, and a positive one for a transfer cut to
// that many bytes. The tests write patterned blocks and compare three views: what the writer reads
// back, what the files hold, and what the counters say. A block is addressed either by its offset
// in the whole torrent or by a file and an offset in that file.
class DiskWriterTest : public ::testing::Test {
protected:
    // The torrent's folder is a child of this one, which leaves room for sibling paths such as
    // "absent" outside the torrent.
    Rivulo::Testing::TempDir dir{"disk-writer"};
    // The writers work through this very object, as its counters show, so it has to outlive them.
    // They are locals of the test bodies and are destroyed first.
    FaultyFileLayer layer;

    fs::path Folder() const { return dir.Path() / "torrent"; }
    // The folder has to be there beforehand: a write into a missing torrent folder fails with
    // ENOENT.
    void SetUp() override { fs::create_directories(Folder()); }

    // The errno of the storage failure the action throws, or 0.
    static int ErrorOf(const std::function<void()>& action) {
        // Other exception types pass through and fail the test. A test that expects an errno also
        // fails when nothing is thrown, because it then gets 0.
        try {
            action();
        } catch (const StorageException& e) {
            return e.ErrorCode();
        }
        return 0;
    }
};

// What an open file's page cache holds is read without an ordinary read, never by opening a file,
// and across file boundaries; whatever the layer cannot promise without waiting is left to Read.
TEST_F(DiskWriterTest, CachedReadsComeOnlyFromOpenFilesAndOnlyWhenNothingWaits) {
    auto files = MakeFiles({20000, 30000}, Folder());
    const int64_t size = TotalSize(files);
    std::vector<uint8_t> data = Pattern(static_cast<size_t>(size), 3);
    layer.passNoWaitReads = true;
    std::vector<uint8_t> back(16384);
    {
        // Files that were never opened: nothing is opened for it.
        std::vector<uint8_t> on(static_cast<size_t>(size));
        DiskWriter cold(8, layer);
        // The file is put on disk behind the writer's back, so a missing file cannot be the reason
        // for the refusal below; the lack of an open stream is.
        std::ofstream(Folder() / files[0]->Path(), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), 20000);
        const int opens = layer.opens;
        EXPECT_FALSE(cold.ReadCached(files, 0, back, 0, 16384, size));
        EXPECT_EQ(layer.opens.load(), opens);
    }
    DiskWriter writer(8, layer);
    writer.Write(files, 0, data, 0, static_cast<int32_t>(size), 16384, size);
    // The ordinary reads are counted from here, so the cached read below has to leave this number
    // unchanged.
    const int preads = layer.preads;
    // A block that spans both files.
    ASSERT_TRUE(writer.ReadCached(files, 12000, back, 0, 16384, size));
    // Torrent bytes 12000 to 28383: the last 8000 of the first file and the first 8384 of the
    // second.
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 12000));
    EXPECT_EQ(layer.preads.load(), preads);
    // The two parts of the block lie behind different descriptors, so at least one no-wait read is
    // needed for each.
    EXPECT_GE(layer.noWaitReads.load(), 2);

    // A layer that would have to wait (or cannot tell): false, and Read still reads it.
    layer.onPReadNoWait = [](int, size_t, int64_t) -> std::optional<int64_t> { return -EAGAIN; };
    // Cleared so that bytes left from the earlier read cannot pass for the result of a later one.
    std::fill(back.begin(), back.end(), 0);
    EXPECT_FALSE(writer.ReadCached(files, 0, back, 0, 16384, size));
    // The second way to decline: with the hook gone, the layer itself no longer passes no-wait
    // reads on. Both ways must come out as false, not as an exception.
    layer.onPReadNoWait = nullptr;
    layer.passNoWaitReads = false;
    EXPECT_FALSE(writer.ReadCached(files, 0, back, 0, 16384, size));
    ASSERT_TRUE(writer.Read(files, 0, back, 0, 16384, 16384, size));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
    // Out of range is the caller's error, as for Read.
    EXPECT_THROW(writer.ReadCached(files, size - 10, back, 0, 16384, size), Zelvano::ArgumentOutOfRangeException);
}

// The system's own layer: a no-wait read gives the bytes on a disk's file system and on tmpfs (which
// cannot be asked and is read plainly), every time, and a descriptor number used again for a file
// elsewhere is asked afresh.
TEST(PosixFileLayer, NoWaitReadsGiveTheBytesOnDiskAndInMemoryAndForgetAClosedDescriptor) {
    auto& posix = Zelvano::Client::Storage::IFileLayer::Posix();
    Rivulo::Testing::TempDir disk{"posix-no-wait"};
    std::vector<fs::path> places{disk.Path() / "on-disk"};
    // /dev/shm is where Linux usually mounts tmpfs. Without it the test covers the disk alone.
    if (fs::is_directory("/dev/shm")) {
        // The process id keeps test runs that overlap from sharing one file.
        places.push_back(fs::path("/dev/shm") / ("rivulo-no-wait-" + std::to_string(::getpid())));
    }
    const std::vector<uint8_t> data = Pattern(40000, 3);
    // Twice in turn, so that one descriptor number serves both file systems.
    for (int round = 0; round < 2; ++round) {
        for (const fs::path& path : places) {
            SCOPED_TRACE(path.string());
            // POSIX hands out the lowest free descriptor number. As a file is closed before the
            // next is opened, the number just freed goes to the file on the other file system.
            const int fd = posix.Open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(posix.PWrite(fd, data.data(), data.size(), 0), static_cast<int64_t>(data.size()));
            for (int64_t offset : {int64_t{0}, int64_t{16384}, int64_t{32768}}) {
                std::vector<uint8_t> back(16384, 0);
                const int64_t got = posix.PReadNoWait(fd, back.data(), back.size(), offset);
                // The data ends inside the last block: at offset 32768 there are 40000 - 32768 =
                // 7232 bytes left, and that short count is the right answer, not an error.
                const auto expected = std::min<int64_t>(16384, static_cast<int64_t>(data.size()) - offset);
                ASSERT_EQ(got, expected) << offset;
                EXPECT_TRUE(std::equal(back.begin(), back.begin() + got, data.begin() + offset));
            }
            EXPECT_EQ(posix.Close(fd), 0);
        }
    }
    for (const fs::path& path : places) {
        // The file in /dev/shm lies outside the temporary folder, so it has to be removed by name.
        fs::remove(path);
    }
}

TEST_F(DiskWriterTest, DataWrittenInAnyOrderAcrossFilesReadsBackAndLandsInTheRightFiles) {
    // The files meet at odd offsets, with empty ones between. The block at 49152, for instance,
    // covers the last 3848 bytes of the 50000-byte file, all 7 of the next and the first 12529 of
    // the last.
    auto files = MakeFiles({3000, 0, 50000, 7, 0, 40000}, Folder());
    const int64_t size = TotalSize(files);
    std::vector<uint8_t> data = Pattern(static_cast<size_t>(size));
    DiskWriter writer(8, layer);

    // Blocks of 16 KiB in a shuffled order, as they arrive from peers.
    std::vector<int64_t> blocks;
    for (int64_t offset = 0; offset < size; offset += 16384) {
        blocks.push_back(offset);
    }
    // The fixed seed makes a failing order repeatable.
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(7));
    for (int64_t offset : blocks) {
        // The total is 93007 bytes, so the last block, at 81920, has 11087 bytes instead of 16384.
        int32_t count = static_cast<int32_t>(std::min<int64_t>(16384, size - offset));
        // The span already starts at the block, which is why the offset into the buffer is 0.
        writer.Write(files, offset, std::span<const uint8_t>(data).subspan(static_cast<size_t>(offset)), 0, count,
                     16384, size);
    }

    std::vector<uint8_t> back(static_cast<size_t>(size));
    // One read over the whole torrent. The empty files do not exist on disk, and that must not
    // make the range count as missing.
    ASSERT_TRUE(writer.Read(files, 0, back, 0, static_cast<int32_t>(size), 16384, size));
    EXPECT_EQ(back, data);

    writer.Close(std::span<const FilePtr>(files));
    for (const auto& file : files) {
        fs::path path = Folder() / file->Path();
        if (file->Length() == 0) {
            // Nothing is ever written to an empty file, so it is never created.
            EXPECT_FALSE(fs::exists(path)) << path;
            continue;
        }
        // Reading back through the writer would hide a wrong mapping if writes and reads shared
        // it, so each file is also compared with its own slice of the torrent.
        std::vector<uint8_t> expected(data.begin() + file->Offset(), data.begin() + file->Offset() + file->Length());
        EXPECT_EQ(ReadWhole(path), expected) << path;
    }
}

TEST_F(DiskWriterTest, ANewFileIsGrownSparselyToItsLengthBeforeItsFirstBlock) {
    auto files = MakeFiles({8 << 20}, Folder());
    int64_t written = 0;
    // The hook only adds up the bytes asked for; nullopt lets the write go ahead.
    layer.onPWrite = [&](int, size_t count, int64_t) -> std::optional<int64_t> {
        written += static_cast<int64_t>(count);
        return std::nullopt;
    };
    DiskWriter writer(8, layer);
    std::vector<uint8_t> block = Pattern(16384);
    // The block goes to 4 MiB in a file of 8 MiB, which leaves a gap on both sides of it.
    writer.Write(files[0], 4 << 20, block, 0, 16384);

    fs::path path = Folder() / "file0.bin";
    EXPECT_EQ(fs::file_size(path), uint64_t{8} << 20);
    // One call sets the final length, so later blocks find the file at full size.
    EXPECT_EQ(layer.ftruncates.load(), 1);
    // Only the block itself was written: the rest is a hole, not a pooled buffer's bytes.
    EXPECT_EQ(written, 16384);
    // The bound is 1 MiB and not 16384, because a file system allocates in units of its own and
    // may count more than the data.
    EXPECT_LT(AllocatedBytes(path), 1 << 20);
    std::vector<uint8_t> zeros(100), back(100);
    // The hole lies within the file's length, so it reads in full and as zeros, unlike a range
    // past the end.
    EXPECT_EQ(writer.Read(files[0], 0, back, 0, 100), 100);
    EXPECT_EQ(back, zeros);
}

TEST_F(DiskWriterTest, AReadOnlyOpenNeverResizesAndALongerFileIsNeverShrunk) {
    auto files = MakeFiles({1000, 1000}, Folder());
    std::vector<uint8_t> shortData = Pattern(100, 3);
    std::vector<uint8_t> longData = Pattern(2000, 4);
    // The first file has 100 of its 1000 recorded bytes, the second has 2000 where 1000 are
    // recorded.
    WriteWhole(Folder() / "file0.bin", shortData);
    WriteWhole(Folder() / "file1.bin", longData);
    DiskWriter writer(8, layer);

    // What is there reads; a range past the end of the file reads as nothing.
    std::vector<uint8_t> back(200);
    EXPECT_EQ(writer.Read(files[0], 0, back, 0, 100), 100);
    EXPECT_TRUE(std::equal(shortData.begin(), shortData.end(), back.begin()));
    // Bytes 50 to 99 are there, but the range asked for runs to 249. A range that is only partly
    // present counts as 0, not as 50.
    EXPECT_EQ(writer.Read(files[0], 50, back, 0, 200), 0);
    EXPECT_FALSE(writer.Read(files, 0, back, 0, 200, 16384, 2000));
    EXPECT_EQ(fs::file_size(Folder() / "file0.bin"), 100u);
    // The reads have opened the short file without growing it; growing belongs to an open for
    // writing.
    EXPECT_EQ(layer.ftruncates.load(), 0);

    std::vector<uint8_t> block(10, 0xAB);
    writer.Write(files[1], 0, block, 0, 10);
    writer.Close(files[1]);
    std::vector<uint8_t> onDisk = ReadWhole(Folder() / "file1.bin");
    ASSERT_EQ(onDisk.size(), 2000u);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), onDisk.begin()));
    // The old bytes after the block survive, including those past the recorded length of 1000.
    EXPECT_TRUE(std::equal(longData.begin() + 10, longData.end(), onDisk.begin() + 10));
}

TEST_F(DiskWriterTest, AMissingFileReadsAsNothingIsNotCreatedAndIsAskedForOnce) {
    auto files = MakeFiles({1000}, Folder());
    DiskWriter writer(8, layer);
    std::vector<uint8_t> back(100);
    EXPECT_EQ(writer.Read(files[0], 0, back, 0, 100), 0);
    // One look-up: the plain name, then the name a refused file would have been given.
    EXPECT_EQ(layer.statCalls.load(), 2);
    // The other form of Read gets the same answer from what the first look-up found, so the stat
    // count below stays at 2.
    EXPECT_FALSE(writer.Read(files, 0, back, 0, 100, 16384, 1000));
    EXPECT_FALSE(fs::exists(Folder() / "file0.bin"));
    EXPECT_EQ(files[0]->Exists(), std::optional<bool>(false));
    EXPECT_EQ(layer.statCalls.load(), 2);
    // An absent file is settled by the look-up alone; no open is tried.
    EXPECT_EQ(layer.opens.load(), 0);

    // The first write creates it and the flag follows.
    writer.Write(files[0], 0, back, 0, 100);
    EXPECT_EQ(files[0]->Exists(), std::optional<bool>(true));
    EXPECT_TRUE(writer.Exists(files[0]));
}

TEST_F(DiskWriterTest, FlushSyncsOnlyWhatWasWrittenAndLeavesFilesThatAreNotOpenAlone) {
    auto files = MakeFiles({1000, 1000}, Folder());
    DiskWriter writer(8, layer);
    std::vector<uint8_t> block = Pattern(100);

    // No stream is open for this file yet, so the flush makes no system call at all, not even a
    // look-up.
    writer.Flush(files[0]);
    EXPECT_EQ(layer.Calls(), 0);

    writer.Write(files[0], 0, block, 0, 100);
    writer.Flush(files[0]);
    EXPECT_EQ(layer.fdatasyncs.load(), 1);
    // Nothing was written since the last flush, so the count stays at 1.
    writer.Flush(files[0]);
    EXPECT_EQ(layer.fdatasyncs.load(), 1);

    // A file that is open only for reading has nothing to sync.
    WriteWhole(Folder() / "file1.bin", std::vector<uint8_t>(1000, 1));
    std::vector<uint8_t> back(10);
    EXPECT_EQ(writer.Read(files[1], 0, back, 0, 10), 10);
    writer.Flush(files[1]);
    EXPECT_EQ(layer.fdatasyncs.load(), 1);
}

TEST_F(DiskWriterTest, ClosingOrEvictingAStreamWithUnflushedWritesSyncsItFirst) {
    auto files = MakeFiles({1000, 1000, 1000}, Folder());
    // Room for one open stream, so that opening a second file forces an eviction.
    DiskWriter writer(1, layer);
    std::vector<uint8_t> block = Pattern(100);

    writer.Write(files[0], 0, block, 0, 100);
    writer.Close(files[0]);
    EXPECT_EQ(layer.fdatasyncs.load(), 1);
    EXPECT_EQ(layer.closes.load(), 1);

    // Flushed, then closed: no second sync.
    writer.Write(files[1], 0, block, 0, 100);
    // This is the second sync. The close that follows finds nothing unsynced and adds none.
    writer.Flush(files[1]);
    writer.Close(files[1]);
    EXPECT_EQ(layer.fdatasyncs.load(), 2);

    // With one open file allowed, opening the next evicts the first, synced.
    writer.Write(files[0], 0, block, 0, 100);
    writer.Write(files[2], 0, block, 0, 100);
    // The third sync belongs to the evicted file. The write that caused the eviction is still
    // unsynced in the one open stream.
    EXPECT_EQ(layer.fdatasyncs.load(), 3);
    EXPECT_EQ(writer.StreamsBuffer().OpenStreams(), 1u);
    // The file has its full 1000 bytes although 100 were written, since it was grown when it was
    // created.
    EXPECT_EQ(ReadWhole(Folder() / "file0.bin").size(), 1000u);
}

struct ErrnoCase {
    // Becomes part of the test's name, where GoogleTest accepts letters and digits; it has to be
    // unique in the list.
    const char* name;
    // A positive errno. The hook negates it, as the layer reports failures as negative numbers.
    int error;
    bool diskFull;
    bool pathTooLong;
};

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class WriteErrnoTest : public DiskWriterTest, public ::testing::WithParamInterface<ErrnoCase> {};

TEST_P(WriteErrnoTest, AWriteFailureComesOutAsItsKind) {
    const ErrnoCase& c = GetParam();
    auto files = MakeFiles({100000}, Folder());
    // Opening and growing still work, so the failure comes from the write itself.
    layer.onPWrite = [&](int, size_t, int64_t) -> std::optional<int64_t> { return -c.error; };
    DiskWriter writer(8, layer);
    std::vector<uint8_t> block = Pattern(16384);
    // The two classifying functions take an exception_ptr, and keeping one lets the same failure
    // be examined several times.
    std::exception_ptr failure;
    try {
        writer.Write(files, 0, block, 0, 16384, 16384, 100000);
    } catch (...) {
        failure = std::current_exception();
    }
    // The test has to stop here if nothing was thrown, because rethrowing a null exception_ptr is
    // undefined.
    ASSERT_TRUE(failure);
    EXPECT_EQ(Zelvano::Client::Storage::IsDiskFull(failure), c.diskFull);
    EXPECT_EQ(Zelvano::Client::Storage::IsPathTooLong(failure), c.pathTooLong);
    try {
        std::rethrow_exception(failure);
    } catch (const StorageException& e) {
        EXPECT_EQ(e.ErrorCode(), c.error);
        // The failure names the file on disk, not just the errno.
        EXPECT_EQ(e.Path(), Folder() / "file0.bin");
    }
}

// An exhausted quota counts as a full disk. EFBIG does not: there the file is too large, which
// free space would not cure.
INSTANTIATE_TEST_SUITE_P(Errors, WriteErrnoTest,
                         ::testing::Values(ErrnoCase{"NoSpace", ENOSPC, true, false},
                                           ErrnoCase{"Quota", EDQUOT, true, false},
                                           ErrnoCase{"InputOutput", EIO, false, false},
                                           ErrnoCase{"TooBig", EFBIG, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiskWriterTest, CreateFailuresKeepTheirKindAndOnlyARefusedNameFallsBackToForbidden) {
    struct Case {
        int error;
        bool forbidden;
    };
    for (Case c : {Case{EACCES, false}, Case{EPERM, false}, Case{EROFS, false}, Case{ENAMETOOLONG, false},
                   Case{EINVAL, true}, Case{EILSEQ, true}}) {
        SCOPED_TRACE(c.error);
        // Each case starts with an empty folder, so a file left by the one before cannot satisfy
        // the checks.
        fs::remove_all(Folder());
        fs::create_directories(Folder());
        FaultyFileLayer faulty;
        faulty.onOpen = [&](const char* path, int flags) -> std::optional<int> {
            // Creation under the plain name is refused. The fallback name ends in ".forbidden" and
            // gets through, as do opens without O_CREAT.
            if ((flags & O_CREAT) != 0 && EndsWith(path, "file0.bin")) {
                return -c.error;
            }
            return std::nullopt;
        };
        auto files = MakeFiles({1000}, Folder());
        DiskWriter writer(8, faulty);
        std::vector<uint8_t> block = Pattern(100);
        if (!c.forbidden) {
            // These errors say nothing against the characters of the name, so another name is not
            // tried and the caller gets the errno unchanged.
            EXPECT_EQ(ErrorOf([&] { writer.Write(files[0], 0, block, 0, 100); }), c.error);
            EXPECT_EQ(faulty.opens.load(), 1);  // neither retried nor renamed
            EXPECT_TRUE(fs::is_empty(Folder()));
            continue;
        }
        // EINVAL and EILSEQ are taken as the file system refusing the name, so the write succeeds
        // under the fallback name.
        writer.Write(files[0], 0, block, 0, 100);
        writer.Close(files[0]);
        EXPECT_FALSE(fs::exists(Folder() / "file0.bin"));
        EXPECT_EQ(ReadWhole(Folder() / "file0.bin.forbidden").size(), 1000u);
        // Reads and later writes use the same name.
        std::vector<uint8_t> back(100);
        EXPECT_EQ(writer.Read(files[0], 0, back, 0, 100), 100);
        EXPECT_EQ(back, block);
        // Bytes 900 to 999, the end of the file. The stream was closed above, so this has to open
        // the file again and find the fallback name.
        writer.Write(files[0], 900, block, 0, 100);
        writer.Close(files[0]);
        EXPECT_FALSE(fs::exists(Folder() / "file0.bin"));

        // A new start (a new writer and file records) finds the data under that name.
        auto again = MakeFiles({1000}, Folder());
        // The new records carry no memory of the fallback, so the name has to be found on disk.
        // This is what the second look-up for a missing file is for.
        DiskWriter restarted(8, faulty);
        EXPECT_TRUE(restarted.Exists(again[0]));
        EXPECT_EQ(restarted.Read(again[0], 900, back, 0, 100), 100);
        EXPECT_EQ(back, block);
    }
}

TEST_F(DiskWriterTest, ANameTooLongForTheFileSystemIsPathTooLong) {
    // Every component fits (long ones are shortened when the torrent is loaded), the whole path does not.
    std::string longName;
    for (int i = 0; i < 20; ++i) {
        // Twenty parts of 250 characters with their separators and "file" make 5024, over Linux's
        // 4096 for a path, while each part stays under the usual 255 for a name. The backslash
        // separates folders in torrent paths.
        longName += std::string(250, static_cast<char>('a' + i)) + "\\";
    }
    longName += "file";
    auto file = std::make_shared<TorrentFile>(longName, 10, longName, 0, 0);
    file->SetTargetFolder(Folder());
    // No layer is passed, so the error comes from the real system and not from a hook.
    DiskWriter writer;
    std::vector<uint8_t> block(10, 1);
    try {
        writer.Write(file, 0, block, 0, 10);
        FAIL() << "a 5 000-byte path was accepted";
    } catch (const PathTooLongException& e) {
        EXPECT_EQ(e.ErrorCode(), ENAMETOOLONG);
        // The writer knows the file but not the torrent, so the name is empty until a caller wraps
        // the exception.
        EXPECT_TRUE(e.TorrentName().empty());
        PathTooLongException named("My torrent", e);
        EXPECT_EQ(named.TorrentName(), "My torrent");
        // Wrapping keeps the original as the inner exception, and its kind can still be told from
        // there.
        EXPECT_TRUE(Zelvano::Client::Storage::IsPathTooLong(named.InnerException()));
    }
}

TEST_F(DiskWriterTest, ShortAndInterruptedTransfersAreContinuedUntilEveryByteMoved) {
    int writes = 0, reads = 0;
    layer.onPWrite = [&](int, size_t, int64_t) -> std::optional<int64_t> {
        // Two calls move at most 1000 bytes each, then the third is interrupted. A block of 16384
        // bytes needs at least 17 calls that move data.
        return ++writes % 3 == 0 ? std::optional<int64_t>(-EINTR) : std::optional<int64_t>(1000);
    };
    layer.onPRead = [&](int, size_t, int64_t) -> std::optional<int64_t> {
        // Reads use another size and rhythm, so their breaks do not fall where those of the writes
        // did.
        return ++reads % 4 == 0 ? std::optional<int64_t>(-EINTR) : std::optional<int64_t>(777);
    };
    auto files = MakeFiles({30000, 40000}, Folder());
    std::vector<uint8_t> data = Pattern(70000);
    DiskWriter writer(8, layer);
    for (int64_t offset = 0; offset < 70000; offset += 16384) {
        int32_t count = static_cast<int32_t>(std::min<int64_t>(16384, 70000 - offset));
        writer.Write(files, offset, std::span<const uint8_t>(data).subspan(static_cast<size_t>(offset)), 0, count,
                     16384, 70000);
    }
    std::vector<uint8_t> back(70000);
    ASSERT_TRUE(writer.Read(files, 0, back, 0, 70000, 16384, 70000));
    EXPECT_EQ(back, data);
    // 70000 bytes at 1000 a call take 70 calls without interruptions; the interrupted ones come on
    // top.
    EXPECT_GT(writes, 70);  // at most 1000 bytes a call
    writer.Close(std::span<const FilePtr>(files));
    EXPECT_EQ(ReadWhole(Folder() / "file1.bin"),
              std::vector<uint8_t>(data.begin() + 30000, data.end()));
}

TEST_F(DiskWriterTest, AShortWriteFollowedByNoSpaceIsDiskFullAndNothingIsReportedWritten) {
    int64_t budget = 20000;  // bytes the "disk" still takes
    // The first block leaves 20000 - 16384 = 3616. The second block's first call takes those, and
    // the call for its remaining 12768 bytes gets ENOSPC.
    layer.onPWrite = [&](int, size_t count, int64_t) -> std::optional<int64_t> {
        if (budget <= 0) {
            return -ENOSPC;
        }
        int64_t take = std::min<int64_t>(budget, static_cast<int64_t>(count));
        budget -= take;
        return take;
    };
    auto files = MakeFiles({65536}, Folder());
    std::vector<uint8_t> data = Pattern(65536);
    DiskWriter writer(8, layer);
    writer.Write(files, 0, data, 0, 16384, 16384, 65536);
    // 3616 bytes fit, then the disk is full: the block fails as a whole.
    EXPECT_THROW(writer.Write(files, 16384, data, 16384, 16384, 16384, 65536), DiskFullException);
    std::vector<uint8_t> back(16384);
    // The block written before the failure is still whole, and the stream can still be used.
    ASSERT_TRUE(writer.Read(files, 0, back, 0, 16384, 16384, 65536));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));

    // Space comes back; the failed block is written again and everything is there.
    budget = 1 << 20;
    // The retry starts at the block's beginning and writes again over the 3616 bytes that had got
    // through.
    writer.Write(files, 16384, data, 16384, 16384, 16384, 65536);
    writer.Write(files, 32768, data, 32768, 32768, 16384, 65536);
    std::vector<uint8_t> all(65536);
    ASSERT_TRUE(writer.Read(files, 0, all, 0, 65536, 16384, 65536));
    EXPECT_EQ(all, data);
}

TEST_F(DiskWriterTest, AFailingReadIsAFailureNotAShortFile) {
    auto files = MakeFiles({1000}, Folder());
    // The file is there at full length, so neither absence nor a short file can explain the
    // failure.
    WriteWhole(Folder() / "file0.bin", Pattern(1000));
    layer.onPRead = [](int, size_t, int64_t) -> std::optional<int64_t> { return -EIO; };
    DiskWriter writer(8, layer);
    std::vector<uint8_t> back(100);
    // A result of false would mean that the data is not there, which differs from a disk that
    // cannot deliver it.
    EXPECT_EQ(ErrorOf([&] { writer.Read(files, 0, back, 0, 100, 16384, 1000); }), EIO);
}

TEST_F(DiskWriterTest, ASyncThatFailsWhenAStreamIsEvictedIsReportedByTheFilesNextOperation) {
    auto files = MakeFiles({1000, 1000}, Folder());
    bool failSync = true;
    // The first sync fails and later ones go through. An error seen further down is therefore the
    // remembered one, not a fresh failure.
    layer.onFDataSync = [&](int) -> std::optional<int> {
        if (failSync) {
            failSync = false;
            return -EIO;
        }
        return std::nullopt;
    };
    DiskWriter writer(1, layer);
    std::vector<uint8_t> block = Pattern(100);
    writer.Write(files[0], 0, block, 0, 100);
    // This write succeeds: the failed sync concerns the other file and is kept for that file's
    // next operation.
    writer.Write(files[1], 0, block, 0, 100);  // evicts file0; its sync fails unseen
    EXPECT_EQ(ErrorOf([&] { writer.Flush(files[0]); }), EIO);
    // Reported once.
    EXPECT_NO_THROW(writer.Flush(files[0]));
}

TEST_F(DiskWriterTest, AMissingOrBlockedFolderFailsTheWriteAndCreatesNothingAboveIt) {
    std::vector<uint8_t> block = Pattern(10);
    auto missing = MakeFiles({10}, dir.Path() / "absent");
    // Uses the system's own layer, so the errnos below are real ones.
    DiskWriter writer;
    EXPECT_EQ(ErrorOf([&] { writer.Write(missing[0], 0, block, 0, 10); }), ENOENT);
    EXPECT_FALSE(fs::exists(dir.Path() / "absent"));

    // A regular file where a folder of the file's path should be.
    WriteWhole(Folder() / "sub", {1});
    auto file = std::make_shared<TorrentFile>("sub\\inner.bin", 10, "sub\\inner.bin", 0, 0);
    file->SetTargetFolder(Folder());
    // "sub" is a file, so the path cannot lead through it. The write reports that and does not
    // replace it.
    EXPECT_EQ(ErrorOf([&] { writer.Write(file, 0, block, 0, 10); }), ENOTDIR);

    // Folders below the torrent's folder are created as needed.
    auto nested = std::make_shared<TorrentFile>("a\\b\\c.bin", 10, "a\\b\\c.bin", 0, 0);
    nested->SetTargetFolder(Folder());
    // Folders "a" and "b" do not exist yet; they come from the backslashes in the file's path.
    writer.Write(nested, 0, block, 0, 10);
    writer.Close(nested);
    EXPECT_EQ(ReadWhole(Folder() / "a" / "b" / "c.bin"), block);
}

TEST_F(DiskWriterTest, PerFileArgumentsAreChecked) {
    auto files = MakeFiles({100}, Folder());
    DiskWriter writer;
    std::vector<uint8_t> buffer(200);
    auto param = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const ArgumentException& e) {
            return e.ParamName();
        }
        return std::string("<none>");
    };
    EXPECT_EQ(param([&] { writer.Write(nullptr, 0, buffer, 0, 1); }), "file");
    EXPECT_EQ(param([&] { writer.Read(nullptr, 0, buffer, 0, 1); }), "file");
    // An empty span with a count of 1: the buffer is blamed, not the count.
    EXPECT_EQ(param([&] { writer.Write(files[0], 0, {}, 0, 1); }), "buffer");
    // 1 + 100 is one byte past the file's length of 100, and the offset is blamed for it.
    EXPECT_EQ(param([&] { writer.Write(files[0], 1, buffer, 0, 100); }), "offset");
    EXPECT_EQ(param([&] { writer.Read(files[0], -1, buffer, 0, 1); }), "offset");
    // The range fits the file, but 150 + 100 is more than the buffer's 200 bytes, so the count is
    // blamed.
    EXPECT_EQ(param([&] { writer.Write(files[0], 0, buffer, 150, 100); }), "count");
    EXPECT_EQ(param([&] { writer.Move(files[0], {}, false); }), "saveFolder");
    EXPECT_EQ(param([&] { writer.Move(nullptr, Folder(), false); }), "file");
    EXPECT_EQ(param([&] { writer.Exists(nullptr); }), "file");
    // The arguments are checked before the file is touched: none of the refused writes has created
    // it.
    EXPECT_FALSE(fs::exists(Folder() / "file0.bin"));
}

TEST_F(DiskWriterTest, AFailedExistenceLookupIsAbsent) {
    WriteWhole(Folder() / "file0.bin", {1, 2, 3});
    layer.onStat = [](const char* path) -> std::optional<int> {
        return EndsWith(path, "file2.bin") ? std::optional<int>(-EIO) : std::nullopt;
    };
    DiskWriter plain(8, layer);
    for (Zelvano::Client::PieceWriters::PieceWriter* writer :
         std::initializer_list<Zelvano::Client::PieceWriters::PieceWriter*>{&plain}) {
        // The records are made inside the loop, so that a look-up remembered for one writer could
        // not answer for another.
        auto files = MakeFiles({3, 3, 3}, Folder());
        EXPECT_TRUE(writer->Exists(files[0]));
        EXPECT_FALSE(writer->Exists(files[1]));
        // The second file is simply missing, while the look-up of the third fails with EIO. Both
        // come out as false and nothing is thrown.
        EXPECT_FALSE(writer->Exists(files[2]));
        auto noFolder = std::make_shared<TorrentFile>("x", 3);
        // Without a target folder there is no place to look, which also counts as absent.
        EXPECT_FALSE(writer->Exists(noFolder));
    }
}

TEST_F(DiskWriterTest, DisposeSyncsAndClosesEveryOpenFile) {
    auto files = MakeFiles({100, 100}, Folder());
    DiskWriter writer(8, layer);
    std::vector<uint8_t> block = Pattern(100);
    writer.Write(files[0], 0, block, 0, 100);
    writer.Write(files[1], 0, block, 0, 100);
    writer.Dispose();
    // Both files hold an unflushed write, so both are synced before their descriptors are closed.
    EXPECT_EQ(layer.fdatasyncs.load(), 2);
    EXPECT_EQ(layer.closes.load(), 2);
    EXPECT_EQ(writer.StreamsBuffer().OpenStreams(), 0u);
}

}  // namespace
