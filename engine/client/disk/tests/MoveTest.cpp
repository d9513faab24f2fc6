// Moving a torrent's files: on one file system, across file systems (copy, sync, rename, remove),
// onto an existing file, and failing midway.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "engine/client/disk/DiskWriter.h"
#include "engine/client/disk/StorageErrors.h"
#include "engine/client/disk/tests/DiskTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace DiskTest;
using Zelvano::Client::DiskFullException;
using Zelvano::Client::StorageException;
using Zelvano::Client::PieceWriters::DiskWriter;
namespace fs = std::filesystem;

// Each test writes a file through a DiskWriter, moves it to another folder and checks three
// things: the source, the target, and the folder the file object names, which must change just
// when the move succeeds. Hooks on the FaultyFileLayer make renames, links, writes, syncs or opens
// fail, so copying between file systems and its failures can be tested inside one temporary
// folder. A hook returns a negative errno to fail a call, or nothing to let the real one run. The
// last test uses two real file systems.
class MoveTest : public ::testing::Test {
protected:
    Rivulo::Testing::TempDir dir{"disk-move"};
    FaultyFileLayer layer;
    // Both paths are built from `dir`, so `dir` has to stay declared above them.
    fs::path from = dir.Path() / "from";
    fs::path to = dir.Path() / "to";

    void SetUp() override {
        fs::create_directories(from);
        fs::create_directories(to);
    }

    // A file "sub\data.bin" of `length` bytes written through the writer at offset 0 and flushed.
    FilePtr Written(DiskWriter& writer, const std::vector<uint8_t>& data, int64_t length = -1) {
        // A negative length means the file is as long as the data. A larger one leaves the rest of
        // the file unwritten. The backslash separates folders: on disk this is sub/data.bin.
        auto file = std::make_shared<TorrentFile>("sub\\data.bin", length < 0 ? static_cast<int64_t>(data.size()) : length,
                                                  "sub\\data.bin", 0, 0);
        // The folder must be set before the first write, since a file without one cannot be
        // opened.
        file->SetTargetFolder(from);
        writer.Write(file, 0, data, 0, static_cast<int32_t>(data.size()));
        // Flushed but not closed: unless a test calls Close, the move starts while the writer may
        // still hold the file open.
        writer.Flush(file);
        return file;
    }

    // Any leftover of a copy ("."-prefixed temporaries) in the folder.
    static bool HasTemporaries(const fs::path& folder) {
        // The directory iterator would throw on a folder that does not exist.
        if (!fs::exists(folder)) {
            return false;
        }
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            // Searching backwards from position 0 can match at the first character alone, so this
            // tests for a leading dot.
            if (entry.path().filename().string().rfind('.', 0) == 0) {
                return true;
            }
        }
        return false;
    }

    // Renames and links out of `from` behave as if `to` were on another file system.
    static void CrossDevice(FaultyFileLayer& faulty, const fs::path& source) {
        // The slash keeps a folder whose name merely starts the same from matching. Only paths
        // under `source` fail, so a copy can still be renamed from its temporary name inside the
        // target folder.
        std::string prefix = source.string() + "/";
        faulty.onRename = [prefix](const char* a, const char*, unsigned int) -> std::optional<int> {
            return std::string(a).rfind(prefix, 0) == 0 ? std::optional<int>(-EXDEV) : std::nullopt;
        };
        faulty.onLink = [prefix](const char* a, const char*) -> std::optional<int> {
            return std::string(a).rfind(prefix, 0) == 0 ? std::optional<int>(-EXDEV) : std::nullopt;
        };
    }
    void CrossDevice() { CrossDevice(layer, from); }
};

