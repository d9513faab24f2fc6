/*
 * Checks the saved list of folders by token, and the choice and creation of the downloads folder.
 * The list tests open several FutureAccessList objects on one JSON file, since a change made
 * through one must be seen by the others and by a direct file write. The downloads tests steer the
 * paths through environment variables. The maximum number of items is shared by the lists of the
 * process, so a test that lowers it has to put it back.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/storage/DownloadsFolder.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageError.h"
#include "platform/storage/TransactedFile.h"
#include "platform/storage/tests/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

using namespace Rivulo::Platform;
using Rivulo::Testing::ScopedEnvironment;
using Rivulo::Testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Restores the default maximum when the test ends, also when it ends early, because the setting is
// static and would otherwise reach later tests.
struct MaximumGuard {
    ~MaximumGuard() { FutureAccessList::SetMaximumItemsAllowed(FutureAccessList::DefaultMaximumItemsAllowed); }
};

}  // namespace

TEST(FutureAccessListTest, KeepsTokensAcrossInstancesAndGivesOnlyExistingFolders) {
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    FutureAccessList list(dir / "list.json");
    EXPECT_FALSE(list.ContainsItem("DownloadsFolder"));
    list.AddOrReplace("DownloadsFolder", dir / "a");
    list.AddOrReplace("other", dir / "b");
    // The same token again replaces its folder and adds no entry, which is why two entries are
    // expected below, not three.
    list.AddOrReplace("DownloadsFolder", dir / "b");

    FutureAccessList again(dir / "list.json");
    EXPECT_EQ(again.GetFolder("DownloadsFolder"), dir / "b");
    EXPECT_EQ(again.Entries().size(), 2u);

    // The entry outlives its folder: ContainsItem and StoredPath still answer, while GetFolder
    // gives nothing until a real folder is there.
    fs::remove(dir / "b");
    EXPECT_TRUE(again.ContainsItem("DownloadsFolder"));
    EXPECT_EQ(again.StoredPath("DownloadsFolder"), dir / "b");
    EXPECT_EQ(again.GetFolder("DownloadsFolder"), std::nullopt);
    std::ofstream(dir / "b") << "a file, not a folder";
    EXPECT_EQ(again.GetFolder("DownloadsFolder"), std::nullopt);

    EXPECT_TRUE(again.Remove("other"));
    EXPECT_FALSE(again.Remove("other"));
    // The removal went through the other object, so this one has to notice the changed file.
    EXPECT_EQ(list.Entries().size(), 1u);
    // Only the list file is left: the writes leave no temporary file behind.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        // Temporary files of the transacted write have names that begin with a dot, so counting
        // such files finds leftovers.
        files += entry.is_regular_file() && entry.path().filename().string().starts_with(".") ? 1 : 0;
    }
    EXPECT_EQ(files, 0u);
}

// With a maximum of 3, tokens t0 to t2 fill the list and t3 is refused. The refused token must not
// show up afterwards, not even in memory.
TEST(FutureAccessListTest, AnAddPastTheMaximumFailsAndChangesNothing) {
    MaximumGuard guard;
    TempDir dir;
    FutureAccessList::SetMaximumItemsAllowed(3);
    FutureAccessList list(dir / "list.json");
    for (int i = 0; i < 3; ++i) {
        list.AddOrReplace("t" + std::to_string(i), dir.Path());
    }
    EXPECT_THROW(list.AddOrReplace("t3", dir.Path()), StorageError);
    EXPECT_FALSE(list.ContainsItem("t3"));
    EXPECT_NO_THROW(list.AddOrReplace("t1", dir / "elsewhere"));  // replacing needs no new slot
    EXPECT_EQ(list.StoredPath("t1"), dir / "elsewhere");
    EXPECT_EQ(list.Entries().size(), 3u);
}

TEST(FutureAccessListTest, ACorruptFileIsAnEmptyList) {
    TempDir dir;
    // An empty file, broken JSON, a root that is no object, and an entry whose value is a number
    // instead of a path. After each the list must also be writable again.
    for (const char* content : {"", "{not json", "[1,2]", "{\"a\": 5}"}) {
        std::ofstream(dir / "list.json", std::ios::trunc) << content;
        FutureAccessList list(dir / "list.json");
        EXPECT_TRUE(list.Entries().empty()) << content;
        list.AddOrReplace("x", dir.Path());
        EXPECT_EQ(list.GetFolder("x"), dir.Path()) << content;
    }
}

// Reads reuse the last parse only while the file is the one parsed: a transacted write from
// elsewhere (same size, so only the inode tells), a removal and a corrupt replacement are all seen
// by the next read.
TEST(FutureAccessListTest, AReadSeesEveryWriteMadeBesideIt) {
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    FutureAccessList list(dir / "list.json");
    list.AddOrReplace("k", dir / "a");
    // Repeated reads with no change in between give a kept parse the chance to be used before the
    // file is replaced below.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list.GetFolder("k"), dir / "a");
    }
    const std::string before = ReadWholeFile(dir / "list.json");
    std::string after = before;
    // Swaps the last path ending in "/a" for "/b", three characters for three, so the size stays
    // equal. Searching from the end avoids a match earlier in the temporary folder's path.
    after.replace(after.rfind("/a\""), 3, "/b\"");
    ASSERT_EQ(after.size(), before.size());
    WriteFileTransacted(dir / "list.json", std::string_view(after));
    EXPECT_EQ(list.GetFolder("k"), dir / "b");
    EXPECT_EQ(FutureAccessList(dir / "list.json").StoredPath("k"), dir / "b");

    // A second object adds an entry; the first must then count two, its own and the new one.
    FutureAccessList(dir / "list.json").AddOrReplace("other", dir / "a");
    EXPECT_EQ(list.Entries().size(), 2u);
    fs::remove(dir / "list.json");
    EXPECT_FALSE(list.ContainsItem("k"));
    // Broken content right after a missing file: both read as an empty list, and the add below
    // starts a new one with a single entry.
    WriteFileTransacted(dir / "list.json", std::string_view("{not json"));
    EXPECT_TRUE(list.Entries().empty());
    list.AddOrReplace("k", dir / "b");
    EXPECT_EQ(list.Entries().size(), 1u);
}

TEST(FutureAccessListTest, DefaultListLivesInTheLocalFolder) {
    TempDir home;
    ScopedEnvironment env("RIVULO_HOME", home.Path().c_str());
    // Nothing made the "local" folder beforehand, so adding to the default list has to make it as
    // well.
    FutureAccessList::Default().AddOrReplace("k", home.Path());
    EXPECT_TRUE(fs::exists(home / "local" / "futureaccess.json"));
    EXPECT_EQ(FutureAccessList::Default().GetFolder("k"), home.Path());
}

// With false, each call makes a new folder, the second named "Downloads (2)". With true, calls
// return the same folder and leave its content alone, as the kept file shows.
TEST(DownloadsFolderTest, DesktopMakesANewUniqueFolderEachTimeAndXboxOpensOne) {
    TempDir home;
    ScopedEnvironment env("RIVULO_HOME", home.Path().c_str());
    fs::path first = CreateDownloadsFolder(false);
    fs::path second = CreateDownloadsFolder(false);
    EXPECT_EQ(first, home / "downloads" / "Rivulo" / "Downloads");
    EXPECT_EQ(second, home / "downloads" / "Rivulo" / "Downloads (2)");
    EXPECT_TRUE(fs::is_directory(first));
    EXPECT_TRUE(fs::is_directory(second));

    fs::path box = CreateDownloadsFolder(true);
    EXPECT_EQ(box, home / "local" / "Local Storage" / "Downloads");
    std::ofstream(box / "kept.bin") << "x";
    EXPECT_EQ(CreateDownloadsFolder(true), box);
    EXPECT_TRUE(fs::exists(box / "kept.bin"));
}

TEST(DownloadsFolderTest, UserFolderFollowsTheEnvironment) {
    TempDir home;
    ScopedEnvironment noHome("RIVULO_HOME", "");
    ScopedEnvironment homeVar("HOME", home.Path().c_str());
    {
        ScopedEnvironment xdg("XDG_DOWNLOAD_DIR", (home / "dl").c_str());
        EXPECT_EQ(UserDownloadsFolder(), home / "dl");
    }
    // A relative path is not used; the result falls back to "Downloads" below HOME.
    ScopedEnvironment relative("XDG_DOWNLOAD_DIR", "relative/dl");
    EXPECT_EQ(UserDownloadsFolder(), home / "Downloads");
    // A regular file where the folder must go: a storage failure, not a crash.
    std::ofstream(home / "Downloads") << "x";
    EXPECT_THROW(CreateDownloadsFolder(false), StorageError);
}
