// Torrents made by mktorrent over real files: files, lengths, offsets, piece ranges, piece hashes and
// the info hash, against sha1sum of the raw "info" bytes found by a scan of the test's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/metainfo/Torrent.h"
#include "engine/metainfo/TorrentException.h"
#include "engine/metainfo/TorrentPath.h"
#include "engine/metainfo/tests/TorrentFixtures.h"
#include "platform/crypto/Hash.h"
#include "tests/support/TempDir.h"

using namespace MetainfoTest;
using Zelvano::Common::Torrent;
namespace fs = std::filesystem;

namespace {

// One input file for Make; a length of 0 asks for an empty file.
struct FileSpec {
    std::string path;  // relative, '/' between components
    size_t length;
};

// Repeatable filler bytes: the same length and seed give the same content, so no sample data is
// needed. The generator wraps modulo 2^32, and its top byte is used because the low bits of such a
// generator repeat after short cycles.
std::vector<uint8_t> Content(size_t length, unsigned seed) {
    std::vector<uint8_t> bytes(length);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// Brings ToHex output to the lower case that sha1sum prints. The lambda takes unsigned char
// because std::tolower is undefined for negative values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Each test gets its own fixture, and so its own dir_. Inputs go below dir_/data while the
// .torrent files and info.bin go in dir_ itself, so output never lands inside a tree that
// mktorrent is hashing.
class MktorrentTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so a missing tool gives one clear
    // message.
    void SetUp() override { ASSERT_TRUE(HaveMktorrent()) << "mktorrent is missing: run scripts/install-deps"; }

    // Writes the files below dir/<name> and runs mktorrent over it; returns the .torrent's path.
    fs::path Make(const std::string& name, const std::vector<FileSpec>& files, int log2PieceLength,
                  const std::string& extra = "") {
        fs::path target = dir_ / "data" / name;
        unsigned seed = 1;
        for (const auto& f : files) {
            // The seed changes with each file, so nonempty files get different content and bytes
            // taken from the wrong file or in the wrong order show up as piece hash mismatches.
            WriteFile(target / f.path, Content(f.length, seed++));
        }
        return MakeOver(target, log2PieceLength, extra);
    }

    fs::path MakeOver(const fs::path& target, int log2PieceLength, const std::string& extra) {
        // The exponent is part of the name, so one target can be packed twice in a test: "priv"
        // gives priv15.torrent and priv16.torrent.
        fs::path out = dir_ / (target.filename().string() + std::to_string(log2PieceLength) + ".torrent");
        // The -l option takes the power of two: 15 means pieces of 32768 bytes. Both paths are
        // quoted, but extra goes to the command line as it is, so callers must quote their own
        // arguments, as in -c 'a comment'.
        std::string command = "mktorrent -a http://127.0.0.1:1/announce -l " + std::to_string(log2PieceLength) + " " +
                              extra + " -o " + Quote(out.string()) + " " + Quote(target.string());
        // EXPECT, since the ASSERT macros can't be used in a function that returns a value. After
        // a failure the path is still returned and the caller goes on.
        EXPECT_EQ(MetainfoTest::Run(command), 0) << command;
        return out;
    }

    // The info hash oracle: sha1sum over the raw "info" bytes, found by the test's own scan.
    std::string OracleHash(const std::vector<uint8_t>& file) {
        // Each call overwrites the same scratch file, which is fine because the sum is taken
        // before returning.
        fs::path info = dir_ / "info.bin";
        WriteFile(info, RawInfo(file));
        return Sha1Sum(info);
    }

    // Every piece hash, checked against the data read back through the path resolver.
    void ExpectPiecesMatchData(const Torrent& torrent, const fs::path& folder) {
        // Pieces run across file boundaries, so the files are joined in torrent order before they
        // are cut into pieces. An ASSERT here ends only this helper; the calling test continues.
        std::vector<uint8_t> all;
        for (const auto& file : torrent.Files()) {
            std::vector<uint8_t> bytes = ReadFile(Zelvano::TorrentPath::Resolve(folder, file->FullPath()));
            ASSERT_EQ(static_cast<int64_t>(bytes.size()), file->Length()) << file->Path();
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        ASSERT_EQ(static_cast<int64_t>(all.size()), torrent.Size());
        const size_t pieceLength = static_cast<size_t>(torrent.PieceLength());
        for (int i = 0; i < torrent.Pieces().Count(); ++i) {
            size_t begin = static_cast<size_t>(i) * pieceLength;
            // The last piece may be short. With 100000 bytes and pieces of 32768, piece 3 covers
            // bytes 98304 to 99999, so its hash is over 1696 bytes.
            size_t end = std::min(all.size(), begin + pieceLength);
            auto hash = Rivulo::Platform::Sha1::Compute(std::span(all.data() + begin, end - begin));
            EXPECT_TRUE(torrent.Pieces().IsValid(hash, i)) << "piece " << i;
        }
    }

    Rivulo::Testing::TempDir dir_{"metainfo-mktorrent"};
};

TEST_F(MktorrentTest, SingleFile) {
    fs::path target = dir_ / "data" / "movie.bin";
    WriteFile(target, Content(100000, 7));
    fs::path out = MakeOver(target, 15, "-c 'a comment'");
    std::vector<uint8_t> bytes = ReadFile(out);

    auto torrent = Torrent::Load(bytes);
    EXPECT_EQ(torrent->Name(), "movie.bin");
    EXPECT_EQ(torrent->Comment(), "a comment");
    // rfind with position 0 is a prefix test, so whatever follows the tool's name doesn't matter.
    EXPECT_EQ(torrent->CreatedBy().rfind("mktorrent", 0), 0u);
    EXPECT_EQ(torrent->PieceLength(), 32768);
    EXPECT_EQ(torrent->Size(), 100000);
    EXPECT_EQ(torrent->Pieces().Count(), 4);
    EXPECT_FALSE(torrent->IsPrivate());
    ASSERT_EQ(torrent->Files().size(), 1u);
    const auto& f = *torrent->Files()[0];
    EXPECT_EQ(f.Path(), "movie.bin");
    EXPECT_EQ(f.FullPath(), "movie.bin");
    EXPECT_EQ(f.Length(), 100000);
    EXPECT_EQ(f.Offset(), 0);
    EXPECT_EQ(f.StartPieceIndex(), 0);
    // Three full pieces hold 98304 bytes, so the last byte, 99999, falls in piece 3.
    EXPECT_EQ(f.EndPieceIndex(), 3);
    EXPECT_EQ(f.BitField().Length(), 4);
    ASSERT_GE(torrent->AnnounceUrls().Count(), 1);
    EXPECT_EQ(torrent->AnnounceUrls()[0][0], "http://127.0.0.1:1/announce");

    EXPECT_EQ(Lower(torrent->InfoHash().ToHex()), OracleHash(bytes));
    std::vector<uint8_t> raw = RawInfo(bytes);
    // Metadata must be the exact bytes of the info dictionary from the file, not merely an
    // equivalent encoding, since the info hash is taken over those bytes.
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), torrent->Metadata().begin(), torrent->Metadata().end()));
    EXPECT_EQ(torrent->ToBytes(), bytes);
    // In a single-file torrent FullPath is just the file name, so it is resolved against the
    // parent directory; the multi-file tests pass the torrent's own folder.
    ExpectPiecesMatchData(*torrent, target.parent_path());
}

