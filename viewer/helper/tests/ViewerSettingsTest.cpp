/*
 * Checks what the viewer's settings return on a first start and where each kind of value is
 * stored. The tests write through the settings object and read the containers directly, or the
 * other way round, so a wrong key or container shows up even when a getter and its setter agree.
 * Device choices belong in the local store, while playlist modes and resume positions go to the
 * roaming one. Each test has its own temporary home, so no values carry over.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/storage/SettingsContainer.h"
#include "platform/storage/tests/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "viewer/helper/ViewerSettings.h"

using namespace std::chrono_literals;
using Orvel::UI::Viewer::Helper::EqualizerBandOptions;
using Orvel::UI::Viewer::Helper::PresetEQ;
using Orvel::UI::Viewer::Helper::ViewerSettings;
using Rivulo::Platform::SettingsContainer;
using Rivulo::Platform::SettingValue;

namespace {

class ViewerSettingsTest : public ::testing::Test {
protected:
    // Opens the container afresh on each call. CreateContainer gives back the existing one with
    // its values, which is why it also serves for reading.
    static SettingsContainer LocalViewer() { return SettingsContainer::Local().CreateContainer("ViewerSettings"); }
    static SettingsContainer RoamingViewer() { return SettingsContainer::Roaming().CreateContainer("ViewerSettings"); }

    Rivulo::Testing::TempDir home_;
    // Has to stand between home_, whose path it needs, and settings_, which must not be built
    // before the variable points to the temporary home.
    Rivulo::Testing::ScopedEnvironment env_{"RIVULO_HOME", home_.Path().c_str()};
    ViewerSettings settings_;
};

TEST_F(ViewerSettingsTest, FirstStartDefaults) {
    EXPECT_EQ(settings_.Volume(), 1.0);
    EXPECT_EQ(settings_.PlaybackRate(), 1.0);
    EXPECT_FALSE(settings_.IsMuted());
    EXPECT_FALSE(settings_.IsEqualizedEnabled());
    EXPECT_EQ(settings_.EqualizerPresetKey(), PresetEQ::Flat);
    EXPECT_TRUE(settings_.DisableSubtitles());
    EXPECT_EQ(settings_.BitrateLevel(), 0);
    EXPECT_TRUE(settings_.IsRepeatAllChecked());
    EXPECT_FALSE(settings_.IsShuffleEnabled());
    EXPECT_FALSE(settings_.IsOneTrackModeEnabled());
    // A name that was never saved reads as zero, not as an error.
    EXPECT_EQ(settings_.LoadPosition("Movie.mkv"), 0s);
    for (double g : settings_.CustomGains().Gains()) EXPECT_EQ(g, 0.0);
}

TEST_F(ViewerSettingsTest, DeviceChoicesStayLocalAndPlaylistModesRoam) {
    settings_.SetVolume(0.4);
    settings_.SetPlaybackRate(1.5);
    settings_.SetIsMuted(true);
    settings_.SetIsEqualizedEnabled(true);
    settings_.SetDisableSubtitles(false);
    settings_.SetBitrateLevel(3);
    EXPECT_EQ(LocalViewer().TryGetValue("Volume"), SettingValue(0.4));
    EXPECT_EQ(LocalViewer().TryGetValue("PlaybackRate"), SettingValue(1.5));
    EXPECT_EQ(LocalViewer().TryGetValue("IsMuted"), SettingValue(true));
    EXPECT_EQ(LocalViewer().TryGetValue("IsEqualizedEnabled"), SettingValue(true));
    EXPECT_EQ(LocalViewer().TryGetValue("DisableSubtitles"), SettingValue(false));
    EXPECT_EQ(LocalViewer().TryGetValue("BitrateLevel"), SettingValue(std::int32_t{3}));
    EXPECT_FALSE(RoamingViewer().TryGetValue("Volume").has_value());

    std::vector<std::string> notified;
    // Added after the device settings were written, so the list holds the three playlist modes
    // alone. Each call below changes a value from its default, and the names must be there as soon
    // as the setters return.
    settings_.PropertyChanged.Add([&](auto&, const auto& e) { notified.push_back(e.PropertyName); });
    settings_.SetIsRepeatAllChecked(false);
    settings_.SetIsShuffleEnabled(true);
    settings_.SetIsOneTrackModeEnabled(true);
    EXPECT_EQ(notified, (std::vector<std::string>{"IsRepeatAllChecked", "IsShuffleEnabled", "IsOneTrackModeEnabled"}));
    EXPECT_EQ(RoamingViewer().TryGetValue("IsRepeatAllChecked"), SettingValue(false));
    EXPECT_EQ(RoamingViewer().TryGetValue("IsShuffleEnabled"), SettingValue(true));
    EXPECT_EQ(RoamingViewer().TryGetValue("IsOneTrackModeEnabled"), SettingValue(true));
    // The repeat switch is also the playlist's own.
    EXPECT_EQ(SettingsContainer::Local().CreateContainer("PlaylistSettings").TryGetValue("IsRepeatAllChecked"),
              SettingValue(false));
    EXPECT_FALSE(LocalViewer().TryGetValue("IsShuffleEnabled").has_value());

    // Values written elsewhere are seen at once.
    LocalViewer().SetValue("Volume", 0.9);
    // The object itself wrote 0.4 earlier, so a getter that kept its own copy would still give
    // that.
    EXPECT_EQ(settings_.Volume(), 0.9);
}

TEST_F(ViewerSettingsTest, PresetIsStoredByNameAndParsedExactly) {
    settings_.SetEqualizerPresetKey(PresetEQ::Rock);
    EXPECT_EQ(LocalViewer().TryGetValue("EqualizerPresetKey"), SettingValue(std::string("Rock")));
    EXPECT_EQ(settings_.EqualizerPresetKey(), PresetEQ::Rock);
    // Matching is by exact, case-sensitive name, and text that names no preset reads as Custom. A
    // key that was never written differs: it reads as Flat, as on a first start.
    for (const char* text : {"rock", "ROCK", "Metal", ""}) {
        LocalViewer().SetValue("EqualizerPresetKey", std::string(text));
        EXPECT_EQ(settings_.EqualizerPresetKey(), PresetEQ::Custom) << text;
    }
    settings_.SetEqualizerPresetKey(PresetEQ::Custom);
    // The getter already gave Custom for the unknown text before this, so the store is what proves
    // that the name was written.
    EXPECT_EQ(LocalViewer().TryGetValue("EqualizerPresetKey"), SettingValue(std::string("Custom")));
}

TEST_F(ViewerSettingsTest, CustomGainsLiveInTheLocalRootUnderTheirFrequency) {
    EqualizerBandOptions& gains = settings_.CustomGains();
    // The same object is returned each time, so the reference taken above keeps working on these
    // settings.
    EXPECT_EQ(&gains, &settings_.CustomGains());
    gains.SetGain1kHz(4.5);
    gains.SetGain(16000, -3.0);
    // 440 Hz matches no band checked here, yet it is stored under its own key: the name is built
    // from the number given.
    gains.SetGain(440, 1.0);
    EXPECT_EQ(SettingsContainer::Local().TryGetValue("Gain_1000Hz"), SettingValue(4.5));
    EXPECT_FALSE(SettingsContainer::Local().TryGetValue("Gain_1kHz").has_value());
    EXPECT_EQ(SettingsContainer::Local().TryGetValue("Gain_440Hz"), SettingValue(1.0));
    auto all = gains.Gains();
    // Positions follow the bands, with 1000 Hz at index 4 and 16000 Hz at index 9. Index 0 was
    // never set and reads 0.0.
    EXPECT_EQ(all[4], 4.5);
    EXPECT_EQ(all[9], -3.0);
    EXPECT_EQ(all[0], 0.0);
    // A second settings object reads the same store.
    ViewerSettings other;
    EXPECT_EQ(other.CustomGains().Gain16kHz(), -3.0);
}

TEST_F(ViewerSettingsTest, ResumePositionsRewindThreeSecondsAndRoam) {
    // The last argument asks for the rewind: 10 s comes back as 7 s with it and as 10 s without. A
    // position under three seconds stops at zero, so 2 s gives 0 s, not -1 s.
    settings_.SavePosition(2s, "Short.mkv", true);
    settings_.SavePosition(10s, "Movie.mkv", true);
    settings_.SavePosition(10s, "Plain.mkv", false);
    EXPECT_EQ(settings_.LoadPosition("Short.mkv"), 0s);
    EXPECT_EQ(settings_.LoadPosition("Movie.mkv"), 7s);
    EXPECT_EQ(settings_.LoadPosition("Plain.mkv"), 10s);
    // Positions are kept under the file name in the roaming "PlaylistSettings", whereas the repeat
    // switch is mirrored in the local container of that name.
    EXPECT_TRUE(SettingsContainer::Roaming().CreateContainer("PlaylistSettings").TryGetValue("Movie.mkv").has_value());
    settings_.RemoveResumePosition("Movie.mkv");
    // An empty name is accepted and must leave the other positions alone, as the last check on
    // Plain.mkv shows.
    settings_.RemoveResumePosition("");
    EXPECT_EQ(settings_.LoadPosition("Movie.mkv"), 0s);
    EXPECT_EQ(settings_.LoadPosition("Plain.mkv"), 10s);
}

}  // namespace
