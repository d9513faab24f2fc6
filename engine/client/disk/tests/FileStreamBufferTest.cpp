// The open-file cache: which streams stay open, which are closed to make room, and how contexts,
// access modes and cancellation behave.

#include <gtest/gtest.h>

#include <cerrno>

#include "engine/client/disk/DiskWriter.h"
#include "engine/client/disk/FileStreamBuffer.h"
#include "engine/client/disk/tests/DiskTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace DiskTest;
using Rivulo::Platform::OperationCanceledException;
using Zelvano::Client::StorageException;
using Zelvano::Client::PieceWriters::DiskWriter;
using Zelvano::Client::PieceWriters::FileAccessMode;
using Zelvano::Client::PieceWriters::FileStreamBuffer;
using Zelvano::Common::Priority;
namespace fs = std::filesystem;

// These tests ask a FileStreamBuffer for streams and then check which of them it still holds.
// Every request passes through GetStream, which reuses an open stream, opens a new one or refuses,
// while FindStream, OpenStreams and FileContexts show the state that is left. The FaultyFileLayer
// under the buffer counts the calls that reach it and lets a test replace the result of an open.
// The layer and the temporary folder are fixture members, so they outlive the buffers, which are
// locals of each test.
class FileStreamBufferTest : public ::testing::Test {
protected:
    Rivulo::Testing::TempDir dir{"stream-buffer"};
    FaultyFileLayer layer;

    // Makes the folder but none of the files in it: file0.bin, file1.bin and so on appear once
    // something opens them for writing. Two calls with different folder names give files that
    // differ in nothing but their folder.
    std::vector<FilePtr> Files(const std::vector<int64_t>& lengths, const std::string& folder = "t") {
        fs::create_directories(dir.Path() / folder);
        return MakeFiles(lengths, dir.Path() / folder);
    }
    // Asks FindStream and not GetStream, because GetStream would open a missing stream and so
    // change the state being checked.
    static bool IsOpen(FileStreamBuffer& buffer, const FilePtr& file) { return buffer.FindStream(*file) != nullptr; }
};

TEST_F(FileStreamBufferTest, TheLeastRecentlyUsedStreamIsClosedAtTheLimit) {
    auto files = Files({10, 10, 10});
    FileStreamBuffer buffer(2, layer);
    buffer.GetStream(files[0], FileAccessMode::ReadWrite);
    buffer.GetStream(files[1], FileAccessMode::ReadWrite);
    // The limit is two, so this third open has to close files[0], which was used longest ago.
    buffer.GetStream(files[2], FileAccessMode::ReadWrite);
    EXPECT_FALSE(IsOpen(buffer, files[0]));
    EXPECT_TRUE(IsOpen(buffer, files[1]));
    EXPECT_TRUE(IsOpen(buffer, files[2]));

    // Reading file 1 again closes file 2: file 3 was used later.
    buffer.GetStream(files[0], FileAccessMode::Read);
    // The comments here count files from 1, so files[0] is "file 1" and files[2] is "file 3".
    EXPECT_TRUE(IsOpen(buffer, files[0]));
    EXPECT_FALSE(IsOpen(buffer, files[1]));
    EXPECT_TRUE(IsOpen(buffer, files[2]));
    EXPECT_EQ(buffer.OpenStreams(), 2u);

    // A hit counts as a use: file 3 is now the oldest.
    buffer.GetStream(files[0], FileAccessMode::Read);
    // files[0] and files[2] are open and files[0] was requested later, so files[2] makes room for
    // this one.
    buffer.GetStream(files[1], FileAccessMode::Read);
    EXPECT_FALSE(IsOpen(buffer, files[2]));
}