TEST_F(MktorrentTest, MultiFileLayoutsAcrossPieceLengths) {
    // mktorrent lists files sorted by path; a zero-length file sits among the others.
    const std::vector<FileSpec> files = {
        {"a/b/deep.bin", 70000},
        {"a/empty.txt", 0},
        {"a/small.txt", 1},
        {"m/exact.bin", 65536},
        {"z.bin", 40000},
    };
    for (int log2 : {15, 16, 18}) {
        SCOPED_TRACE(log2);
        fs::path out = Make("set" + std::to_string(log2), files, log2);
        std::vector<uint8_t> bytes = ReadFile(out);
        auto torrent = Torrent::Load(bytes);
        const int64_t pieceLength = int64_t{1} << log2;
        EXPECT_EQ(torrent->PieceLength(), pieceLength);
        EXPECT_EQ(torrent->Name(), "set" + std::to_string(log2));

        ASSERT_EQ(torrent->Files().size(), files.size());
        int64_t offset = 0;
        int32_t previousEnd = 0;
        // Files are compared by index, so the list above has to stay in sorted order. Its offsets
        // are 0, 70000, 70000, 70001 and 135537, and the total is 175537.
        for (size_t i = 0; i < files.size(); ++i) {
            const auto& file = *torrent->Files()[i];
            std::string expectedPath = files[i].path;
            // Path() joins components with backslashes, whatever the platform.
            std::replace(expectedPath.begin(), expectedPath.end(), '/', '\\');
            EXPECT_EQ(file.Path(), expectedPath);
            EXPECT_EQ(file.Length(), static_cast<int64_t>(files[i].length));
            EXPECT_EQ(file.Offset(), offset);
            // An empty file has no bytes to place, so it takes the end piece of the file before it
            // as both start and end. With pieces of 32768, a/empty.txt gets 2 to 2 and a bit field
            // of one bit.
            int32_t start = previousEnd;
            int32_t end = previousEnd;
            if (files[i].length > 0) {
                start = static_cast<int32_t>(offset / pieceLength);
                // Minus one gives the last byte rather than the one after it. For m/exact.bin with
                // pieces of 32768 that is 135536, so the file spans pieces 2 to 4.
                end = static_cast<int32_t>((offset + static_cast<int64_t>(files[i].length) - 1) / pieceLength);
            }
            EXPECT_EQ(file.StartPieceIndex(), start) << expectedPath;
            EXPECT_EQ(file.EndPieceIndex(), end) << expectedPath;
            EXPECT_EQ(file.BitField().Length(), end - start + 1);
            previousEnd = end;
            offset += static_cast<int64_t>(files[i].length);
        }
        EXPECT_EQ(torrent->Size(), offset);
        // Division rounded up, to count the short last piece: 175537 bytes make 6, 3 and 1 pieces
        // for the three exponents.
        EXPECT_EQ(torrent->Pieces().Count(), static_cast<int>((offset + pieceLength - 1) / pieceLength));
        EXPECT_EQ(Lower(torrent->InfoHash().ToHex()), OracleHash(bytes));
        ExpectPiecesMatchData(*torrent, dir_ / "data" / ("set" + std::to_string(log2)));
    }
}

