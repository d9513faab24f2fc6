/*
 * Checks the torrent generator that the swarm tests build on, from its byte stream up to a
 * finished torrent. The stream and the SHA-256 helper are tested by themselves first. A generated
 * torrent is then held against its own files on disk: sizes, piece hashes and whole-file digests
 * must agree, and describing the same layout must give the same metainfo. The remaining tests
 * damage a generated file step by step and pin the paths of a layout with many files.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/metainfo/Torrent.h"
#include "platform/crypto/Hash.h"
#include "tests/support/TempDir.h"
#include "tests/swarm/support/TorrentFixture.h"

namespace Rivulo::Swarm {
namespace {

// A file that cannot be opened reads as empty, so a caller should check the size before it trusts
// the bytes.
std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ByteStreamTest, SameSeedSameBytesWhateverTheChunks) {
    std::vector<uint8_t> whole(1000), pieces(1000), other(1000);
    ByteStream(42).Fill(whole);
    ByteStream chunked(42);
    for (size_t at = 0; at < pieces.size();) {
        // Uneven chunks of 1 to 13 bytes, so that a stream losing its place between calls would
        // show: from offset 0 they are 1, 2, 4 and 8 long, then 3 at offset 15. The minimum trims
        // the last chunk to end at 1000.
        const size_t n = std::min<size_t>(at % 13 + 1, pieces.size() - at);
        chunked.Fill(std::span<uint8_t>(pieces.data() + at, n));
        at += n;
    }
    ByteStream(43).Fill(other);
    EXPECT_EQ(whole, pieces);
    EXPECT_NE(whole, other);
}

// The digest checks below lean on this helper, so it is pinned to the standard's own example
// first.
TEST(Sha256Test, KnownVector) {
    const std::string abc = "abc";
    EXPECT_EQ(Hex(Sha256(std::span(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(GenerateTest, MultiFileTorrentMatchesItsFiles) {
    Rivulo::Testing::TempDir dir("swarm-fixture");
    TorrentSpec layout;
    layout.name = "mixed";
    layout.files = MixedFiles(3 * 1024 * 1024 + 777);
    layout.pieceLength = 64 * 1024;
    layout.seed = 9;
    const auto t = Generate(layout, dir.Path());

    ASSERT_TRUE(t.torrent);
    EXPECT_EQ(t.torrent->Name(), "mixed");
    EXPECT_EQ(t.torrent->Files().size(), layout.files.size());
    EXPECT_EQ(t.torrent->Size(), t.totalLength);
    EXPECT_EQ(t.totalLength, 3 * 1024 * 1024 + 777);
    // Rounded up: 3146505 bytes make 48 full pieces of 65536 and a last one of 777, so 49.
    EXPECT_EQ(t.torrent->Pieces().Count(), (t.totalLength + layout.pieceLength - 1) / layout.pieceLength);

    // The pieces' hashes, recomputed from the files as written, are the metainfo's.
    std::vector<uint8_t> all;
    // A piece can span two files, so the files are joined in the torrent's order before they are
    // cut into pieces.
    for (size_t i = 0; i < t.files.size(); ++i) {
        const auto bytes = ReadAll(dir.Path() / t.relativePaths[i]);
        ASSERT_EQ(static_cast<int64_t>(bytes.size()), t.files[i].length) << t.relativePaths[i];
        all.insert(all.end(), bytes.begin(), bytes.end());
        EXPECT_EQ(Sha256(bytes), t.fileSha256[i]);
    }
    for (int32_t p = 0; p < t.torrent->Pieces().Count(); ++p) {
        const auto begin = static_cast<size_t>(p) * static_cast<size_t>(layout.pieceLength);
        const auto end = std::min(all.size(), begin + static_cast<size_t>(layout.pieceLength));
        const auto digest = Rivulo::Platform::Sha1::Compute(std::span(all.data() + begin, end - begin));
        EXPECT_TRUE(t.torrent->Pieces().IsValid(digest, p)) << "piece " << p;
    }
    EXPECT_EQ(t.relativePaths[0], std::filesystem::path("video") / "part1.mkv");

    std::string why;
    EXPECT_TRUE(SameFiles(t, dir.Path(), &why)) << why;

    // Describe gives the same torrent without writing.
    const auto again = Describe(layout);
    EXPECT_EQ(again.metainfo, t.metainfo);
    EXPECT_EQ(again.fileSha256, t.fileSha256);
}

TEST(GenerateTest, SameFilesFindsAnyDifference) {
    Rivulo::Testing::TempDir dir("swarm-fixture");
    TorrentSpec layout;
    layout.name = "one.bin";
    layout.files = {{"one.bin", 100000}};
    layout.pieceLength = 16384;
    const auto t = Generate(layout, dir.Path());
    EXPECT_EQ(t.torrent->Files().size(), 1u);
    EXPECT_EQ(t.relativePaths[0], std::filesystem::path("one.bin"));
    std::string why;
    ASSERT_TRUE(SameFiles(t, dir.Path(), &why)) << why;

    {
        // Opened for both reading and writing, which keeps the contents: the length stays 100000
        // and only the digest can give the change away. The block closes the file, so the bytes
        // are written out before the comparison.
        std::fstream f(dir.Path() / "one.bin", std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(54321);
        f.put('\0');
        f.seekp(54322);
        f.put('\1');
    }
    EXPECT_FALSE(SameFiles(t, dir.Path(), &why));
    EXPECT_NE(why.find("SHA-256"), std::string::npos) << why;

    // The changed bytes are still there, so the file is now wrong in two ways, and the reason must
    // name the size.
    std::filesystem::resize_file(dir.Path() / "one.bin", 99999);
    EXPECT_FALSE(SameFiles(t, dir.Path(), &why));
    EXPECT_NE(why.find("99999 bytes"), std::string::npos) << why;

    std::filesystem::remove(dir.Path() / "one.bin");
    EXPECT_FALSE(SameFiles(t, dir.Path(), &why));
    EXPECT_NE(why.find("missing"), std::string::npos) << why;
}

TEST(GenerateTest, ManyFilesInFoldersOfAHundred) {
    const auto files = ManyFiles(1000, 1 << 20);
    ASSERT_EQ(files.size(), 1000u);
    // A file's folder is its index divided by 100, so 999 falls in dir9. The length passed in is
    // that of each file, not of the whole.
    EXPECT_EQ(files[0].path, "dir0/file0.bin");
    EXPECT_EQ(files[999].path, "dir9/file999.bin");
    for (const auto& f : files) {
        EXPECT_EQ(f.length, 1 << 20);
    }
}

}  // namespace
}  // namespace Rivulo::Swarm
