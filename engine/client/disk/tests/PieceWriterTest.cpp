// The operations on a torrent's file list: how a range of the torrent becomes per-file calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/client/disk/PieceWriter.h"
#include "engine/client/disk/tests/DiskTestSupport.h"
#include "engine/metainfo/Exceptions.h"

namespace {

using namespace DiskTest;
using Zelvano::ArgumentException;
using Zelvano::ArgumentOutOfRangeException;
using Zelvano::Client::PieceWriters::PieceWriter;

// Exercises the PieceWriter operations that take a list of files and a position in the torrent, by
// replacing the per-file methods beneath them with recording ones. A test calls a list operation
// on RecordingWriter, PieceWriter turns it into per-file calls, and each override appends a Call
// that is then compared with a literal list. Calls pile up in order in one shared vector, so a
// test that checks several steps clears it in between. File contents live in a map in memory,
// which lets written bytes be read back without touching a disk.
struct Call {
    std::string op;
    std::string file;
    int64_t offset;
    int32_t bufferOffset;
    int32_t count;
    bool operator==(const Call&) const = default;
};

// GoogleTest prints values through this operator, so a failed comparison of call lists shows
// readable calls and not raw bytes.
std::ostream& operator<<(std::ostream& out, const Call& c) {
    return out << c.op << "(" << c.file << ", " << c.offset << ", " << c.bufferOffset << ", " << c.count << ")";
}

// Keeps what is written in memory and records every per-file call.
class RecordingWriter : public PieceWriter {
public:
    using PieceWriter::Close;
    using PieceWriter::Flush;
    using PieceWriter::Move;
    using PieceWriter::Read;
    using PieceWriter::Write;

    std::vector<Call> calls;
    // Keyed by path. An entry appears on the first read or write of a file, at the file's full
    // length and filled with zeros.
    std::map<std::string, std::vector<uint8_t>> contents;
    // Reads of this file return fewer bytes than asked.
    std::string shortFile;

    // Reading also creates the entry, so a file counts as existing after a read as well as after a
    // write.
    bool Exists(const FilePtr& file) override { return contents.count(std::string(file->Path())) != 0; }
    void Close(const FilePtr& file) override { calls.push_back({"Close", std::string(file->Path()), 0, 0, 0}); }
    void Flush(const FilePtr& file) override { calls.push_back({"Flush", std::string(file->Path()), 0, 0, 0}); }
    // The range is recorded as it arrives, without clipping. That is how tests can see offsets
    // that lie before the start of a file.
    void Flush(const FilePtr& file, int64_t offset, int32_t count) override {
        calls.push_back({"FlushRange", std::string(file->Path()), offset, 0, count});
    }
    void Move(const FilePtr& file, const std::filesystem::path&, bool) override {
        calls.push_back({"Move", std::string(file->Path()), 0, 0, 0});
    }
    int32_t Read(const FilePtr& file, int64_t offset, std::span<uint8_t> buffer, int32_t bufferOffset,
                 int32_t count) override {
        calls.push_back({"Read", std::string(file->Path()), offset, bufferOffset, count});
        auto& data = contents[std::string(file->Path())];
        data.resize(static_cast<size_t>(file->Length()));
        // Neither copy checks bounds: the split must already have kept offset plus count within
        // the file, and the buffer range within the buffer.
        std::copy_n(data.begin() + offset, count, buffer.begin() + bufferOffset);
        // A short file still delivers all its bytes; just the returned count is one too low. The
        // caller can notice it by comparing that count with what it asked for.
        return file->Path() == shortFile ? count - 1 : count;
    }
    void Write(const FilePtr& file, int64_t offset, std::span<const uint8_t> buffer, int32_t bufferOffset,
               int32_t count) override {
        calls.push_back({"Write", std::string(file->Path()), offset, bufferOffset, count});
        auto& data = contents[std::string(file->Path())];
        // After the first write the size no longer changes, so this keeps the bytes of earlier
        // blocks and the file builds up over several calls.
        data.resize(static_cast<size_t>(file->Length()));
        std::copy_n(buffer.begin() + bufferOffset, count, data.begin() + offset);
    }

