/*
 * Checks that playlist state reaches storage and comes back: simple options in a local container,
 * resume positions in a roaming one, and two lists in files of their own. Each test runs against a
 * temporary home folder selected through an environment variable. Stored state is often read
 * through a second object or directly from the container or file, so that a value merely
 * remembered by the object under test would not pass.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "lib/utils/PlaylistSettings.h"
#include "platform/storage/SettingsContainer.h"
#include "platform/storage/StorageError.h"
#include "platform/storage/TransactedFile.h"
#include "platform/storage/tests/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;
using Orvel::Utils::PlaylistSettings;
using Orvel::Utils::TimeSpan;
using Rivulo::Platform::FileNotFoundError;
using Rivulo::Platform::SettingsContainer;
using Rivulo::Platform::StorageError;
using Rivulo::Testing::ScopedEnvironment;
using Rivulo::Testing::TempDir;

namespace {

// Member order matters: the folder must exist before the variable can point to it, and both must
// be in place before the settings object is built. Destruction runs in reverse, so the folder goes
// last.
class PlaylistSettingsTest : public ::testing::Test {
protected:
    TempDir home_;
    ScopedEnvironment env_{"RIVULO_HOME", home_.Path().c_str()};
    PlaylistSettings playlist_;
};

}  // namespace

TEST_F(PlaylistSettingsTest, OptionsHaveDefaultsAndLiveInTheirOwnContainer) {
    EXPECT_EQ(playlist_.CurrentTrack(), 0);
    EXPECT_EQ(playlist_.Position(), "");
    EXPECT_EQ(playlist_.CurrentTrackName(), "");
    EXPECT_EQ(playlist_.CurrentTrackPath(), "");
    EXPECT_EQ(playlist_.CurrentFolderPath(), "");
    EXPECT_TRUE(playlist_.IsRepeatAllChecked());

    playlist_.SetCurrentTrack(3);
    playlist_.SetPosition("00:01:02");
    playlist_.SetCurrentTrackName("Song");
    playlist_.SetCurrentTrackPath("/music/song.flac");
    playlist_.SetCurrentFolderPath("/music");
    playlist_.SetIsRepeatAllChecked(false);

    // A second object has none of the first one's members, so these values must come from shared
    // storage.
    PlaylistSettings other;
    EXPECT_EQ(other.CurrentTrack(), 3);
    EXPECT_EQ(other.Position(), "00:01:02");
    EXPECT_EQ(other.CurrentTrackName(), "Song");
    EXPECT_EQ(other.CurrentTrackPath(), "/music/song.flac");
    EXPECT_EQ(other.CurrentFolderPath(), "/music");
    EXPECT_FALSE(other.IsRepeatAllChecked());

    auto local = SettingsContainer::Local();
    // The key must be absent at the top level, since another set of options could use the same
    // name there.
    EXPECT_FALSE(local.HasValue("CurrentTrack"));
    auto sub = local.CreateContainer("PlaylistSettings");
    EXPECT_EQ(std::get<int32_t>(*sub.TryGetValue("CurrentTrack")), 3);
    EXPECT_EQ(std::get<bool>(*sub.TryGetValue("IsRepeatAllChecked")), false);
}

TEST_F(PlaylistSettingsTest, SavePositionSteppingBack) {
    struct Case {
        TimeSpan position;
        bool stepBack;
        TimeSpan stored;
    };
    // Stepping back takes off 3 seconds and stops at zero. One TimeSpan unit is 100 ns, so 3
    // seconds are 30,000,000 units and 31,234,567 becomes 1,234,567; 2 seconds would become
    // negative and are stored as 0.
    const Case cases[] = {
        {2s, true, 0s},
        {3s, true, 0s},
        {10s, true, 7s},
        {10s, false, 10s},
        {TimeSpan(31'234'567), true, TimeSpan(1'234'567)},
        {TimeSpan::min(), true, 0s},  // no overflow below the smallest span
    };
    for (const auto& c : cases) {
        playlist_.SavePosition(c.position, "movie.mkv", c.stepBack);
        EXPECT_EQ(playlist_.LoadPosition("movie.mkv"), c.stored) << c.position.count();
    }
    auto roaming = SettingsContainer::Roaming().CreateContainer("PlaylistSettings");
    EXPECT_TRUE(roaming.HasValue("movie.mkv"));
    EXPECT_FALSE(SettingsContainer::Roaming().HasValue("movie.mkv"));
}

TEST_F(PlaylistSettingsTest, LoadAndRemovePositions) {
    EXPECT_EQ(playlist_.LoadPosition("never saved"), TimeSpan::zero());
    EXPECT_EQ(playlist_.LoadPosition(""), TimeSpan::zero());
    // An empty name is ignored by saving, loading and removing alike, which is why the key list
    // below holds only "a" and "b".
    playlist_.SavePosition(20s, "", false);
    playlist_.SavePosition(20s, "a", false);
    playlist_.SavePosition(30s, "b", false);
    auto roaming = SettingsContainer::Roaming().CreateContainer("PlaylistSettings");
    EXPECT_EQ(roaming.Keys(), (std::vector<std::string>{"a", "b"}));

    playlist_.RemoveResumePosition("");
    EXPECT_EQ(roaming.Keys(), (std::vector<std::string>{"a", "b"}));
    playlist_.RemoveResumePosition("a");
    // Removing a name that was never saved must leave the other entries alone.
    playlist_.RemoveResumePosition("unknown");
    EXPECT_EQ(playlist_.LoadPosition("a"), TimeSpan::zero());
    EXPECT_EQ(playlist_.LoadPosition("b"), 30s);
    EXPECT_EQ(roaming.Keys(), (std::vector<std::string>{"b"}));
}

TEST_F(PlaylistSettingsTest, FilesAreSavedWholeAndLoadedBack) {
    try {
        playlist_.LoadSources().Get();
        FAIL() << "no failure";
    } catch (const FileNotFoundError& error) {
        EXPECT_EQ(error.Path().filename(), "sources.data");
    }
    // A failed load must not leave an empty file behind, or the next load would succeed with no
    // content.
    EXPECT_FALSE(std::filesystem::exists(home_ / "local/sources.data"));

    playlist_.SaveSources("first list, which is the longer one").Get();
    // The second text is shorter than the first, so overwriting in place without truncating would
    // leave the tail of the first one and fail the checks below.
    playlist_.SaveSources("second").Get();
    playlist_.SaveNames("n\xc3\xa4mes\n").Get();
    EXPECT_EQ(playlist_.LoadSources().Get(), "second");
    EXPECT_EQ(playlist_.LoadNames().Get(), "n\xc3\xa4mes\n");
    EXPECT_EQ(Rivulo::Platform::ReadWholeFile(home_ / "local/sources.data"), "second");
    EXPECT_EQ(Rivulo::Platform::ReadWholeFile(home_ / "local/names.data"), "n\xc3\xa4mes\n");
}

TEST_F(PlaylistSettingsTest, FailedSaveKeepsTheOldFileAndReleasesTheLock) {
    playlist_.SaveSources("old").Get();
    // A folder in place of the file: the replacing rename fails.
    std::filesystem::create_directories(home_ / "local/names.data/inside");
    EXPECT_THROW(playlist_.SaveNames("lost").Get(), StorageError);
    EXPECT_EQ(playlist_.LoadSources().Get(), "old");  // not blocked by the failed save
    // Loading fails with the general storage error here, because the path exists but is a folder.
    EXPECT_THROW(playlist_.LoadNames().Get(), StorageError);
    playlist_.SaveSources("new").Get();
    EXPECT_EQ(playlist_.LoadSources().Get(), "new");
}
