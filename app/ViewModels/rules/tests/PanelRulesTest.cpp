/*
 * Checks the decisions behind the panels, the preferences, the add page and the viewer, then the
 * limits and defaults of the stored settings. Most tests walk a table of cases and print the
 * case's label or input when one fails. The rule functions get their facts as arguments, so little
 * set-up is needed. The settings test is different: it points RIVULO_HOME at a temporary folder
 * and replaces the device family source shared by the program, and it must put that source back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/ViewModels/rules/AddTorrentRules.h"
#include "app/ViewModels/rules/PanelRules.h"
#include "app/ViewModels/rules/PreferencesRules.h"
#include "app/ViewModels/rules/ViewerPageRules.h"
#include "tests/support/TempDir.h"

using namespace Rivulo::ViewModels::Rules;
using namespace std::chrono_literals;

namespace {

// The upper bounds belong to the lower step: 500 is still one bar and 501 is two. A limit of 0
// gives four bars, not one, so it can't simply go through the thresholds; a negative limit gives
// one.
TEST(PanelRulesTest, SpeedIconThresholds) {
    struct Case {
        int32_t limit;
        SpeedBars bars;
    } cases[] = {{0, SpeedBars::Four},     {1, SpeedBars::One},       {500, SpeedBars::One},
                 {501, SpeedBars::Two},    {5000, SpeedBars::Two},    {5001, SpeedBars::Three},
                 {50000, SpeedBars::Three}, {50001, SpeedBars::Four}, {-1, SpeedBars::One}};
    for (const Case& c : cases) {
        EXPECT_EQ(SpeedIconFor(c.limit), c.bars) << c.limit;
    }
    EXPECT_EQ(SymbolCodeOf(SpeedBars::One), 0xE1E6);
    EXPECT_EQ(SymbolCodeOf(SpeedBars::Two), 0xE1E7);
    EXPECT_EQ(SymbolCodeOf(SpeedBars::Three), 0xE1E8);
    EXPECT_EQ(SymbolCodeOf(SpeedBars::Four), 0xE1E9);
}

TEST(PanelRulesTest, TheTwelveBorderTextsMarkOnlyTheChosenBackground) {
    for (int chosen = 0; chosen < 6; ++chosen) {
        for (int n = 0; n < 6; ++n) {
            // The two borders complement each other: the chosen background has 2 and 0, the others
            // 0 and 1, so just one border is visible on each. A failure prints both numbers run
            // together: "12" is n 1 with chosen 2.
            EXPECT_STREQ(BackgroundSelectedBorderThickness(n, chosen), n == chosen ? "2" : "0") << n << chosen;
            EXPECT_STREQ(BackgroundBorderThickness(n, chosen), n == chosen ? "0" : "1") << n << chosen;
        }
    }
    EXPECT_STREQ(BackgroundSelectedBorderThickness(2, 7), "0");  // a stored index outside 0-5 marks none
}

TEST(PanelRulesTest, SubpaneFlagsAndVersion) {
    // Opened needs both the open flag and matching types; either one alone isn't enough.
    EXPECT_TRUE(IsSubpaneOpened(SubPaneType::About, true, SubPaneType::About));
    EXPECT_FALSE(IsSubpaneOpened(SubPaneType::About, true, SubPaneType::Preferences));
    EXPECT_FALSE(IsSubpaneOpened(SubPaneType::Torrents, false, SubPaneType::Torrents));  // closed keeps the type
    // The general flag must stay at the end of the list, after the other notifications.
    EXPECT_STREQ(SubPaneNotifications.back(), "IsSubPaneOpened");
    EXPECT_EQ(VersionText({1, 3, 150, 0}), "1.3.150.0");
}

TEST(PreferencesRulesTest, AutostartEntryStates) {
    // No file at all means Disabled. A file that is there counts as Enabled unless its [Desktop
    // Entry] group switches it off, which gives DisabledByUser. Blanks around the equals sign are
    // accepted, while comment lines and the keys of other groups have no effect.
    struct Case {
        const char* label;
        std::optional<std::string> text;
        StartupTaskState state;
    } cases[] = {
        {"no file", std::nullopt, StartupTaskState::Disabled},
        {"our entry", AutostartEntryText("/usr/bin/tendrel"), StartupTaskState::Enabled},
        {"hidden", "[Desktop Entry]\nExec=tendrel\nHidden=true\n", StartupTaskState::DisabledByUser},
        {"gnome switch off", "[Desktop Entry]\nX-GNOME-Autostart-enabled = false\n", StartupTaskState::DisabledByUser},
        {"hidden false", "[Desktop Entry]\nHidden=false\n", StartupTaskState::Enabled},
        {"in another group", "[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n", StartupTaskState::Enabled},
        {"commented", "[Desktop Entry]\n# Hidden=true\n", StartupTaskState::Enabled},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StartupStateOf(c.text), c.state) << c.label;
    }
    // A path with a blank, a quote and a percent sign stays one argument.
    EXPECT_NE(AutostartEntryText("/opt/my apps/t\"x%/tendrel").find("Exec=\"/opt/my apps/t\\\\\"x%%/tendrel\"\n"),
              std::string::npos);
}

TEST(PreferencesRulesTest, OnlyTheDefaultFolderIsSwept) {
    Rivulo::Testing::TempDir home;
    const auto own = home.Path() / "Rivulo";
    const auto chosen = home.Path() / "Downloads";
    std::filesystem::create_directories(own);
    std::filesystem::create_directories(chosen);
    EXPECT_TRUE(SweepsTargetFolder(own, own));
    // The same folder spelled with a detour through "x" and back still matches, so the paths are
    // not compared as plain text.
    EXPECT_TRUE(SweepsTargetFolder(home.Path() / "x" / ".." / "Rivulo", own));
    EXPECT_FALSE(SweepsTargetFolder(chosen, own));
    EXPECT_FALSE(SweepsTargetFolder(own, std::nullopt));  // no default folder known: nothing swept
}

TEST(AddTorrentRulesTest, PlanRunsOverAllFilesAndKeepsTicksOfHiddenOnes) {
    Zelvano::Common::TorrentFile a("a.txt", 10), b("b.mkv", 10), c("c.txt", 10);
    // Files are told apart by address, not by name, so the selection must point at the same
    // objects as this list. The skipped files come out in this list's order.
    const std::vector<const Zelvano::Common::TorrentFile*> all{&a, &b, &c};
    struct Case {
        const char* label;
        bool hasList;
        std::unordered_set<const Zelvano::Common::TorrentFile*> selected;
        std::vector<const Zelvano::Common::TorrentFile*> skipped;
        bool changed;
    } cases[] = {
        {"all ticked", true, {&a, &b, &c}, {}, false},
        {"nothing ticked", true, {}, {&a, &b, &c}, true},
        {"a hidden one ticked", true, {&a}, {&b, &c}, true},
        {"no file list yet", false, {}, {}, false},
    };
    for (const Case& c : cases) {
        // An empty selection has two meanings that hasList separates: with a list, all three files
        // are skipped; without one, nothing is skipped and nothing has changed.
        const auto plan = PlanSelection(all, c.hasList, c.selected);
        EXPECT_EQ(plan.DoNotDownload, c.skipped) << c.label;
        EXPECT_EQ(plan.SelectionChanged, c.changed) << c.label;
    }
}

TEST(AddTorrentRulesTest, AnalyticsBatchInOrder) {
    auto texts = [](const AdditionFacts& facts) {
        std::vector<std::string> out;
        for (const auto& e : AdditionEvents(facts)) {
            // The dash stands for an event without a label, which keeps it distinct from a label
            // that is present but empty.
            out.push_back(e.Category + "/" + e.Action + "/" + e.Label.value_or("-"));
        }
        return out;
    };
    AdditionFacts plain{true, false, "movie", std::string("movie"), false};
    EXPECT_EQ(texts(plain), (std::vector<std::string>{"Torrent/AddTorrent/StartTorrent",
                                                      "Torrent/AddTorrentAutomaticaly/True",
                                                      "Torrent/SkipAddPage/False", "Torrent/TorrentNameLength/5"}));
    // The length counts UTF-16 units: five letters, a blank and two units for the emoji make 8,
    // though the text has 15 bytes in UTF-8. The changed name and the changed selection each add
    // an event after the four fixed ones.
    AdditionFacts renamed{false, true, "movie", std::string("Фильм 😀"), true};
    EXPECT_EQ(texts(renamed),
              (std::vector<std::string>{"Torrent/AddTorrent/StartTorrent", "Torrent/AddTorrentAutomaticaly/False",
                                        "Torrent/SkipAddPage/True", "Torrent/TorrentNameLength/8",
                                        "Torrent/AddTorrent/ChangeName", "Torrent/AddTorrent/ChangeSelection"}));
    AdditionFacts unnamed{true, false, "movie", std::nullopt, false};
    // Without a name the length event is still sent, with an empty label. A missing name also
    // differs from "movie", which adds the fifth event.
    EXPECT_EQ(texts(unnamed)[3], "Torrent/TorrentNameLength/");
    EXPECT_EQ(texts(unnamed).size(), 5u);
}

TEST(ViewerPageRulesTest, LoadChoice) {
    using K = FileKind;
    // Entries are positions in items of those that share the wanted kind. A document or an unknown
    // kind loads without entries, and a missing selection falls back to index 0.
    struct Case {
        const char* label;
        std::vector<K> items;
        std::optional<size_t> selected;
        K kind;
        ViewerLoad load;
        std::vector<size_t> entries;
        int32_t index;
    } cases[] = {
        {"audio among five", {K::Audio, K::Audio, K::Audio, K::Audio, K::Audio}, 3, K::Audio, ViewerLoad::Audios,
         {0, 1, 2, 3, 4}, 3},
        {"selected not in items", {K::Audio, K::Audio}, std::nullopt, K::Audio, ViewerLoad::Audios, {0, 1}, 0},
        {"a document loads alone", {K::Video, K::Video}, 0, K::Doc, ViewerLoad::Doc, {}, 0},
        {"other kinds skipped", {K::Video, K::Plain, K::Video}, 2, K::Video, ViewerLoad::Videos, {0, 2}, 2},
        {"pictures first", {K::Image, K::Audio}, 0, K::Image, ViewerLoad::Images, {0}, 0},
        {"unknown kind", {K::Plain}, 0, K::Plain, ViewerLoad::Data, {}, 0},
        {"nothing of its kind", {}, std::nullopt, K::Video, ViewerLoad::None, {}, 0},
    };
    for (const Case& c : cases) {
        const auto plan = PlanViewerLoad(c.items, c.selected, c.kind);
        EXPECT_EQ(plan.Load, c.load) << c.label;
        EXPECT_EQ(plan.Entries, c.entries) << c.label;
        EXPECT_EQ(plan.SelectedIndex, c.index) << c.label;
    }
}

TEST(ViewerPageRulesTest, SeekBarFractionAndInfoText) {
    // A zero duration gives no fraction at all, which also avoids dividing by zero. Positions past
    // the end are held at 1.0.
    EXPECT_EQ(SeekBarFraction(5s, 0s), std::nullopt);  // not opened yet
    EXPECT_DOUBLE_EQ(*SeekBarFraction(25s, 100s), 0.25);
    EXPECT_DOUBLE_EQ(*SeekBarFraction(150s, 100s), 1.0);  // beyond the end
    // The speed stands on its own line under its label, followed by a blank line; the other values
    // share a line with theirs. Lines break with CR LF.
    EXPECT_EQ(StreamInfoText("Speed:", "1.5 MB/s", "Seeds:", 3, "Downloaded:", "10 MB"),
              "Speed:\r\n1.5 MB/s\r\n\r\nSeeds: 3\r\nDownloaded: 10 MB");
}

}  // namespace

#include "app/Model/SettingsManager.h"
#include "lib/utils/uwp/Helper.h"
#include "platform/storage/tests/ScopedEnvironment.h"

namespace {

TEST(PreferencesRulesTest, ClampsAndDeviceDefaults) {
    using Rivulo::Model::SettingsManager;
    using Orvel::Utils::UWP::Helper;
    // Mobile gets smaller limits than the desktop; Xbox differs from the desktop only in the
    // battery flag.
    struct Case {
        const char* family;
        int32_t connections, peers, active, slots, cache;
        bool battery;
    } cases[] = {
        {"Windows.Desktop", 500, 100, 8, 4, 128, false},
        {"Windows.Mobile", 100, 50, 2, 1, 64, false},
        {"Windows.Xbox", 500, 100, 8, 4, 128, true},
    };
    for (const Case& c : cases) {
        // A new folder for each family keeps the values set in one round from being read as stored
        // settings in the next.
        Rivulo::Testing::TempDir home;  // nothing stored yet
        Rivulo::Testing::ScopedEnvironment env{"RIVULO_HOME", home.Path().c_str()};
        Helper::SetDeviceFamilySource([&] { return std::optional<std::string>(c.family); });
        SettingsManager settings;
        EXPECT_EQ(settings.MaxConnections(), c.connections) << c.family;
        EXPECT_EQ(settings.MaxConnectedPeers(), c.peers) << c.family;
        EXPECT_EQ(settings.MaxActiveTorrents(), c.active) << c.family;
        EXPECT_EQ(settings.NumUploadSlots(), c.slots) << c.family;
        EXPECT_EQ(settings.DiskWriteCacheSize(), c.cache) << c.family;
        EXPECT_EQ(settings.IsBackgroundDownloadOnBatteryPowerEnabled(), c.battery) << c.family;
        // A negative limit brings back the device's default.
        settings.SetMaxConnections(-1);
        EXPECT_EQ(settings.MaxConnections(), c.connections) << c.family;
        settings.SetMaxConnections(0);
        EXPECT_EQ(settings.MaxConnections(), 0) << c.family;  // 0 is kept
        settings.SetNumUploadSlots(0);
        EXPECT_EQ(settings.NumUploadSlots(), c.slots) << c.family;  // unlike the limits, 0 is not
        settings.SetDiskWriteCacheSize(-5);
        EXPECT_EQ(settings.DiskWriteCacheSize(), c.cache) << c.family;
    }
    // The source above refers to this test's local table, so it must be removed before the test
    // ends, or later callers would reach a dead object.
    Helper::SetDeviceFamilySource({});
    Rivulo::Testing::TempDir home;
    Rivulo::Testing::ScopedEnvironment env{"RIVULO_HOME", home.Path().c_str()};
    SettingsManager settings;
    // Ports from 1024 to 65535 are kept, both ends included; anything outside becomes 6881. The
    // wider integer type lets 65536 arrive without wrapping to 0.
    struct Port {
        int32_t given, stored;
    } ports[] = {{80, 6881}, {1023, 6881}, {1024, 1024}, {65535, 65535}, {65536, 6881}};
    for (const Port& p : ports) {
        settings.SetListenPort(p.given);
        EXPECT_EQ(settings.ListenPort(), p.stored) << p.given;
    }
    // Too large a cache is cut to the maximum, not reset to the default as a bad port is.
    settings.SetDiskWriteCacheSize(5000);
    EXPECT_EQ(settings.DiskWriteCacheSize(), 4096);
}

}  // namespace
