/*
 * Checks how SettingsManager reads, limits, stores and announces app settings, and how it finds
 * the download folder. The fixture points RIVULO_HOME at a temporary directory and swaps the
 * device family that Helper reports, since several defaults depend on it. A test then calls
 * setters and getters and compares the results with expected values, with the recorded
 * PropertyChanged names or with what SettingsContainer and FutureAccessList hold. Building a
 * second SettingsManager over the same home plays the next app start: it shares the stored values
 * but not what the first one has cached.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/Model/SettingsManager.h"
#include "lib/utils/uwp/Helper.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/SettingsContainer.h"
#include "platform/storage/tests/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

using namespace Rivulo::Model;
using Orvel::Utils::UWP::Helper;
using Rivulo::Platform::FutureAccessList;
using Rivulo::Platform::SettingsContainer;
using Rivulo::Testing::ScopedEnvironment;
using Rivulo::Testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Member order matters: `env` is initialised from `home`, so `home` has to be declared first. It
// is also destroyed after `env`, so the directory outlives the override that names it.
class SettingsManagerTest : public ::testing::Test {
protected:
    // The family source belongs to Helper itself, not to one test. Without this reset the next
    // test would start with the family the last one chose.
    void TearDown() override { Helper::SetDeviceFamilySource({}); }

    // Also affects managers that exist already, because they ask for the family again when a
    // default is read.
    void OnDevice(const char* family) {
        std::string text = family;
        // The lambda holds its own std::string, so the source does not depend on the lifetime of
        // the caller's `family` pointer.
        Helper::SetDeviceFamilySource([text] { return std::optional<std::string>(text); });
    }

    // Subscribes a handler that appends to the fixture's `names` in the order the events are
    // raised. Tests clear `names` between steps to look at one step alone. The handler captures
    // the fixture, which outlives a manager declared in a test body.
    std::vector<std::string> Record(SettingsManager& settings) {
        settings.PropertyChanged.Add([this](Orvel::Utils::SettingsOption&, const Orvel::Utils::PropertyChangedEventArgs& a) {
            names.push_back(a.PropertyName);
        });
        return {};
    }

    TempDir home;
    ScopedEnvironment env{"RIVULO_HOME", home.Path().c_str()};
    std::vector<std::string> names;
};

// The families share one store, which works because reading a default stores nothing. If it did,
// the 100 connections read for Windows.Mobile would still answer when Windows.Desktop expects 500.
TEST_F(SettingsManagerTest, DeviceDefaultsAreReadWithoutWriting) {
    struct Case {
        const char* family;
        int32_t connections, slots, peers, active, cache;
        bool battery, gamepad;
    };
    for (const Case& c : {Case{"Windows.Mobile", 100, 1, 50, 2, 64, false, false},
                          Case{"Windows.Desktop", 500, 4, 100, 8, 128, false, false},
                          Case{"Windows.Xbox", 500, 4, 100, 8, 128, true, true}}) {
        OnDevice(c.family);
        SettingsManager settings;
        EXPECT_EQ(settings.MaxConnections(), c.connections) << c.family;
        EXPECT_EQ(settings.NumUploadSlots(), c.slots) << c.family;
        EXPECT_EQ(settings.MaxConnectedPeers(), c.peers) << c.family;
        EXPECT_EQ(settings.MaxActiveTorrents(), c.active) << c.family;
        EXPECT_EQ(settings.DiskWriteCacheSize(), c.cache) << c.family;
        EXPECT_EQ(settings.IsBackgroundDownloadOnBatteryPowerEnabled(), c.battery) << c.family;
        EXPECT_EQ(settings.IsGamepadControllerEnabled(), c.gamepad) << c.family;
        EXPECT_TRUE(SettingsContainer::Local().Keys().empty()) << c.family;
    }
    // Defaults follow the device at every read.
    SettingsManager settings;
    OnDevice("Windows.Mobile");
    EXPECT_EQ(settings.MaxConnections(), 100);
    OnDevice("Windows.Desktop");
    EXPECT_EQ(settings.MaxConnections(), 500);
}

// One manager runs the whole table, so a row may find the value that an earlier row stored. The
// order is part of the test: -1 connections comes after a stored 0 and still gives 500, so a
// refused value replaces the stored one with the default.
TEST_F(SettingsManagerTest, NumericSettersClampAsTheTableSays) {
    OnDevice("Windows.Desktop");
    SettingsManager settings;
    struct Case {
        void (SettingsManager::*set)(int32_t);
        int32_t (SettingsManager::*get)() const;
        int32_t value, expected;
    };
    // Out-of-range input mostly falls back to the default, not to the nearest bound: port 1023
    // gives 6881, not 1024. The disk cache differs at its upper end, where 5000 is cut to 4096,
    // while -1 gives the desktop default of 128. Zero is a valid number of connections but not of
    // upload slots.
    const std::vector<Case> cases{
        {&SettingsManager::SetListenPort, &SettingsManager::ListenPort, 1023, 6881},
        {&SettingsManager::SetListenPort, &SettingsManager::ListenPort, 65536, 6881},
        {&SettingsManager::SetListenPort, &SettingsManager::ListenPort, 1024, 1024},
        {&SettingsManager::SetListenPort, &SettingsManager::ListenPort, 65535, 65535},
        {&SettingsManager::SetNumUploadSlots, &SettingsManager::NumUploadSlots, 0, 4},
        {&SettingsManager::SetNumUploadSlots, &SettingsManager::NumUploadSlots, 7, 7},
        {&SettingsManager::SetMaxConnections, &SettingsManager::MaxConnections, 0, 0},
        {&SettingsManager::SetMaxConnections, &SettingsManager::MaxConnections, -1, 500},
        {&SettingsManager::SetMaxConnectedPeers, &SettingsManager::MaxConnectedPeers, -3, 100},
        {&SettingsManager::SetMaxActiveTorrents, &SettingsManager::MaxActiveTorrents, -3, 8},
        {&SettingsManager::SetDiskWriteCacheSize, &SettingsManager::DiskWriteCacheSize, 5000, 4096},
        {&SettingsManager::SetDiskWriteCacheSize, &SettingsManager::DiskWriteCacheSize, 4096, 4096},
        {&SettingsManager::SetDiskWriteCacheSize, &SettingsManager::DiskWriteCacheSize, -1, 128},
        {&SettingsManager::SetDiskWriteCacheSize, &SettingsManager::DiskWriteCacheSize, 3000, 3000},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        (settings.*cases[i].set)(cases[i].value);
        EXPECT_EQ((settings.*cases[i].get)(), cases[i].expected) << "case " << i;
    }
}

TEST_F(SettingsManagerTest, ACustomSpeedUnderAPresetNotifiesFiveTimesInOrder) {
    SettingsManager settings;
    Record(settings);
    // A preset changes both effective speeds, so their names are announced along with the preset's
    // own.
    settings.SetCurrentSpeedLimitPreset(SpeedLimitPreset::Normal);
    EXPECT_EQ(names, (std::vector<std::string>{"CurrentSpeedLimitPreset", "GlobalMaxDownloadSpeed", "GlobalMaxUploadSpeed"}));
    EXPECT_EQ(settings.GlobalMaxDownloadSpeed(), 5000);
    names.clear();
    // Setting a speed under Normal first switches to Custom, which raises the three preset events,
    // and then announces upload and download. The upload keeps Normal's 2500, so changing one
    // direction does not alter the other.
    settings.SetGlobalMaxDownloadSpeed(700);
    EXPECT_EQ(names, (std::vector<std::string>{"CurrentSpeedLimitPreset", "GlobalMaxDownloadSpeed", "GlobalMaxUploadSpeed",
                                               "GlobalMaxUploadSpeed", "GlobalMaxDownloadSpeed"}));
    EXPECT_EQ(settings.CurrentSpeedLimitPreset(), SpeedLimitPreset::Custom);
    EXPECT_EQ(settings.GlobalMaxDownloadSpeed(), 700);
    EXPECT_EQ(settings.GlobalMaxUploadSpeed(), 2500);

    names.clear();
    // The preset is Custom already, so a single event is enough. A negative speed is stored as 0.
    settings.SetGlobalMaxUploadSpeed(-5);
    EXPECT_EQ(names, (std::vector<std::string>{"GlobalMaxUploadSpeed"}));
    EXPECT_EQ(settings.GlobalMaxUploadSpeed(), 0);

    settings.SetCurrentSpeedLimitPreset(SpeedLimitPreset::High);
    EXPECT_EQ(settings.GlobalMaxDownloadSpeed(), 50000);
    EXPECT_EQ(settings.GlobalMaxUploadSpeed(), 25000);
    // High did not overwrite the custom pair: going back to Custom brings up 700 and 0 again.
    settings.SetCurrentSpeedLimitPreset(SpeedLimitPreset::Custom);
    EXPECT_EQ(settings.GlobalMaxDownloadSpeed(), 700);
    EXPECT_EQ(settings.GlobalMaxUploadSpeed(), 0);

    // A stored preset outside 0 to 3 is Custom.
    SettingsContainer::Local().SetValue("CurrentSpeedLimitPreset", int32_t{9});
    EXPECT_EQ(settings.CurrentSpeedLimitPreset(), SpeedLimitPreset::Custom);
    // 700 is the custom download speed, so the unknown number selects the custom pair and not just
    // the Custom label.
    EXPECT_EQ(settings.GlobalMaxDownloadSpeed(), 700);
}

// Six setter calls give five events: SetAutomaticallyStartTorrent stores its value without
// announcing it, which is why its name is missing from the expected list.
TEST_F(SettingsManagerTest, NotifyingAndPlainSetters) {
    SettingsManager settings;
    Record(settings);
    settings.SetIsSkipAddPageEnabled(true);
    settings.SetIsSkipAddPageEnabled(true);  // no comparison: notifies again
    settings.SetAutomaticallyStartTorrent(false);
    settings.SetHostBackDropOpacity(0.5);
    settings.SetIsHostBackDropEnabled(true);
    settings.SetIsRepeatAllChecked(false);
    EXPECT_EQ(names, (std::vector<std::string>{"IsSkipAddPageEnabled", "IsSkipAddPageEnabled", "HostBackDropOpacity",
                                               "IsHostBackDropEnabled", "IsRepeatAllChecked"}));
    EXPECT_FALSE(settings.AutomaticallyStartTorrent());
    EXPECT_DOUBLE_EQ(settings.HostBackDropOpacity(), 0.5);
}

// Some of these getters change state, so the order of the calls is the test. IsShowRateNeed and
// IsFirstRun use up their true answer when they are read, and an extra call, even in a log line,
// would swallow it.
TEST_F(SettingsManagerTest, OneShotAndCountingGetters) {
    SettingsManager settings;
    EXPECT_FALSE(settings.IsShowRateNeed());
    settings.SetCompleteTorrentsNumber(2);
    EXPECT_TRUE(settings.IsShowRateNeed());
    EXPECT_FALSE(settings.IsShowRateNeed());
    // The count rises again, but the question has been answered once and stays false.
    settings.SetCompleteTorrentsNumber(3);
    EXPECT_FALSE(settings.IsShowRateNeed());

    EXPECT_TRUE(settings.IsFirstRun());
    EXPECT_FALSE(settings.IsFirstRun());
    // A new manager over the same home sees the first run as over, so that fact is stored and not
    // kept in the object.
    SettingsManager other;
    EXPECT_FALSE(other.IsFirstRun());

    EXPECT_TRUE(settings.ShouldShowWhatsNew());
    settings.WhatsNewDone();
    EXPECT_FALSE(settings.ShouldShowWhatsNew());
}

TEST_F(SettingsManagerTest, GamepadOnlyOnXboxAndBackgroundEventOnce) {
    std::vector<UsageEvent> events;
    SettingsManager::Options options;
    // The sink captures `events` by reference, which is fine here because `events` is declared
    // before the manager and so outlives it.
    options.TrackEvent = [&](const UsageEvent& e) { events.push_back(e); };
    OnDevice("Windows.Desktop");
    SettingsManager settings(options);
    settings.SetIsGamepadControllerEnabled(true);
    // Outside Xbox the getter answers false even right after the setter was given true.
    EXPECT_FALSE(settings.IsGamepadControllerEnabled());

    Record(settings);
    // The second call raises PropertyChanged again but sends no second usage event.
    settings.SetIsBackgroundDownloadEnabled(true);
    settings.SetIsBackgroundDownloadEnabled(true);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Level, 2);
    EXPECT_EQ(events[0].Category, "Settings");
    EXPECT_EQ(events[0].Action, "BackgroundDownloadEnabled");
    EXPECT_FALSE(events[0].Label);
    EXPECT_EQ(names, (std::vector<std::string>{"IsBackgroundDownloadEnabled", "IsBackgroundDownloadEnabled"}));
    EXPECT_FALSE(settings.IsBackgroundDownloadOnBatteryPowerEnabled());

    OnDevice("Windows.Xbox");
    EXPECT_TRUE(settings.IsGamepadControllerEnabled());
    names.clear();
    settings.SetIsBackgroundDownloadOnBatteryPowerEnabled(false);
    // Drops whatever the battery setter raised, so that the next check sees the events of the
    // enabling call alone.
    names.clear();
    settings.SetIsBackgroundDownloadEnabled(true);
    // On Xbox, enabling background download also turns battery use back on, and announces it
    // first. It was set to false just above, so the true read next comes from this call.
    EXPECT_EQ(names, (std::vector<std::string>{"IsBackgroundDownloadOnBatteryPowerEnabled", "IsBackgroundDownloadEnabled"}));
    EXPECT_TRUE(settings.IsBackgroundDownloadOnBatteryPowerEnabled());
    EXPECT_EQ(events.size(), 1u);

    // Without a sink nothing is sent and nothing fails.
    TempDir other;
    // An empty second home makes the next enabling call a first one again, which is the path that
    // would send the usage event.
    ScopedEnvironment otherHome("RIVULO_HOME", other.Path().c_str());
    SettingsManager silent;
    EXPECT_NO_THROW(silent.SetIsBackgroundDownloadEnabled(true));
    EXPECT_TRUE(silent.IsBackgroundDownloadEnabledFirstTime());
}

// A value written straight to the roaming store stays unseen by a running manager, while its own
// setter updates both its cache and the store: `settings` and `next` both read sorting mode 3.
TEST_F(SettingsManagerTest, CachedRoamingValuesAndTheme) {
    SettingsManager settings;
    EXPECT_EQ(settings.ViewMode(), 2);
    EXPECT_EQ(settings.FilesViewMode(), 2);
    EXPECT_EQ(settings.PeersViewMode(), 0);
    SettingsContainer::Roaming().SetValue("ViewMode", int32_t{1});
    EXPECT_EQ(settings.ViewMode(), 2);  // cached until the next start
    settings.SetSortingMode(3);
    EXPECT_EQ(settings.SortingMode(), 3);
    SettingsManager next;
    EXPECT_EQ(next.ViewMode(), 1);
    EXPECT_EQ(next.SortingMode(), 3);

    EXPECT_EQ(settings.DefaultThemeName(), "FlashTheme");
    EXPECT_EQ(settings.CurrentTheme(), "FlashTheme");
    settings.SetCurrentTheme("Dark");
    EXPECT_EQ(settings.CurrentTheme(), "Dark");
    SettingsManager::Options noBrand;
    // Answers each brand lookup with nothing, so the theme has no default name to fall back on.
    noBrand.BrandString = [](std::string_view) { return std::optional<std::string>(); };
    TempDir other;
    // Without a fresh home the stored "Dark" would answer and hide the missing default.
    ScopedEnvironment otherHome("RIVULO_HOME", other.Path().c_str());
    SettingsManager bare(noBrand);
    EXPECT_EQ(bare.CurrentTheme(), std::nullopt);
    EXPECT_NE(bare.SearchEngineUrl().find("/search?q=torrent {0}"), std::string::npos);
}

// Follows the stored tokens through a chosen folder that vanishes, returns and is deleted.
// DownloadsFolder holds the folder in use and DefaultDownloadsFolder the default one, so the
// default can be found again while the user's choice is out of reach.
TEST_F(SettingsManagerTest, DownloadFolderIsMadeOnceAndAnUnreachableChoiceKeepsItsToken) {
    OnDevice("Windows.Desktop");
    SettingsManager settings;
    fs::path first = settings.GetDownloadFolderAsync().Get();
    EXPECT_EQ(first, home / "downloads" / "Rivulo" / "Downloads");
    EXPECT_EQ(settings.GetDownloadFolderAsync().Get(), first);
    EXPECT_EQ(FutureAccessList::Default().GetFolder("DownloadsFolder"), first);
    EXPECT_EQ(FutureAccessList::Default().GetFolder("DefaultDownloadsFolder"), first);

    // The user's choice on a drive that is now unplugged: the default serves, the choice stays.
    fs::path chosen = home / "usb" / "Films";
    fs::create_directories(chosen);
    settings.SetDownloadFolder(chosen);
    EXPECT_EQ(settings.GetDownloadFolderAsync().Get(), chosen);
    fs::remove_all(home / "usb");
    // A new manager is needed, because `settings` has already resolved `chosen` and would go on
    // answering with it.
    SettingsManager nextRun;
    EXPECT_EQ(nextRun.GetDownloadFolderAsync().Get(), first);
    // Asked twice because the fallback must find the existing default again; making another would
    // leave a numbered sibling.
    EXPECT_EQ(nextRun.GetDownloadFolderAsync().Get(), first);
    EXPECT_EQ(FutureAccessList::Default().StoredPath("DownloadsFolder"), chosen);
    EXPECT_FALSE(fs::exists(home / "downloads" / "Rivulo" / "Downloads (2)"));  // no second default

    // The drive is back: the choice holds again.
    fs::create_directories(chosen);
    // The same manager returned `first` a moment ago, so a fallback is not held as the final
    // answer.
    EXPECT_EQ(nextRun.GetDownloadFolderAsync().Get(), chosen);

    // The default itself deleted: a new one is made, once.
    fs::remove_all(chosen);
    fs::remove_all(first);
    // With both stored folders gone, neither token leads to a directory and a new default has to
    // be made.
    SettingsManager third;
    fs::path remade = third.GetDownloadFolderAsync().Get();
    EXPECT_TRUE(fs::is_directory(remade));
    EXPECT_EQ(third.GetDownloadFolderAsync().Get(), remade);
    EXPECT_EQ(FutureAccessList::Default().GetFolder("DefaultDownloadsFolder"), remade);

    settings.SetDownloadFolder(std::nullopt);  // an absent folder changes nothing
    // `chosen` no longer exists on disk. `settings` still returns it because it resolved that
    // folder earlier, and the absent value did not reset this.
    EXPECT_EQ(settings.GetDownloadFolderAsync().Get(), chosen);
}

// On Xbox the default lies under the app's local folder instead of the downloads folder used on
// desktop.
TEST_F(SettingsManagerTest, XboxDownloadFolderIsInLocalStorage) {
    OnDevice("Windows.Xbox");
    SettingsManager settings;
    fs::path folder = settings.GetDownloadFolderAsync().Get();
    EXPECT_EQ(folder, home / "local" / "Local Storage" / "Downloads");
}

TEST_F(SettingsManagerTest, ConcurrentFirstCallsMakeOneDefaultFolder) {
    OnDevice("Windows.Desktop");
    SettingsManager settings;
    std::vector<Rivulo::Platform::Task<fs::path>> calls;
    for (int i = 0; i < 8; ++i) {
        // All eight calls are started before one is waited for, so they can overlap while no
        // default exists yet. If each made its own folder, a "Downloads (2)" would appear beside
        // the first.
        calls.push_back(settings.GetDownloadFolderAsync());
    }
    for (auto& call : calls) {
        EXPECT_EQ(call.Get(), home / "downloads" / "Rivulo" / "Downloads");
    }
    EXPECT_FALSE(fs::exists(home / "downloads" / "Rivulo" / "Downloads (2)"));
}

}  // namespace