TEST_F(MktorrentTest, PrivateWithWebSeedsAndTiers) {
    fs::path target = dir_ / "data" / "priv";
    WriteFile(target / "one.bin", Content(50000, 3));
    WriteFile(target / "two.bin", Content(20000, 4));
    // MakeOver already passes one -a, which becomes the first tier. The -a here adds a second
    // tier, its commas separating the trackers within that tier.
    fs::path out = MakeOver(target, 15,
                            "-p -a http://127.0.0.1:2/a,http://127.0.0.1:3/a,http://127.0.0.1:4/a "
                            "-w http://127.0.0.1:8/seed/ -w http://127.0.0.1:9/seed/ -s SRC");
    std::vector<uint8_t> bytes = ReadFile(out);
    auto torrent = Torrent::Load(bytes);

    EXPECT_TRUE(torrent->IsPrivate());
    EXPECT_EQ(torrent->Source(), "SRC");
    EXPECT_EQ(torrent->GetRightHttpSeeds(),
              (std::vector<std::string>{"http://127.0.0.1:8/seed/", "http://127.0.0.1:9/seed/"}));
    // Tier order is kept; the order inside a tier is shuffled.
    ASSERT_EQ(torrent->AnnounceUrls().Count(), 2);
    EXPECT_EQ(torrent->AnnounceUrls()[0].ToVector(), (std::vector<std::string>{"http://127.0.0.1:1/announce"}));
    std::vector<std::string> second = torrent->AnnounceUrls()[1].ToVector();
    // Compared as sets because the order inside the tier can differ from one load to the next.
    EXPECT_EQ(std::set<std::string>(second.begin(), second.end()),
              (std::set<std::string>{"http://127.0.0.1:2/a", "http://127.0.0.1:3/a", "http://127.0.0.1:4/a"}));
    EXPECT_EQ(Lower(torrent->InfoHash().ToHex()), OracleHash(bytes));
    ExpectPiecesMatchData(*torrent, target);

    // The same data without -p is another torrent: the flag is part of the info dictionary.
    fs::path open = MakeOver(target, 16, "");
    auto publicTorrent = Torrent::Load(ReadFile(open));
    EXPECT_FALSE(publicTorrent->IsPrivate());
    EXPECT_FALSE(publicTorrent->Equals(*torrent));
}

TEST_F(MktorrentTest, StreamLoadKeepsPathAndStopsAfterTheValue) {
    fs::path target = dir_ / "data" / "s.bin";
    WriteFile(target, Content(1000, 9));
    std::vector<uint8_t> bytes = ReadFile(MakeOver(target, 15, ""));
    std::string text(bytes.begin(), bytes.end());
    std::istringstream stream("JUNK" + text + "TAIL");
    // Loading must begin at the stream's current position, past the four bytes of JUNK, not at the
    // start.
    stream.seekg(4);

    auto torrent = Torrent::Load(stream, "/some/where/s.torrent");
    EXPECT_EQ(torrent->TorrentPath(), "/some/where/s.torrent");
    EXPECT_EQ(torrent->ToBytes(), bytes);
    // The loader may not read beyond the closing byte of the value, so the next read gets exactly
    // TAIL. The extra parentheses keep this from being parsed as a function declaration.
    std::string rest((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, "TAIL");

    std::istringstream again(text);
    auto same = Torrent::Load(again);
    EXPECT_EQ(same->TorrentPath(), "");
    // One torrent was loaded with a path and the other without, so this also shows that the path
    // plays no part in equality.
    EXPECT_TRUE(same->Equals(*torrent));
    EXPECT_EQ(same->GetHashCode(), torrent->GetHashCode());
    EXPECT_EQ(same->ToString(), "s.bin");
}

}  // namespace
