/*
 * Checks a file writer that must replace its target as a whole or leave it alone, together with
 * the matching whole-file reader. Each test works in its own temporary directory; the failing
 * cases check the error's type or code, and some also that the old data survived.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "platform/storage/StorageError.h"
#include "platform/storage/TransactedFile.h"
#include "tests/support/TempDir.h"

using namespace Rivulo::Platform;
using Rivulo::Testing::TempDir;

namespace {

// Direct entries only; the set makes comparisons independent of the order in which the directory
// is iterated.
std::set<std::string> Listing(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

}  // namespace

TEST(TransactedFileTest, WritesReplacesAndReadsBack) {
    TempDir dir;
    auto path = dir / "list.data";
    WriteFileTransacted(path, std::string_view("first content, longer than the second"));
    EXPECT_EQ(ReadWholeFile(path), "first content, longer than the second");
    // Shorter than what it replaces, so writing over the old bytes without truncation would leave
    // a tail.
    WriteFileTransacted(path, std::string_view("second"));
    EXPECT_EQ(ReadWholeFile(path), "second");
    EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{"list.data"});  // no temporary file left
}

TEST(TransactedFileTest, BinaryAndEmptyContentRoundTrip) {
    TempDir dir;
    std::string bytes;
    // 7 and 256 share no factor, so each run of 256 bytes holds every byte value once, zero and
    // line ends included: i = 37 gives 259 % 256 = 3.
    for (int i = 0; i < 300000; ++i) {
        bytes += static_cast<char>(i * 7 % 256);
    }
    WriteFileTransacted(dir / "blob", bytes);
    EXPECT_EQ(ReadWholeFile(dir / "blob"), bytes);
    WriteFileTransacted(dir / "empty", std::string_view());
    EXPECT_EQ(ReadWholeFile(dir / "empty"), "");
    EXPECT_TRUE(std::filesystem::exists(dir / "empty"));
}

TEST(TransactedFileTest, FailedReplaceLeavesTargetAndNoTemporaryFile) {
    TempDir dir;
    // A non-empty folder in the target's place: everything works up to the rename, which fails.
    std::filesystem::create_directory(dir / "target");
    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // next line runs.
    std::ofstream(dir / "target/inside") << "kept";
    EXPECT_THROW(WriteFileTransacted(dir / "target", std::string_view("new")), StorageError);
    EXPECT_EQ(ReadWholeFile(dir / "target/inside"), "kept");
    EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{"target"});
}

TEST(TransactedFileTest, FolderThatIsAFileFails) {
    TempDir dir;
    std::ofstream(dir / "plain") << "old";
    try {
        WriteFileTransacted(dir / "plain/child", std::string_view("x"));
        FAIL() << "no failure";
    } catch (const StorageError& error) {
        EXPECT_EQ(error.code(), std::errc::not_a_directory);
        EXPECT_NE(std::string(error.what()).find("plain/child"), std::string::npos) << error.what();
    }
    EXPECT_EQ(ReadWholeFile(dir / "plain"), "old");
    // A missing parent folder is an error too; the writer is not expected to create it.
    EXPECT_THROW(WriteFileTransacted(dir / "missing/child", std::string_view("x")), StorageError);
}

TEST(TransactedFileTest, ReadFailures) {
    TempDir dir;
    try {
        ReadWholeFile(dir / "absent");
        FAIL() << "no failure";
    } catch (const FileNotFoundError& error) {
        EXPECT_EQ(error.Path(), dir / "absent");
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    std::filesystem::create_directory(dir / "folder");
    try {
        ReadWholeFile(dir / "folder");
        FAIL() << "no failure";
    } catch (const FileNotFoundError&) {
        // Handlers are tried in order, so this one stands before the StorageError handler to catch
        // the wrong type first.
        FAIL() << "a folder is not a missing file";
    } catch (const StorageError& error) {
        EXPECT_EQ(error.code(), std::errc::is_a_directory);
    }
}