TEST_F(MoveTest, OnOneFileSystemTheFileIsRenamedAndLaterWritesGoToTheNewPlace) {
    DiskWriter writer(8, layer);
    std::vector<uint8_t> data = Pattern(5000);
    FilePtr file = Written(writer, data, 10000);

    writer.Move(file, to, false);
    EXPECT_EQ(file->TargetFolder(), std::optional<fs::path>(to));
    EXPECT_FALSE(fs::exists(from / "sub" / "data.bin"));
    EXPECT_EQ(layer.renames.load(), 1);

    // The file was written before the move, so this checks that the writer does not go on using a
    // stream or path of the old place. The two halves of 5000 bytes must end up in one file of
    // 10000.
    writer.Write(file, 5000, data, 0, 5000);
    writer.Close(file);
    EXPECT_FALSE(fs::exists(from / "sub" / "data.bin"));
    std::vector<uint8_t> onDisk = ReadWhole(to / "sub" / "data.bin");
    ASSERT_EQ(onDisk.size(), 10000u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), onDisk.begin()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), onDisk.begin() + 5000));
}

TEST_F(MoveTest, AnExistingTargetFailsTheMoveUnlessItMayBeReplaced) {
    for (bool crossDevice : {false, true}) {
        SCOPED_TRACE(crossDevice ? "across file systems" : "one file system");
        fs::remove_all(from);
        fs::remove_all(to);
        fs::create_directories(from);
        // A fresh layer for each round, so hooks and counters do not carry over from the one
        // before.
        FaultyFileLayer faulty;
        if (crossDevice) {
            CrossDevice(faulty, from);
        }
        DiskWriter writer(8, faulty);
        std::vector<uint8_t> ours = Pattern(3000, 1);
        std::vector<uint8_t> theirs = Pattern(100, 2);
        // `to` was removed above and is not made again, so this helper has to create the folders
        // on the way.
        WriteWhole(to / "sub" / "data.bin", theirs);
        FilePtr file = Written(writer, ours);

        // Taken after the source was written, because that write has already raised the counter.
        int pwritesBefore = faulty.pwrites;
        try {
            writer.Move(file, to, false);
            FAIL() << "moved onto an existing file";
        } catch (const StorageException& e) {
            EXPECT_EQ(e.ErrorCode(), EEXIST);
        }
        // The existing target is noticed before any data is written, also across file systems,
        // where finding it after the copy would waste the whole copy.
        EXPECT_EQ(faulty.pwrites.load(), pwritesBefore);  // nothing was copied first
        EXPECT_EQ(file->TargetFolder(), std::optional<fs::path>(from));
        EXPECT_EQ(ReadWhole(from / "sub" / "data.bin"), ours);
        EXPECT_EQ(ReadWhole(to / "sub" / "data.bin"), theirs);

        // The refused move left everything in place, so the same call works once replacing is
        // allowed.
        writer.Move(file, to, true);
        EXPECT_EQ(file->TargetFolder(), std::optional<fs::path>(to));
        EXPECT_EQ(ReadWhole(to / "sub" / "data.bin"), ours);
        EXPECT_FALSE(fs::exists(from / "sub" / "data.bin"));
        EXPECT_FALSE(HasTemporaries(to));
    }
}

TEST_F(MoveTest, WithoutTheNoReplaceFlagALinkKeepsAnExistingTarget) {
    // Acts like a file system that does not support rename flags. A plain rename would silently
    // replace the target, so the writer makes a hard link instead, which fails if the name is
    // taken.
    layer.onRename = [](const char*, const char*, unsigned int flags) -> std::optional<int> {
        return flags != 0 ? std::optional<int>(-EINVAL) : std::nullopt;
    };
    DiskWriter writer(8, layer);
    std::vector<uint8_t> ours = Pattern(300, 1);
    FilePtr file = Written(writer, ours);
    WriteWhole(to / "sub" / "data.bin", {9});
    EXPECT_THROW(writer.Move(file, to, false), StorageException);
    EXPECT_EQ(ReadWhole(to / "sub" / "data.bin"), std::vector<uint8_t>{9});

    fs::remove(to / "sub" / "data.bin");
    writer.Move(file, to, false);
    // One link for each of the two moves: the first was refused because the target existed, the
    // second succeeded.
    EXPECT_EQ(layer.links.load(), 2);
    EXPECT_EQ(ReadWhole(to / "sub" / "data.bin"), ours);
    // A link leaves the file under both names, so the old one has to be removed afterwards.
    EXPECT_FALSE(fs::exists(from / "sub" / "data.bin"));
}

