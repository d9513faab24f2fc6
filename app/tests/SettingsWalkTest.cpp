// The settings flyouts in the real rivulo under the test's Xvfb, driven by xdotool over the real
// engine seeding a loopback torrent: the menu opens the preferences flyout, where a typed port and a
// flipped switch are stored and read back after a restart; the personalization flyout's theme
// list changes the page's colours at once (and the theme stays after the restart); the about
// flyout shows the version; "remove all files" asks first: Escape keeps the files, OK deletes them.
// The shots stay in the shots folder.

#include <gtest/gtest.h>

#include <thread>

#include "app/tests/AppBinaryFixture.h"

namespace Rivulo::Testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

bool OnScreen(const LayoutLine& line) { return line.Y >= 0 && line.Y + line.Height <= 760; }

// Opens a sub-pane by its menu entry; the pane's first item.
std::optional<LayoutLine> OpenPane(ChildProcess& app, const std::string& entry, const std::string& charm,
                                   const std::string& firstName) {
    return AppBinaryTest::ClickMenuEntry(app, "MainPage", entry, charm, firstName);
}

std::string Local(const AppHome& home) { return ReadWholeFile(home.LocalFolder() / "settings.json"); }
// A stored local option's value (null when absent).
nlohmann::json LocalOption(const AppHome& home, const std::string& key) {
    const auto all = nlohmann::json::parse(Local(home), nullptr, false);
    if (all.is_discarded() || !all.contains("values") || !all["values"].contains(key)) {
        return nullptr;
    }
    return all["values"][key].value("value", nlohmann::json());
}

class SettingsWalkTest : public AppBinaryTest {};

