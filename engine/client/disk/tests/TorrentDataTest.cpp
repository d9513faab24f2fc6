// A torrent made by mktorrent over real files, checked piece by piece through the writers with
// SHA-1, and downloaded again through them into a fresh folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>

#include "engine/client/disk/DiskWriter.h"
#include "engine/client/disk/tests/DiskTestSupport.h"
#include "engine/metainfo/Torrent.h"
#include "platform/crypto/Hash.h"
#include "tests/support/TempDir.h"

namespace {

using namespace DiskTest;
using Zelvano::Client::PieceWriters::DiskWriter;
using Zelvano::Client::PieceWriters::PieceWriter;
using Zelvano::Common::Torrent;
namespace fs = std::filesystem;

// Runs the disk writers against a torrent that the mktorrent tool builds from five generated
// files. The fixture creates the files and the torrent before each test; Load then binds a fresh
// Torrent object to a folder, and Verify reads the pieces from there and compares their hashes.
// One test checks the originals, changes a byte and checks again. The other writes the same bytes
// block by block into an empty folder, flushes each piece when its last block is in, and verifies
// the result with a new writer.
constexpr int kPieceExponent = 15;  // 32 KiB pieces: pieces of two blocks, files across pieces

class TorrentDataTest : public ::testing::Test {
protected:
    Rivulo::Testing::TempDir dir{"torrent-data"};
    fs::path content = dir.Path() / "content";

    void SetUp() override {
        // Sizes chosen so that files start and end inside pieces and inside blocks.
        WriteWhole(content / "a.bin", Pattern(100000, 1));
        // A zero-length file takes a place in the file list but adds no bytes to any piece.
        WriteWhole(content / "empty.txt", {});
        WriteWhole(content / "sub" / "b.bin", Pattern(70000, 2));
        WriteWhole(content / "sub" / "c.bin", Pattern(1, 3));
        WriteWhole(content / "d.bin", Pattern(300000, 4));
        // The -l option takes the piece length as a power of two, so 15 means 32768 bytes. The
        // torrent is written beside the content folder, not into it, and so does not become part
        // of itself.
        std::string command = "mktorrent -l " + std::to_string(kPieceExponent) +
                              " -a http://127.0.0.1:1/announce -o '" + (dir.Path() / "x.torrent").string() + "' '" +
                              content.string() + "' >/dev/null 2>&1";
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // torrent.
        ASSERT_EQ(std::system(command.c_str()), 0) << "mktorrent (scripts/packages.txt) is needed";
    }

    std::shared_ptr<Torrent> Load(const fs::path& folder) {
        std::vector<uint8_t> bytes = ReadWhole(dir.Path() / "x.torrent");
        auto torrent = Torrent::Load(bytes);
        for (const auto& file : torrent->Files()) {
            // The target folder decides which copy the writers work on: the same torrent serves
            // for the originals and for the download.
            file->SetTargetFolder(folder);
        }
        return torrent;
    }

    // Which pieces hash right when read back through the writer.
    static std::vector<bool> Verify(PieceWriter& writer, const Torrent& torrent) {
        const auto& files = torrent.Files();
        const int32_t pieceLength = torrent.PieceLength();
        const int64_t size = torrent.Size();
        std::vector<uint8_t> block(PieceWriter::BlockSize);
        std::vector<bool> good;
        for (int32_t piece = 0; piece < torrent.Pieces().Count(); ++piece) {
            Rivulo::Platform::Sha1 hash;
            int64_t start = int64_t{piece} * pieceLength;
            // The last piece is shorter. The files add up to 470001 bytes, so piece 14 starts at
            // 458752 and has 11249.
            int64_t end = std::min<int64_t>(start + pieceLength, size);
            bool read = true;
            for (int32_t index = 0; start + int64_t{index} * PieceWriter::BlockSize < end && read; ++index) {
                int64_t offset = start + int64_t{index} * PieceWriter::BlockSize;
                // The buffer is reused for each block. Hashing more than this count would mix
                // bytes left over from an earlier block into a short last one.
                size_t count = static_cast<size_t>(std::min<int64_t>(PieceWriter::BlockSize, end - offset));
                read = writer.ReadBlock(files, piece, index, block, 0, pieceLength, size);
                hash.Append(std::span<const uint8_t>(block.data(), count));
            }
            auto digest = hash.Finish();
            // A failed read ends the block loop early and marks the piece as bad, whatever its
            // hash.
            good.push_back(read && torrent.Pieces().IsValid(digest, piece));
        }
        return good;
    }

    // The torrent's bytes in torrent order, from the original files.
    std::vector<uint8_t> Concatenated(const Torrent& torrent) {
        std::vector<uint8_t> all;
        // Follows the torrent's own file order, which need not be the order in which SetUp wrote
        // the files; torrent offsets index directly into the result.
        for (const auto& file : torrent.Files()) {
            fs::path path = content;
            for (const auto& part : TorrentPathParts(file->FullPath())) {
                path /= part;
            }
            std::vector<uint8_t> data = ReadWhole(path);
            all.insert(all.end(), data.begin(), data.end());
        }
        return all;
    }