TEST_F(MoveTest, AcrossFileSystemsTheFileIsCopiedSyncedAndThenTheSourceRemoved) {
    CrossDevice();
    DiskWriter writer(8, layer);
    std::vector<uint8_t> data = Pattern(100000);
    // A large file of which only the start was written: the copy keeps the hole.
    FilePtr file = Written(writer, data, 64 << 20);
    // The flush of the source may already have synced, so the check below compares with this count
    // and not with zero.
    int syncsBefore = layer.fdatasyncs;

    writer.Move(file, to, false);
    EXPECT_EQ(file->TargetFolder(), std::optional<fs::path>(to));
    EXPECT_FALSE(fs::exists(from / "sub" / "data.bin"));
    fs::path moved = to / "sub" / "data.bin";
    EXPECT_EQ(fs::file_size(moved), uint64_t{64} << 20);
    // The file is 64 MiB long but just 100000 bytes of it were written. Less than 8 MiB allocated
    // shows that the copy did not fill the hole with zeros.
    EXPECT_LT(AllocatedBytes(moved), 8 << 20);
    EXPECT_GT(layer.fdatasyncs.load(), syncsBefore);
    EXPECT_GE(layer.fsyncs.load(), 1);  // the target folder
    EXPECT_FALSE(HasTemporaries(to));
    std::vector<uint8_t> back(100000);
    EXPECT_EQ(writer.Read(file, 0, back, 0, 100000), 100000);
    EXPECT_EQ(back, data);
}

TEST_F(MoveTest, ACopyThatFailsMidwayLeavesTheSourceAsItWasAndNoPartialCopy) {
    DiskWriter writer(8, layer);
    std::vector<uint8_t> data = Pattern(3 << 20);
    FilePtr file = Written(writer, data);
    // Closed before the hook is set, so the writes it counts are those of the copy.
    writer.Close(file);

    CrossDevice();
    int64_t copied = 0;
    // Adds up the bytes asked for, including the request that fails. Once the sum passes 1 MiB
    // every further write reports a full disk, which stops a copy of 3 MiB partway.
    layer.onPWrite = [&](int, size_t count, int64_t) -> std::optional<int64_t> {
        copied += static_cast<int64_t>(count);
        return copied > (1 << 20) ? std::optional<int64_t>(-ENOSPC) : std::nullopt;
    };
    EXPECT_THROW(writer.Move(file, to, true), DiskFullException);
    EXPECT_EQ(file->TargetFolder(), std::optional<fs::path>(from));
    EXPECT_EQ(ReadWhole(from / "sub" / "data.bin"), data);
    // The final name must not appear until the copy is complete, even though the call allowed
    // replacing.
    EXPECT_FALSE(fs::exists(to / "sub" / "data.bin"));
    EXPECT_FALSE(HasTemporaries(to));

    // With room again the same move goes through.
    layer.onPWrite = nullptr;
    writer.Move(file, to, true);
    EXPECT_EQ(ReadWhole(to / "sub" / "data.bin"), data);
    EXPECT_FALSE(fs::exists(from / "sub" / "data.bin"));
}

TEST_F(MoveTest, ASyncFailureBeforeTheRenameAbortsTheCopy) {
    DiskWriter writer(8, layer);
    std::vector<uint8_t> data = Pattern(4000);
    FilePtr file = Written(writer, data);
    writer.Close(file);
    CrossDevice();
    // Set after the source was written and flushed, so the failing sync is the one for the copy.
    // Until that sync succeeds the source is the one copy known to be on disk, so it must not be
    // removed.
    layer.onFDataSync = [](int) -> std::optional<int> { return -EIO; };
    EXPECT_THROW(writer.Move(file, to, true), StorageException);
    EXPECT_EQ(ReadWhole(from / "sub" / "data.bin"), data);
    EXPECT_FALSE(fs::exists(to / "sub" / "data.bin"));
    EXPECT_FALSE(HasTemporaries(to));
}

