/*
 * Runs MoveToTrash on real files and folders and checks where the item and its .trashinfo record
 * end up. RIVULO_HOME points at a temporary directory whose Trash folder serves as the home trash;
 * an item on another file system is expected in a trash on that volume instead. The failing cases
 * check that what was there stays in place.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/storage/StorageError.h"
#include "platform/storage/Trash.h"
#include "platform/storage/tests/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using Rivulo::Platform::MoveToTrash;
using Rivulo::Platform::StorageError;
using Rivulo::Testing::ScopedEnvironment;
using Rivulo::Testing::TempDir;

namespace {

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened reads as an empty string, so a misplaced item shows up as a mismatch
// with the expected text.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TrashTest : public ::testing::Test {
protected:
    TempDir home;
    // Members are built in declaration order: home must come first, as this line and the next use
    // its path.
    ScopedEnvironment env{"RIVULO_HOME", home.Path().c_str()};
    fs::path trash = home / "Trash";
};

TEST_F(TrashTest, FilesAndFoldersMoveToTheHomeTrashWithTheirRecords) {
    fs::path file = home / "data" / "a file%.bin";
    Write(file, "payload");
    Write(home / "data" / "folder" / "inner.txt", "inner");

    MoveToTrash(file);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(Read(trash / "files" / "a file%.bin"), "payload");
    std::string info = Read(trash / "info" / "a file%.bin.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
    // Absolute and percent-encoded.
    EXPECT_NE(info.find("Path=" + (home / "data").string() + "/a%20file%25.bin\n"), std::string::npos) << info;
    // Matches the first two digits of the year, so it holds from 2000 to 2099.
    EXPECT_NE(info.find("\nDeletionDate=20"), std::string::npos) << info;

    MoveToTrash(home / "data" / "folder");
    EXPECT_FALSE(fs::exists(home / "data" / "folder"));
    EXPECT_EQ(Read(trash / "files" / "folder" / "inner.txt"), "inner");
    EXPECT_TRUE(fs::exists(trash / "info" / "folder.trashinfo"));
}

TEST_F(TrashTest, ASecondItemOfTheSameNameGetsANewNameInTheTrash) {
    // Each round writes the same path again, free since the last move. The number goes before the
    // extension and starts at 2.
    for (const char* content : {"one", "two", "three"}) {
        Write(home / "x" / "movie.mkv", content);
        MoveToTrash(home / "x" / "movie.mkv");
    }
    EXPECT_EQ(Read(trash / "files" / "movie.mkv"), "one");
    EXPECT_EQ(Read(trash / "files" / "movie.2.mkv"), "two");
    EXPECT_EQ(Read(trash / "files" / "movie.3.mkv"), "three");
    EXPECT_TRUE(fs::exists(trash / "info" / "movie.3.mkv.trashinfo"));
}

TEST_F(TrashTest, AMissingItemOrAnUnusableTrashFailsAndDeletesNothing) {
    EXPECT_THROW(MoveToTrash(home / "nothing-here"), StorageError);
    EXPECT_FALSE(fs::exists(trash / "info" / "nothing-here.trashinfo"));

    // A regular file where the trash would be: no trash takes the item, which stays.
    Write(trash, "not a folder");
    fs::path file = home / "keep.bin";
    Write(file, "kept");
    EXPECT_THROW(MoveToTrash(file), StorageError);
    EXPECT_EQ(Read(file), "kept");
}

TEST_F(TrashTest, TheTrashIsNotMovedIntoItself) {
    Write(trash / "files" / "old", "x");
    // The home folder contains Trash, so this move would put the trash inside itself.
    EXPECT_THROW(MoveToTrash(home.Path()), StorageError);
    EXPECT_TRUE(fs::exists(trash / "files" / "old"));
}

TEST_F(TrashTest, AnItemOnAnotherFileSystemGoesToThatVolumesTrash) {
    struct stat shm {}, own {};
    // With one device number for both, the item would belong in the home trash and there would be
    // nothing to test.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(home.Path().c_str(), &own) != 0 || shm.st_dev == own.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    // Other processes share /dev/shm; the process id keeps parallel runs apart.
    const std::string name = "rivulo-trash-test-" + std::to_string(::getpid());
    fs::path item = fs::path("/dev/shm") / name;
    Write(item / "f.bin", "volume");
    MoveToTrash(item);
    fs::path volume = fs::path("/dev/shm") / (".Trash-" + std::to_string(::getuid()));
    EXPECT_FALSE(fs::exists(item));
    EXPECT_EQ(Read(volume / "files" / name / "f.bin"), "volume");
    std::string info = Read(volume / "info" / (name + ".trashinfo"));
    // Relative to the volume's top folder.
    EXPECT_NE(info.find("\nPath=" + name + "\n"), std::string::npos) << info;
    EXPECT_FALSE(fs::exists(trash / "files" / name));
    // The temporary directory does not cover /dev/shm. Only this test's entries are removed, since
    // the user's volume trash may hold others; the checks above are EXPECTs, so a mismatch does
    // not skip the cleanup.
    fs::remove_all(volume / "files" / name);
    fs::remove(volume / "info" / (name + ".trashinfo"));
}

}  // namespace