    // Splits at backslashes, the separator in FullPath, so the caller can join the parts with the
    // platform's own. "sub\b.bin" gives "sub" and "b.bin"; the last part has no separator after it
    // and is added after the loop.
    static std::vector<std::string> TorrentPathParts(const std::string& fullPath) {
        std::vector<std::string> parts;
        std::string part;
        for (char c : fullPath) {
            if (c == '\\') {
                parts.push_back(part);
                part.clear();
            } else {
                part += c;
            }
        }
        parts.push_back(part);
        return parts;
    }
};

TEST_F(TorrentDataTest, EveryPieceVerifiesAndOneFlippedByteFailsExactlyItsPiece) {
    auto torrent = Load(content);
    ASSERT_EQ(torrent->Files().size(), 5u);
    {
        // This writer's scope ends before the file is edited, so the second check starts with a
        // writer of its own.
        DiskWriter writer;
        std::vector<bool> good = Verify(writer, *torrent);
        ASSERT_EQ(good.size(), static_cast<size_t>(torrent->Pieces().Count()));
        EXPECT_TRUE(std::all_of(good.begin(), good.end(), [](bool g) { return g; }));
    }

    // One byte of sub/b.bin changes on disk.
    const auto& files = torrent->Files();
    auto it = std::find_if(files.begin(), files.end(), [](const auto& f) { return f->FullPath() == "sub\\b.bin"; });
    ASSERT_NE(it, files.end());
    const int64_t inFile = 5000;
    {
        std::fstream f(content / "sub" / "b.bin", std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(inFile);
        char c = 0;
        f.read(&c, 1);
        c = static_cast<char>(c ^ 0x01);
        // Reading moved the position on by one, and a file stream needs a seek between a read and
        // a write anyway.
        f.seekp(inFile);
        f.write(&c, 1);
    }
    // Converts the position in the file to one in the torrent, then to a piece. If the file
    // started at 100000, byte 105000 would be in piece 3, which covers 98304 to 131071.
    const int32_t flipped = static_cast<int32_t>(((*it)->Offset() + inFile) / torrent->PieceLength());

    auto again = Load(content);
    DiskWriter writer;
    std::vector<bool> good = Verify(writer, *again);
    for (int32_t piece = 0; piece < static_cast<int32_t>(good.size()); ++piece) {
        EXPECT_EQ(good[piece], piece != flipped) << "piece " << piece;
    }
}

TEST_F(TorrentDataTest, BlocksWrittenInAnyOrderIntoAFreshFolderMakeTheSameFiles) {
    fs::path download = dir.Path() / "download";
    fs::create_directories(download);
    auto torrent = Load(download);
    std::vector<uint8_t> data = Concatenated(*torrent);
    const int64_t size = torrent->Size();
    // The slices taken from data below rely on this match.
    ASSERT_EQ(static_cast<int64_t>(data.size()), size);
    const int32_t pieceLength = torrent->PieceLength();
    const auto& files = torrent->Files();

    std::vector<int64_t> blocks;
    for (int64_t offset = 0; offset < size; offset += PieceWriter::BlockSize) {
        blocks.push_back(offset);
    }
    // The fixed seed makes a failing order repeatable with the same standard library.
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(11));
    std::vector<int> missing(static_cast<size_t>(torrent->Pieces().Count()));
    for (int64_t offset : blocks) {
        // Counts the blocks each piece still waits for. The 470001 bytes make 29 blocks: two for
        // each of the first 14 pieces and one for the last.
        ++missing[static_cast<size_t>(offset / pieceLength)];
    }

    {
        DiskWriter writer(2);  // fewer open files than files: streams come and go
        for (int64_t offset : blocks) {
            int32_t count = static_cast<int32_t>(std::min<int64_t>(PieceWriter::BlockSize, size - offset));
            writer.Write(files, offset, std::span<const uint8_t>(data).subspan(static_cast<size_t>(offset)), 0,
                         count, pieceLength, size);
            int32_t piece = static_cast<int32_t>(offset / pieceLength);
            if (--missing[static_cast<size_t>(piece)] != 0) {
                continue;
            }
            // The piece is complete: mark it in the files it spans and flush them, as the engine
            // does after a piece passed its check; complete files are closed.
            std::vector<std::shared_ptr<Zelvano::Common::TorrentFile>> spanned;
            for (const auto& file : files) {
                if (file->StartPieceIndex() <= piece && piece <= file->EndPieceIndex()) {
                    // The index is relative to the file's first piece. Bits have to be set before
                    // the flush, because Flush looks at them to decide which files to close.
                    file->BitField().Set(piece - file->StartPieceIndex(), true);
                    spanned.push_back(file);
                }
            }
            int64_t start = int64_t{piece} * pieceLength;
            writer.Flush(spanned, start, static_cast<int32_t>(std::min<int64_t>(pieceLength, size - start)));
        }
        // Each file was closed with its last missing piece, and by then all its blocks were
        // written, so no later write opens it again.
        EXPECT_EQ(writer.StreamsBuffer().OpenStreams(), 0u);
    }

    // A new Torrent and a new writer share no bit fields or streams with the download, so the
    // check depends on what reached the disk.
    auto check = Load(download);
    DiskWriter reader;
    std::vector<bool> good = Verify(reader, *check);
    EXPECT_TRUE(std::all_of(good.begin(), good.end(), [](bool g) { return g; }));
    // Compares the files directly as well, one by one. The empty file is not in this list, and the
    // piece hashes cannot show whether it was created.
    for (const char* name : {"a.bin", "sub/b.bin", "sub/c.bin", "d.bin"}) {
        EXPECT_EQ(ReadWhole(download / name), ReadWhole(content / name)) << name;
    }
}

}  // namespace