TEST_F(MoveTest, AFileThatWasNeverWrittenJustGetsTheNewFolder) {
    DiskWriter writer(8, layer);
    auto file = std::make_shared<TorrentFile>("never.bin", 100, "never.bin", 0, 0);
    file->SetTargetFolder(from);
    // Nothing is on disk yet, so the move just changes the folder on the file object and renames
    // nothing.
    writer.Move(file, to, false);
    EXPECT_EQ(file->TargetFolder(), std::optional<fs::path>(to));
    EXPECT_EQ(layer.renames.load(), 0);

    // Nor does one without a folder fail.
    auto homeless = std::make_shared<TorrentFile>("x.bin", 100);
    writer.Move(homeless, to, true);
    EXPECT_EQ(homeless->TargetFolder(), std::optional<fs::path>(to));
}

TEST_F(MoveTest, MovingIntoTheSameFolderDoesNothing) {
    DiskWriter writer(8, layer);
    FilePtr file = Written(writer, Pattern(100));
    // The same folder spelled with a trailing slash, and below by way of "sub/..". Comparing the
    // paths as plain text would take both for other folders.
    writer.Move(file, from / "", false);
    writer.Move(file, from / "sub" / "..", false);
    EXPECT_EQ(layer.renames.load(), 0);
    EXPECT_TRUE(fs::exists(from / "sub" / "data.bin"));
}

TEST_F(MoveTest, AMissingTargetFolderIsAFailureNotAFileThatWasNeverWritten) {
    DiskWriter writer(8, layer);
    std::vector<uint8_t> data = Pattern(100);
    FilePtr file = Written(writer, data);
    // A rename reports the same error for a missing source and a missing target folder, and the
    // writer has to tell them apart. It creates "sub" under an existing target, but not the target
    // folder itself.
    EXPECT_THROW(writer.Move(file, dir.Path() / "absent", false), StorageException);
    EXPECT_EQ(file->TargetFolder(), std::optional<fs::path>(from));
    EXPECT_EQ(ReadWhole(from / "sub" / "data.bin"), data);
}

TEST_F(MoveTest, AFileStoredUnderItsForbiddenNameMovesUnderThatName) {
    // Refuses to create any path that ends in data.bin. The writer then falls back to
    // data.bin.forbidden, which has a different ending and gets through.
    layer.onOpen = [](const char* path, int flags) -> std::optional<int> {
        return (flags & O_CREAT) != 0 && EndsWith(path, "data.bin") ? std::optional<int>(-EINVAL) : std::nullopt;
    };
    DiskWriter writer(8, layer);
    std::vector<uint8_t> data = Pattern(100);
    FilePtr file = Written(writer, data);
    ASSERT_TRUE(fs::exists(from / "sub" / "data.bin.forbidden"));
    writer.Move(file, to, false);
    // The file keeps the name it is stored under. Looking for data.bin in the source folder would
    // find nothing and make the file seem never written.
    EXPECT_EQ(ReadWhole(to / "sub" / "data.bin.forbidden"), data);
    std::vector<uint8_t> back(100);
    EXPECT_EQ(writer.Read(file, 0, back, 0, 100), 100);
    EXPECT_EQ(back, data);
}

TEST_F(MoveTest, BetweenRealFileSystems) {
    fs::path shm = "/dev/shm";
    struct stat a {}, b {};
    // Different device numbers mean different file systems. Without two of them a rename would
    // simply work and the copy would not be tested.
    if (::stat(shm.c_str(), &a) != 0 || ::stat(dir.Path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "no second file system to move to";
    }
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char pattern[] = "/dev/shm/disk-move-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        GTEST_SKIP() << "cannot make a folder in /dev/shm";
    }
    fs::path target = pattern;
    // Removes the folder on every way out of the test. The error code form is used because an
    // exception must not leave a destructor.
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{target};
    // No faulty layer here, so the calls and their errors are real. The writer is declared after
    // the cleanup object and so is destroyed before the folder is removed.
    DiskWriter writer;
    std::vector<uint8_t> data = Pattern(200000);
    FilePtr file = Written(writer, data);
    writer.Move(file, target, false);
    EXPECT_EQ(ReadWhole(target / "sub" / "data.bin"), data);
    EXPECT_FALSE(fs::exists(from / "sub" / "data.bin"));
    EXPECT_FALSE(HasTemporaries(target));
}

}  // namespace