TEST_F(FileStreamBufferTest, StreamsOfImmediateFilesAreNeverClosedToMakeRoom) {
    auto files = Files({10, 10, 10, 10, 10});
    files[0]->SetPriority(Priority::Immediate);
    files[1]->SetPriority(Priority::Immediate);
    FileStreamBuffer buffer(2, layer);
    buffer.GetStream(files[0], FileAccessMode::ReadWrite);
    buffer.GetStream(files[1], FileAccessMode::ReadWrite);

    // Both open streams belong to Immediate files, so there is nothing to close and the buffer
    // goes past its limit of 2.
    buffer.GetStream(files[2], FileAccessMode::ReadWrite);
    EXPECT_EQ(buffer.OpenStreams(), 3u);
    buffer.GetStream(files[3], FileAccessMode::ReadWrite);
    EXPECT_EQ(buffer.OpenStreams(), 4u);
    // The limit itself has grown from 2 to 4. That is why files[2], which is not Immediate, could
    // stay open when files[3] was added.
    EXPECT_EQ(buffer.Capacity(), 4u);

    // The fifth closes the third: the least recently used one that is not Immediate.
    buffer.GetStream(files[4], FileAccessMode::ReadWrite);
    EXPECT_EQ(buffer.OpenStreams(), 4u);
    EXPECT_FALSE(IsOpen(buffer, files[2]));
    for (int i : {0, 1, 3, 4}) {
        EXPECT_TRUE(IsOpen(buffer, files[i])) << i;
    }
}

TEST_F(FileStreamBufferTest, NoLimitKeepsEveryStream) {
    auto files = Files({1, 1, 1, 1, 1, 1});
    // A limit of 0 means no limit, not room for no streams.
    FileStreamBuffer buffer(0, layer);
    for (const auto& file : files) {
        buffer.GetStream(file, FileAccessMode::ReadWrite);
    }
    EXPECT_EQ(buffer.OpenStreams(), files.size());
}

TEST_F(FileStreamBufferTest, AReadRequestReusesAWriteStreamAndAWriteRequestReplacesAReadStream) {
    auto files = Files({100, 100});
    FileStreamBuffer buffer(8, layer);
    auto writable = buffer.GetStream(files[0], FileAccessMode::ReadWrite);
    // A ReadWrite stream can also serve reads, so the same stream comes back and the layer still
    // counts one open.
    EXPECT_EQ(buffer.GetStream(files[0], FileAccessMode::Read), writable);
    EXPECT_EQ(layer.opens.load(), 1);

    // The file must be on disk first, since a Read request does not create it.
    WriteWhole(dir.Path() / "t" / "file1.bin", std::vector<uint8_t>(100, 7));
    auto readOnly = buffer.GetStream(files[1], FileAccessMode::Read);
    ASSERT_TRUE(readOnly);
    EXPECT_FALSE(readOnly->CanWrite());
    // A read-only stream cannot take writes, so the buffer opens another and drops the old one.
    // The count below stays at one stream for each of the two files.
    auto replaced = buffer.GetStream(files[1], FileAccessMode::ReadWrite);
    EXPECT_NE(replaced, readOnly);
    EXPECT_TRUE(replaced->CanWrite());
    EXPECT_EQ(buffer.FindStream(*files[1]), replaced);
    EXPECT_EQ(buffer.OpenStreams(), 2u);
}

TEST_F(FileStreamBufferTest, AReadOfAFileThatIsNotThereOpensNothing) {
    auto files = Files({100});
    FileStreamBuffer buffer(8, layer);
    // A missing file gives a null stream in Read mode, not an exception, so callers have to check
    // the result.
    EXPECT_EQ(buffer.GetStream(files[0], FileAccessMode::Read), nullptr);
    // The attempt also leaves its answer on the file object: Exists() now holds false.
    EXPECT_EQ(files[0]->Exists(), std::optional<bool>(false));
    EXPECT_FALSE(fs::exists(dir.Path() / "t" / "file0.bin"));
    EXPECT_EQ(buffer.OpenStreams(), 0u);
}

TEST_F(FileStreamBufferTest, ClosingLeavesNoContextBehind) {
    auto files = Files({100, 100});
    FileStreamBuffer buffer(8, layer);
    // Closing a file that was not open returns false, and asking must not leave a context behind
    // as a side effect.
    EXPECT_FALSE(buffer.CloseStream(*files[0]));
    EXPECT_EQ(buffer.FileContexts(), 0u);

    buffer.GetStream(files[1], FileAccessMode::ReadWrite);
    EXPECT_EQ(buffer.FileContexts(), 1u);
    EXPECT_TRUE(buffer.CloseStream(*files[1]));
    EXPECT_EQ(buffer.FileContexts(), 0u);
    EXPECT_EQ(buffer.OpenStreams(), 0u);
    EXPECT_EQ(layer.closes.load(), 1);
}

