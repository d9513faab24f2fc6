/*
 * Checks how the app's folder paths follow from environment variables, and when the folders are
 * made. The tests set the variables through scoped objects and use a temporary folder as home.
 * AppFolderPath only computes a path, whereas LocalFolder, TemporaryFolder and RoamingFolder also
 * make the folder, so the path checks can run with nothing on disk.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/storage/AppFolders.h"
#include "platform/storage/StorageError.h"
#include "platform/storage/tests/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

using namespace Rivulo::Platform;
using Rivulo::Testing::ScopedEnvironment;
using Rivulo::Testing::TempDir;

TEST(AppFoldersTest, RivuloHomeHoldsAllThreeFolders) {
    TempDir home;
    ScopedEnvironment env("RIVULO_HOME", home.Path().c_str());
    // Set to another place on purpose: RIVULO_HOME must win over the XDG variables.
    ScopedEnvironment data("XDG_DATA_HOME", "/elsewhere/data");
    EXPECT_EQ(AppFolderPath(AppFolder::Local), home / "local");
    EXPECT_EQ(AppFolderPath(AppFolder::Temporary), home / "temp");
    EXPECT_EQ(AppFolderPath(AppFolder::Roaming), home / "roaming");
    // Must stay ahead of the LocalFolder call below, which makes this folder.
    EXPECT_FALSE(std::filesystem::exists(home / "local"));  // resolving creates nothing

    EXPECT_EQ(LocalFolder(), home / "local");
    EXPECT_EQ(TemporaryFolder(), home / "temp");
    EXPECT_EQ(RoamingFolder(), home / "roaming");
    for (const char* name : {"local", "temp", "roaming"}) {
        EXPECT_TRUE(std::filesystem::is_directory(home / name)) << name;
    }
}

TEST(AppFoldersTest, XdgFoldersWithoutRivuloHome) {
    TempDir home;
    ScopedEnvironment env("RIVULO_HOME", nullptr);
    ScopedEnvironment homeVar("HOME", home.Path().c_str());
    {
        ScopedEnvironment data("XDG_DATA_HOME", (home.Path() / "d").c_str());
        ScopedEnvironment cache("XDG_CACHE_HOME", (home.Path() / "c").c_str());
        ScopedEnvironment config("XDG_CONFIG_HOME", (home.Path() / "k").c_str());
        EXPECT_EQ(AppFolderPath(AppFolder::Local), home / "d/rivulo");
        EXPECT_EQ(AppFolderPath(AppFolder::Temporary), home / "c/rivulo");
        EXPECT_EQ(AppFolderPath(AppFolder::Roaming), home / "k/rivulo");
    }
    // Unset or relative XDG variables fall back to the folders below HOME.
    ScopedEnvironment data("XDG_DATA_HOME", nullptr);
    // The three variables cover three ways to be unusable: unset, relative and empty.
    ScopedEnvironment cache("XDG_CACHE_HOME", "relative/cache");
    ScopedEnvironment config("XDG_CONFIG_HOME", "");
    EXPECT_EQ(AppFolderPath(AppFolder::Local), home / ".local/share/rivulo");
    EXPECT_EQ(AppFolderPath(AppFolder::Temporary), home / ".cache/rivulo");
    EXPECT_EQ(AppFolderPath(AppFolder::Roaming), home / ".config/rivulo");
}

// An empty RIVULO_HOME taken literally would give the relative path "local"; the lookup has to go
// on to XDG_DATA_HOME instead.
TEST(AppFoldersTest, EmptyRivuloHomeCountsAsUnset) {
    TempDir home;
    ScopedEnvironment env("RIVULO_HOME", "");
    ScopedEnvironment data("XDG_DATA_HOME", (home.Path() / "d").c_str());
    EXPECT_EQ(AppFolderPath(AppFolder::Local), home / "d/rivulo");
}

TEST(AppFoldersTest, FolderBlockedByRegularFileFails) {
    TempDir home;
    ScopedEnvironment env("RIVULO_HOME", home.Path().c_str());
    // A regular file takes the folder's name, so the folder can neither be made nor be accepted as
    // existing.
    std::ofstream(home / "local") << "not a folder";
    EXPECT_THROW(LocalFolder(), StorageError);
    std::filesystem::create_directory(home / "temp");
    std::ofstream(home / "temp/x") << "";
    EXPECT_NO_THROW(TemporaryFolder());  // an existing folder is fine
    // Here the blocking file is a parent of the wanted folder, not the folder itself.
    EXPECT_THROW(EnsureFolder(home / "local/below"), StorageError);
}
