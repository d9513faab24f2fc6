#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/metainfo/PathTable.h"

using Zelvano::Common::PathHash;
using Zelvano::Common::PathHashes;
using Zelvano::Common::PathTable;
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
    };
    PathHashes hashes;
    for (const Case& c : cases) {
        hashes.Compute(c.path, '\\');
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