    std::vector<Call> Only(const std::string& op) const {
        std::vector<Call> found;
        std::copy_if(calls.begin(), calls.end(), std::back_inserter(found), [&](const Call& c) { return c.op == op; });
        return found;
    }
};

std::string ParamOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ArgumentException& e) {
        return e.ParamName();
    }
    return "<none>";
}

struct SplitCase {
    const char* name;
    std::vector<int64_t> lengths;
    int64_t offset;
    int32_t count;
    // Buffer offsets in these calls count from 7, the place where the test's data starts in its
    // buffer.
    std::vector<Call> expected;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, WritesBecomeTheseCallsAndReadBackTheSameBytes) {
    const SplitCase& c = GetParam();
    auto files = MakeFiles(c.lengths, "/nowhere");
    int64_t size = TotalSize(files);
    // The 7 spare bytes in front make the buffer offset non-zero, so a split that forgot to add it
    // would give wrong calls and wrong bytes.
    std::vector<uint8_t> data = Pattern(static_cast<size_t>(c.count) + 7);
    RecordingWriter writer;

    writer.Write(files, c.offset, data, 7, c.count, 16384, size);
    EXPECT_EQ(writer.calls, c.expected);

    std::vector<uint8_t> back(static_cast<size_t>(c.count) + 3);
    // Drops the recorded writes, so that index i below means the i-th read.
    writer.calls.clear();
    ASSERT_TRUE(writer.Read(files, c.offset, back, 3, c.count, 16384, size));
    EXPECT_TRUE(std::equal(back.begin() + 3, back.end(), data.begin() + 7));
    // The reads take the same route as the writes.
    ASSERT_EQ(writer.calls.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(writer.calls[i].file, c.expected[i].file);
        EXPECT_EQ(writer.calls[i].offset, c.expected[i].offset);
        // Swaps the write buffer's start of 7 for the read buffer's 3: an expected 2007 becomes
        // 2003.
        EXPECT_EQ(writer.calls[i].bufferOffset, c.expected[i].bufferOffset - 7 + 3);
        EXPECT_EQ(writer.calls[i].count, c.expected[i].count);
    }
}

