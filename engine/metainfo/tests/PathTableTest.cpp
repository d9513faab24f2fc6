#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/metainfo/PathTable.h"
#include "engine/metainfo/TorrentFile.h"

using Zelvano::Common::PathBuilder;
using Zelvano::Common::PathHash;
using Zelvano::Common::PathHashes;
using Zelvano::Common::PathTable;
using Zelvano::Common::ScanPath;
using Zelvano::Common::TorrentFile;
using Kind = PathTable::Kind;

// One pass gives each folder's hash as if the folder were hashed alone.
TEST(PathTableTest, OnePassHashesThePathAndEachFolder) {
    struct Case {
        std::string path;
        std::vector<size_t> folders;
    };
    const std::vector<Case> cases = {
        {"a\\bc\\d.txt", {1, 4}},
        {"file", {}},
        {"\\lead\\x", {5}},  // a separator first ends no folder
        {"a\\\\b", {1, 2}},
        {"", {}},
        {"twelve bytes\\seventeen bytes..\\x", {12, 30}},  // words and a padded last word
        {"\\", {}},
        {"a\\", {1}},
    };
    PathHashes hashes;
    for (const Case& c : cases) {
        hashes.Compute(c.path);
        EXPECT_EQ(hashes.Whole, PathHash(c.path)) << c.path;
        ASSERT_EQ(hashes.Folders.size(), c.folders.size()) << c.path;
        for (size_t i = 0; i < c.folders.size(); ++i) {
            EXPECT_EQ(hashes.Folders[i].Length, c.folders[i]) << c.path;
            EXPECT_EQ(hashes.Folders[i].Hash, PathHash(std::string_view(c.path).substr(0, c.folders[i]))) << c.path;
        }
    }
}

// Texts that share a hash are told apart by their bytes: a collision never makes a good path look
// taken, nor a taken one free.
TEST(PathTableTest, EqualHashesAreComparedInFull) {
    PathTable table;
    const uint64_t same = 42;
    EXPECT_TRUE(table.Insert("disc\\a.flac", same, Kind::File));
    EXPECT_EQ(table.Find("disc\\b.flac", same), Kind::None);
    EXPECT_EQ(table.Find("disc\\a.fla", same), Kind::None);
    EXPECT_TRUE(table.Insert("disc", same, Kind::Folder));
    EXPECT_EQ(table.Find("disc\\a.flac", same), Kind::File);
    EXPECT_EQ(table.Find("disc", same), Kind::Folder);
    // Once there, a text keeps its kind.
    EXPECT_FALSE(table.Insert("disc", same, Kind::File));
    EXPECT_EQ(table.Find("disc", same), Kind::Folder);
}

// Growing keeps every entry (the views stay the caller's).
TEST(PathTableTest, EntriesSurviveGrowth) {
    std::vector<std::string> paths;
    for (int i = 0; i < 5000; ++i) {
        paths.push_back("folder " + std::to_string(i % 13) + "\\file " + std::to_string(i));
    }
    PathTable table(4);
    for (size_t i = 0; i < paths.size(); ++i) {
        ASSERT_TRUE(table.Insert(paths[i], PathHash(paths[i]), i % 2 == 0 ? Kind::File : Kind::Folder));
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(table.Find(paths[i]), i % 2 == 0 ? Kind::File : Kind::Folder) << paths[i];
        EXPECT_FALSE(table.Insert(paths[i], PathHash(paths[i]), Kind::File));
    }
    EXPECT_EQ(table.Find("folder 1\\file 5000"), Kind::None);
    EXPECT_EQ(table.Find(""), Kind::None);
}

namespace {

// The path as PathBuilder joins it from its components (split at '\\', empty ones kept).
void Build(const std::string& path, PathBuilder& builder) {
    builder.Clear();
    size_t start = 0;
    for (;;) {
        size_t end = std::min(path.find('\\', start), path.size());
        builder.Append(std::string_view(path).substr(start, end - start));
        if (end == path.size()) {
            return;
        }
        start = end + 1;
    }
}

// The one-pass judgement against what a TorrentFile makes of the path: safe exactly when it keeps
// the path as it is (an empty path it keeps too, but no file may have it). The builder, joining the components, agrees with the scan of the whole text and
// gives its hashes.
void ExpectJudgedAsTorrentFile(const std::string& path, PathBuilder& builder) {
    const bool kept = !path.empty() && TorrentFile(path, 0).Path() == path;
    ASSERT_EQ(ScanPath(path), kept) << testing::PrintToString(path);
    Build(path, builder);
    ASSERT_EQ(builder.Text(), path);
    ASSERT_EQ(builder.Safe(), kept) << testing::PrintToString(path);
    if (kept) {
        PathHashes whole;
        whole.Compute(path);
        ASSERT_EQ(builder.Hashes().Whole, whole.Whole) << path;
        ASSERT_EQ(builder.Hashes().Folders.size(), whole.Folders.size()) << path;
        for (size_t i = 0; i < whole.Folders.size(); ++i) {
            ASSERT_EQ(builder.Hashes().Folders[i].Length, whole.Folders[i].Length) << path;
            ASSERT_EQ(builder.Hashes().Folders[i].Hash, whole.Folders[i].Hash) << path;
        }
    }
}

}  // namespace

TEST(PathTableTest, OnePassJudgesAPathAsTorrentFileDoes) {
    PathBuilder builder;
    // Every string up to five long over the characters the rules look at.
    const std::string alphabet = std::string("a.\\/\x01\x7f", 6);
    std::vector<std::string> inputs = {""};
    for (int length = 0; length <= 5; ++length) {
        std::vector<std::string> next;
        for (const std::string& input : inputs) {
            ExpectJudgedAsTorrentFile(input, builder);
            for (char c : alphabet) {
                next.push_back(input + c);
            }
        }
        inputs = std::move(next);
    }
    const std::string e = "\xC3\xA9";  // two bytes
    const std::vector<std::string> cases = {
        "a.lnk", "a\\b.LNK", "x.Url", "x.wsh", ".lnk", "a.lnkx", "a.ln", "lnk", "a.b.url", "a.url\\b",
        "folder\\caf" + e + ".flac", "caf" + e, "bad\xff" "byte", std::string("nul\0", 4), "tab\tx", "a\x1f" "b",
        std::string(255, 'n'), std::string(256, 'n'), std::string(255, 'n') + "\\" + std::string(256, 'n'),
        "eight..\\x", "sixteen bytes!!!\\seventeen bytes!!\\twenty-four bytes long!!", "x\\y.",
    };
    for (const std::string& path : cases) {
        ExpectJudgedAsTorrentFile(path, builder);
    }
}

// A component past ASCII is left to the caller when it asks, and the path stays as it was.
TEST(PathTableTest, AComponentPastAsciiIsLeftOutWhenAsked) {
    PathBuilder builder;
    builder.Clear();
    ASSERT_TRUE(builder.Append("disc"));
    const uint64_t before = builder.Hashes().Whole;
    const std::string accented = "caf\xC3\xA9";
    EXPECT_FALSE(builder.Append(std::span(reinterpret_cast<const uint8_t*>(accented.data()), accented.size()), true));
    EXPECT_EQ(builder.Text(), "disc");
    EXPECT_EQ(builder.Hashes().Whole, before);
    EXPECT_TRUE(builder.Hashes().Folders.empty());
    EXPECT_TRUE(builder.Append(accented));
    EXPECT_EQ(builder.Text(), "disc\\" + accented);
    EXPECT_TRUE(builder.Safe());
    EXPECT_EQ(builder.Hashes().Whole, PathHash(builder.Text()));
}