TEST_F(FileStreamBufferTest, FilesOfTheSameNameInDifferentFoldersNeverShareAStream) {
    auto first = Files({100}, "one");
    auto second = Files({100}, "two");
    // FullPath() does not include the target folder, so it cannot tell these two files apart. This
    // check keeps the premise of the test true: a cache keyed on that path would send both writes
    // below to one stream.
    ASSERT_EQ(first[0]->FullPath(), second[0]->FullPath());
    DiskWriter writer(8, layer);
    std::vector<uint8_t> a(100, 'a'), b(100, 'b');
    writer.Write(first[0], 0, a, 0, 100);
    writer.Write(second[0], 0, b, 0, 100);
    EXPECT_EQ(writer.StreamsBuffer().OpenStreams(), 2u);
    // The writer is disposed before the files are read back from outside it.
    writer.Dispose();
    EXPECT_EQ(ReadWhole(dir.Path() / "one" / "file0.bin"), a);
    EXPECT_EQ(ReadWhole(dir.Path() / "two" / "file0.bin"), b);
}

TEST_F(FileStreamBufferTest, ACancelledFileFailsItsNextOpenOnceAndThenStartsAfresh) {
    auto files = Files({100, 100});
    FileStreamBuffer buffer(8, layer);
    buffer.GetStream(files[0], FileAccessMode::ReadWrite);
    buffer.GetStream(files[1], FileAccessMode::ReadWrite);

    buffer.CancelOperations(files[0].get());
    // CancelOperations does not throw by itself. The failure comes from the file's next GetStream,
    // even though its stream is still open.
    EXPECT_THROW(buffer.GetStream(files[0], FileAccessMode::ReadWrite), OperationCanceledException);
    // That failure closed the file and dropped its context: the next open succeeds.
    EXPECT_FALSE(IsOpen(buffer, files[0]));
    EXPECT_TRUE(buffer.GetStream(files[0], FileAccessMode::ReadWrite));
    // Cancelling files[0] left files[1] alone.
    EXPECT_TRUE(buffer.GetStream(files[1], FileAccessMode::ReadWrite));

    // Null cancels every file.
    buffer.CancelOperations(nullptr);
    EXPECT_THROW(buffer.GetStream(files[0], FileAccessMode::Read), OperationCanceledException);
    // After a cancel of every file, each one fails once on its own: the throw for files[0] did not
    // use up the one for files[1].
    EXPECT_THROW(buffer.GetStream(files[1], FileAccessMode::Read), OperationCanceledException);
    EXPECT_TRUE(buffer.GetStream(files[1], FileAccessMode::Read));
}

TEST_F(FileStreamBufferTest, APermanentOpenFailureIsNotRetried) {
    auto files = Files({100});
    // The hook's value stands for the result of the open, with an error given as a negative errno.
    // The exception carries the positive code.
    layer.onOpen = [](const char*, int) -> std::optional<int> { return -EACCES; };
    FileStreamBuffer buffer(8, layer);
    try {
        buffer.GetStream(files[0], FileAccessMode::ReadWrite);
        FAIL() << "opened";
    } catch (const StorageException& e) {
        EXPECT_EQ(e.ErrorCode(), EACCES);
    }
    // One counted open means the buffer gave up at once.
    EXPECT_EQ(layer.opens.load(), 1);
}

TEST_F(FileStreamBufferTest, AFileWithoutAFolderCannotBeOpened) {
    auto file = std::make_shared<TorrentFile>("x.bin", 10);
    FileStreamBuffer buffer(8, layer);
    EXPECT_THROW(buffer.GetStream(file, FileAccessMode::ReadWrite), StorageException);
    EXPECT_FALSE(buffer.CloseStream(*file));
    // With no folder there is no path to open, so the request is refused before the file layer is
    // called at all.
    EXPECT_EQ(layer.Calls(), 0);
}

}  // namespace