// Calls are cut at file ends and at 16384 bytes, counted from where the range enters the file and
// not from a block edge of the torrent. In AcrossABoundary, 20000 bytes from 1000 give file0 its
// remaining 2000; the other 18000 go to file1 as 16384 and 1616, with buffer offsets 7, 7 + 2000 =
// 2007 and 2007 + 16384 = 18391. LongRangeInBlocks starts at 1, so its next calls start at 16385
// and 32769.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SplitTest,
    ::testing::Values(
        SplitCase{"AcrossABoundary",
                  {3000, 50000},
                  1000,
                  20000,
                  {{"Write", "file0.bin", 1000, 7, 2000},
                   {"Write", "file1.bin", 0, 2007, 16384},
                   {"Write", "file1.bin", 16384, 18391, 1616}}},
        SplitCase{"ZeroLengthFilesBetweenGetNoCall",
                  {100, 0, 0, 100},
                  50,
                  100,
                  {{"Write", "file0.bin", 50, 7, 50}, {"Write", "file3.bin", 0, 57, 50}}},
        SplitCase{"LeadingZeroLengthFiles",
                  {0, 0, 20},
                  0,
                  20,
                  {{"Write", "file2.bin", 0, 7, 20}}},
        SplitCase{"StartsExactlyAtASecondFile",
                  {16384, 16384},
                  16384,
                  16384,
                  {{"Write", "file1.bin", 0, 7, 16384}}},
        SplitCase{"SeveralSmallFilesInOneBlock",
                  {10, 20, 30},
                  5,
                  50,
                  {{"Write", "file0.bin", 5, 7, 5}, {"Write", "file1.bin", 0, 12, 20}, {"Write", "file2.bin", 0, 32, 25}}},
        SplitCase{"LongRangeInBlocks",
                  {100000},
                  1,
                  40000,
                  {{"Write", "file0.bin", 1, 7, 16384},
                   {"Write", "file0.bin", 16385, 16391, 16384},
                   {"Write", "file0.bin", 32769, 32775, 7232}}},
        SplitCase{"EndsExactlyAtTheTorrentsEnd", {3000, 500}, 3000, 500, {{"Write", "file1.bin", 0, 7, 500}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PieceWriterTest, RangesOutsideTheTorrentFailNamingOffset) {
    auto files = MakeFiles({3000, 500}, "/nowhere");
    RecordingWriter writer;
    std::vector<uint8_t> buffer(600);
    // The torrent ends at 3500, and 3000 + 501 passes that by one byte, as 3400 + 101 does below.
    // A negative offset or count is reported under the same name.
    EXPECT_EQ(ParamOf([&] { writer.Write(files, 3000, buffer, 0, 501, 16384, 3500); }), "offset");
    EXPECT_EQ(ParamOf([&] { writer.Write(files, -1, buffer, 0, 10, 16384, 3500); }), "offset");
    EXPECT_EQ(ParamOf([&] { writer.Read(files, 3400, buffer, 0, 101, 16384, 3500); }), "offset");
    EXPECT_EQ(ParamOf([&] { writer.Write(files, 0, buffer, 0, -1, 16384, 3500); }), "offset");
    // A count the buffer cannot hold never reaches a file.
    EXPECT_EQ(ParamOf([&] { writer.Write(files, 0, buffer, 100, 501, 16384, 3500); }), "count");
    // A torrent size larger than the files' sum fails instead of running off the list.
    EXPECT_THROW(writer.Write(files, 3400, buffer, 0, 200, 16384, 4000), ArgumentOutOfRangeException);
    // This covers the oversized torrent too: bytes 3400 to 3499 do exist in file1, yet no write
    // for them may be recorded. The whole range has to be checked before the first file is
    // touched.
    EXPECT_TRUE(writer.Only("Write").empty());
    // The one that fits is accepted: it ends exactly at the torrent's end.
    writer.Write(files, 3000, buffer, 0, 500, 16384, 3500);
    EXPECT_EQ(writer.Only("Write").size(), 1u);
}

TEST(PieceWriterTest, ReadFailsAsSoonAsAFileReturnsLess) {
    auto files = MakeFiles({100, 100, 100}, "/nowhere");
    RecordingWriter writer;
    writer.shortFile = "file1.bin";
    std::vector<uint8_t> buffer(300);
    // The range takes 50 bytes of file0, 100 of file1 and 50 of file2; file1 reports 99.
    EXPECT_FALSE(writer.Read(files, 50, buffer, 0, 200, 16384, 300));
    // The third file is never asked.
    auto reads = writer.Only("Read");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads.back().file, "file1.bin");
}

TEST(PieceWriterTest, ReadBlockOfTheLastBlockStopsAtTheTorrentsEnd) {
    // Pieces of 32768: piece 1 holds the torrent's last 20000 bytes.
    auto files = MakeFiles({30000, 22768}, "/nowhere", 32768);
    RecordingWriter writer;
    std::vector<uint8_t> buffer(16384);
    ASSERT_TRUE(writer.ReadBlock(files, 1, 1, buffer, 0, 32768, 52768));
    auto reads = writer.Only("Read");
    ASSERT_EQ(reads.size(), 1u);
    // Block 1 of piece 1 starts at 32768 + 16384 = 49152, which is 19152 within file1. Just 3616
    // bytes remain up to 52768, so the read is cut to that although the buffer holds 16384.
    EXPECT_EQ(reads[0], (Call{"Read", "file1.bin", 32768 + 16384 - 30000, 0, 52768 - 32768 - 16384}));
    // A block past the end is out of range.
    EXPECT_EQ(ParamOf([&] { writer.ReadBlock(files, 2, 0, buffer, 0, 32768, 52768); }), "offset");
}

TEST(PieceWriterTest, FlushPassesTheRangeRelativeToEachFileAndClosesCompleteFiles) {
    // Pieces of 16384: file0 is piece 0, file1 spans pieces 0-2, file2 pieces 2-3.
    auto files = MakeFiles({10000, 30000, 20000}, "/nowhere");
    files[0]->BitField().SetAll(true);
    // Bits count from the file's own first piece. With one of three set, file1 is incomplete and
    // must stay open.
    files[1]->BitField().Set(0, true);
    RecordingWriter writer;

    writer.Flush(std::span(files).first(2), 0, 16384);
    // Each offset is the torrent offset minus the file's start, so file1, starting at 10000, gets
    // -10000: the range begins before the file. The count stays the full 16384, and a close
    // follows the flush of its own file.
    EXPECT_EQ(writer.calls, (std::vector<Call>{{"FlushRange", "file0.bin", 0, 0, 16384},
                                               {"Close", "file0.bin", 0, 0, 0},
                                               {"FlushRange", "file1.bin", -10000, 0, 16384}}));

    // The last piece of file1 arrives: it is closed once flushed.
    files[1]->BitField().SetAll(true);
    writer.calls.clear();
    writer.Flush(std::span(files).subspan(1, 2), 32768, 16384);
    // 32768 lies 22768 into file1 and 7232 before file2, which starts at 40000. No bit of file2 is
    // set, so it is not closed.
    EXPECT_EQ(writer.calls, (std::vector<Call>{{"FlushRange", "file1.bin", 22768, 0, 16384},
                                               {"Close", "file1.bin", 0, 0, 0},
                                               {"FlushRange", "file2.bin", -7232, 0, 16384}}));
}

TEST(PieceWriterTest, DefaultRangeFlushIsTheWholeFileFlush) {
    struct PlainWriter : RecordingWriter {
        using RecordingWriter::Flush;
        // Undoes the recorder's override by calling the base version explicitly. That one ends in
        // the whole-file Flush, which is still recorded, so the list shows "Flush" and not
        // "FlushRange".
        void Flush(const FilePtr& file, int64_t offset, int32_t count) override {
            PieceWriter::Flush(file, offset, count);
        }
    } writer;
    auto files = MakeFiles({100}, "/nowhere");
    writer.Flush(files, 0, 100);
    EXPECT_EQ(writer.calls, (std::vector<Call>{{"Flush", "file0.bin", 0, 0, 0}}));
}

TEST(PieceWriterTest, CloseAndMoveVisitEveryFileAndCloseGoesOnPastAFailure) {
    struct FailingClose : RecordingWriter {
        using RecordingWriter::Close;
        void Close(const FilePtr& file) override {
            // Recorded before the throw, so the failing file is counted as well.
            RecordingWriter::Close(file);
            if (file->Path() == "file0.bin") {
                throw std::runtime_error("close failed");
            }
        }
    } writer;
    auto files = MakeFiles({1, 2, 3}, "/nowhere");
    EXPECT_THROW(writer.Close(std::span<const FilePtr>(files)), std::runtime_error);
    // file0 fails first, so three entries prove that the other two were still closed before the
    // exception reached the caller.
    EXPECT_EQ(writer.Only("Close").size(), 3u);
    writer.Move("/elsewhere", files, true);
    EXPECT_EQ(writer.Only("Move").size(), 3u);

    std::vector<FilePtr> withNull{files[0], nullptr};
    // Closing file0 would throw a runtime_error, which ParamOf does not catch. Getting "files"
    // therefore means the null entry is found before any file is closed.
    EXPECT_EQ(ParamOf([&] { writer.Close(std::span<const FilePtr>(withNull)); }), "files");
    EXPECT_EQ(ParamOf([&] { writer.Flush(withNull, 0, 1); }), "files");
}

}  // namespace