TEST_F(SettingsWalkTest, PreferencesAreStoredThemesShowAndRemoveAllAsksFirst) {
    LoopbackSwarm swarm(dir->Path() / "swarm");
    std::string why;
    const fs::path torrent = Seed(swarm, TorrentOf("alpha", {{"one.bin", 96 * 1024}, {"two.bin", 40 * 1024}}, 651));
    ASSERT_FALSE(torrent.empty());
    const std::string light = "#F2F2F2";
    const std::string dark = "#394257";

    auto app = StartWalk({torrent.string()}, WalkStart("SilverTheme").SkippingAddPage());
    ASSERT_TRUE(app->WaitForLine("frame: state: alpha: Seeding", AppWait(seconds(60)))) << app->Output();
    ASSERT_TRUE(Swarm::SameFiles(swarm.Torrents()[0], home->DefaultDownloads() / "alpha", &why)) << why;

    // Preferences: the port typed and applied with Enter, the automatic start switched off.
    const auto port = OpenPane(*app, "PreferencesCharm/Title", "PreferencesCharm", "DigitBox");
    ASSERT_TRUE(port) << app->Output();
    EXPECT_EQ(port->Text, "6881");
    Settle();
    const fs::path prefs = Shoot("preferences-light");
    EXPECT_GE(Colours(prefs), 3);
    EXPECT_EQ(PixelColour(prefs, 1000, 700), light) << prefs;
    ASSERT_TRUE(ClickAt(port));
    ASSERT_TRUE(Keys("ctrl+a"));
    ASSERT_TRUE(TypeText("7002"));
    ASSERT_TRUE(Keys("Return"));
    const auto start = AwaitLayout(*app, "PreferencesCharm", "StartDownload");
    ASSERT_TRUE(start);
    ASSERT_TRUE(Click(start->X + start->Width - 25, start->CentreY()));  // its switch, at the right end
    for (int i = 0; i < 100 && LocalOption(*home, "AutomaticallyStartTorrent").is_null(); ++i) {
        std::this_thread::sleep_for(milliseconds(100));
    }
    Settle();
    Shoot("preferences-changed-light");

    // Personalization: a dark theme from the list; the page follows at once.
    const auto nemo = OpenPane(*app, "PersonalizationCharm/Title", "PersonalizationCharm", "Theme:NemoTheme");
    ASSERT_TRUE(nemo) << app->Output();
    Settle();
    const fs::path before = Shoot("personalization-light");
    EXPECT_EQ(PixelColour(before, 1000, 700), light) << before;
    ASSERT_TRUE(ClickAt(nemo));
    Settle();
    const fs::path after = Shoot("personalization-dark");
    EXPECT_EQ(PixelColour(after, 1000, 700), dark) << after;
    EXPECT_GE(Colours(after), 3);

    // About: the version.
    const auto version = OpenPane(*app, "AboutCharm/Title", "AboutCharm", "VersionText");
    ASSERT_TRUE(version) << app->Output();
    EXPECT_NE(version->Text.find('.'), std::string::npos) << version->Text;
    Settle();
    Shoot("about-dark");

    CloseAndExpectExit(*app);
    EXPECT_EQ(LocalOption(*home, "ListenPort"), 7002) << Local(*home);
    EXPECT_EQ(LocalOption(*home, "AutomaticallyStartTorrent"), false) << Local(*home);

    // The restart reads them back: the flyout shows the stored port, the theme is still dark.
    swarm.StopSeeders();
    auto again = StartFirst({}, "frame: engine started with 1 entries");
    const auto storedPort = OpenPane(*again, "PreferencesCharm/Title", "PreferencesCharm", "DigitBox");
    ASSERT_TRUE(storedPort) << again->Output();
    EXPECT_EQ(storedPort->Text, "7002");
    Settle();
    const fs::path restarted = Shoot("preferences-after-restart-dark");
    EXPECT_EQ(PixelColour(restarted, 1000, 700), dark) << restarted;

    // Remove all files: scrolled down to the button, asked, Escape keeps the files.
    const auto title = AwaitLayout(*again, "PreferencesCharm", "FlyoutTitle");
    ASSERT_TRUE(title);
    size_t from = again->Lines().size();
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(Click(title->CentreX(), 400, 5));
    }
    const auto removeAll = AwaitLayout(*again, "PreferencesCharm", "RemoveAllFilesButton", from, {}, OnScreen);
    ASSERT_TRUE(removeAll) << again->Output();
    Settle();
    from = again->Lines().size();
    ASSERT_TRUE(ClickAt(removeAll));
    const auto ok = AwaitLayout(*again, "PreferencesCharm", "command_OkButton", from);
    ASSERT_TRUE(ok) << again->Output();
    EXPECT_TRUE(AwaitLayout(*again, "PreferencesCharm", "content", from));
    Settle();
    Shoot("remove-all-dialog-dark");
    ASSERT_TRUE(Keys("Escape"));
    Settle();
    Settle();
    EXPECT_TRUE(Swarm::SameFiles(swarm.Torrents()[0], home->DefaultDownloads() / "alpha", &why)) << why;
    Shoot("remove-all-cancelled-dark");

    // Asked again, OK deletes the torrent's files.
    from = again->Lines().size();
    ASSERT_TRUE(ClickAt(removeAll));
    const auto okAgain = AwaitLayout(*again, "PreferencesCharm", "command_OkButton", from);
    ASSERT_TRUE(okAgain) << again->Output();
    Settle();
    ASSERT_TRUE(ClickAt(okAgain));
    // The files go one after the other: wait for both.
    const fs::path one = home->DefaultDownloads() / "alpha" / "one.bin";
    const fs::path two = home->DefaultDownloads() / "alpha" / "two.bin";
    for (int i = 0; i < 100 && (fs::exists(one) || fs::exists(two)); ++i) {
        std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_FALSE(fs::exists(one));
    EXPECT_FALSE(fs::exists(two));
    Settle();
    Shoot("remove-all-done-dark");
    CloseAndExpectExit(*again);
}

}  // namespace
}  // namespace Rivulo::Testing
