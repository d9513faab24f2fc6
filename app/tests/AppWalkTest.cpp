// A user's walk through the real rivulo window under the test's Xvfb, driven by real input
// (xdotool clicks and keys, xclip's clipboard), over the real engine downloading from loopback
// seeders: the list shows the torrents and follows them, the menus and dialogs open and act, and
// the close saves the list before the process ends. Shots of each page stay in the shots folder,
// light and dark, and are checked for more than an empty background.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "app/tests/AppBinaryFixture.h"
#include "tests/support/app/XWindows.h"

namespace Rivulo::Testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The window's layout at its first size (1024 x 768, the pane compact): the list's first card.
constexpr int FirstCardX = 300;
constexpr int FirstCardY = 110;
// The info page's peers panel button.
constexpr int PeersButtonX = 180;
constexpr int PeersButtonY = 80;
constexpr int AddPeerButtonX = 943;
// The remove dialog's "remove the torrent and its files" (with the selection line above the list).
constexpr int RemoveWithFilesX = 512;
constexpr int RemoveWithFilesY = 406;
constexpr int AddPeerButtonY = 28;

// Lets a click or key reach the window and its next frame be drawn (Xvfb has no vsync).
void Settle() { std::this_thread::sleep_for(milliseconds(450)); }

// A shot is a page when its corner has the theme's background and it holds several colours; a
// modal dialog dims the page, so only its colours count. The window is shot until it shows so
// (a loaded machine draws late), at most ten seconds.
bool IsPage(const fs::path& shot, const std::string& background) {
    return !shot.empty() && AppBinaryTest::Colours(shot) >= 3 && AppBinaryTest::PixelColour(shot, 300, 760) == background;
}
bool IsDialog(const fs::path& shot, const std::string& background) {
    return !shot.empty() && AppBinaryTest::Colours(shot) >= 3 && AppBinaryTest::PixelColour(shot, 300, 760) != background;
}
fs::path ShootUntil(const std::string& name, const std::function<bool(const fs::path&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + AppWait(seconds(10));
    fs::path shot = AppBinaryTest::Shoot(name);
    while (!done(shot) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(150));
        shot = AppBinaryTest::Shoot(name);
    }
    return shot;
}
fs::path ExpectPage(const std::string& name, const std::string& background) {
    fs::path shot = ShootUntil(name, [&](const fs::path& s) { return IsPage(s, background); });
    EXPECT_TRUE(IsPage(shot, background)) << name << ": " << AppBinaryTest::Colours(shot) << " colours, corner "
                                          << AppBinaryTest::PixelColour(shot, 300, 760);
    return shot;
}
// The info page's panel on the right has a colour of its own; the list's background is there.
bool IsInfoPage(const fs::path& shot, const std::string& background) {
    return IsPage(shot, background) && AppBinaryTest::PixelColour(shot, 900, 700) != background;
}
bool IsListPage(const fs::path& shot, const std::string& background) {
    return IsPage(shot, background) && AppBinaryTest::PixelColour(shot, 900, 700) == background;
}
fs::path ExpectShot(const std::string& name, bool (*is)(const fs::path&, const std::string&), const std::string& background) {
    fs::path shot = ShootUntil(name, [&](const fs::path& s) { return is(s, background); });
    EXPECT_TRUE(is(shot, background)) << name;
    return shot;
}
fs::path ExpectDialog(const std::string& name, const std::string& background) {
    fs::path shot = ShootUntil(name, [&](const fs::path& s) { return IsDialog(s, background); });
    EXPECT_TRUE(IsDialog(shot, background)) << name;
    return shot;
}
// A second shot that differs from the first (the page follows its torrent).
void ExpectChangeFrom(const fs::path& first, const std::string& name) {
    fs::path shot = ShootUntil(name, [&](const fs::path& s) { return !s.empty() && !AppBinaryTest::SamePicture(first, s); });
    EXPECT_FALSE(AppBinaryTest::SamePicture(first, shot)) << name;
}

class AppWalkTest : public AppBinaryTest {};

TEST_F(AppWalkTest, ListFollowsDownloadsMenusAndDialogsActAndTheCloseSaves) {
    LoopbackSwarm swarm(dir->Path() / "swarm");
    std::string why;
    ASSERT_TRUE(swarm.AddSeeder(SeveralFilesTorrent("alpha", 631), &why)) << why;
    ASSERT_TRUE(swarm.AddSeeder(OneFileTorrent("beta.bin", 632, 333), &why)) << why;
    const fs::path alphaFile = swarm.WriteTorrentFile(0, dir->Path() / "alpha.torrent");

    // Light theme, no background picture; the download slow enough to be watched.
    StoreRoaming("CurrentTheme", "SilverTheme");
    StoreRoaming("Background", 0);
    StoreRoaming("SortingMode", 1);  // by name: alpha's card comes first
    home->StoreLocal("GlobalMaxDownloadSpeed", 256);
    // The list's walk: torrents are added without the add page (its own walk is AddPageWalkTest).
    home->StoreLocal("IsSkipAddPageEnabled", true);
    const std::string light = "#F2F2F2";

    auto app = StartFirst({alphaFile.string()}, "frame: engine started with 0 entries");
    // The first start shows what's new (a dialog over the page); Escape closes it.
    ExpectPage("whats-new-light", light);
    Settle();
    ASSERT_TRUE(Keys("Escape"));
    ASSERT_TRUE(app->WaitForLine("frame: state: alpha: Downloading", AppWait(seconds(20)))) << app->Output();
    const fs::path first = ExpectShot("list-downloading-light", IsListPage, light);
    // The row follows the download: its progress and speed change between two shots.
    ExpectChangeFrom(first, "list-downloading-light-2");

    // A click on alpha's card shows its details while it downloads: the ring and figures change.
    ASSERT_TRUE(Click(FirstCardX, FirstCardY));
    const fs::path info = ExpectShot("info-files-light", IsInfoPage, light);
    ExpectChangeFrom(info, "info-files-light-2");
    // The peers panel lists the seeder.
    ASSERT_TRUE(Click(PeersButtonX, PeersButtonY));
    Settle();
    ExpectShot("info-peers-light", IsInfoPage, light);
    // The add-peer dialog opens; Escape closes it.
    ASSERT_TRUE(Click(AddPeerButtonX, AddPeerButtonY));
    ExpectDialog("add-peer-dialog-light", light);
    ASSERT_TRUE(Keys("Escape"));
    ExpectShot("info-after-dialog-light", IsInfoPage, light);
    // The mouse's back button returns to the list.
    ASSERT_TRUE(Click(500, 400, 8));
    ExpectShot("list-back-light", IsListPage, light);

    // Ctrl+L opens the add-link dialog filled from the clipboard; Enter adds the magnet.
    ASSERT_TRUE(SetClipboard(swarm.Magnet(1)));
    Settle();
    ASSERT_TRUE(Keys("ctrl+l"));
    ExpectDialog("add-link-dialog-light", light);
    ASSERT_TRUE(Keys("Return"));
    ASSERT_TRUE(app->WaitForLine("frame: state: beta.bin: Seeding", AppWait(seconds(60)))) << app->Output();
    ExpectShot("list-two-light", IsListPage, light);
    // A right click beside the cards opens the page's menu; Escape closes it.
    ASSERT_TRUE(Click(600, 500, 3));
    std::this_thread::sleep_for(AppWait(seconds(1)));
    ExpectPage("page-menu-light", light);
    ASSERT_TRUE(Keys("Escape"));

    // A right click on alpha's card opens its menu there; its first entry selects it.
    ASSERT_TRUE(Click(FirstCardX, FirstCardY, 3));
    std::this_thread::sleep_for(AppWait(seconds(1)));
    ExpectPage("torrent-menu-light", light);
    ASSERT_TRUE(Click(FirstCardX + 40, FirstCardY + 19));
    std::this_thread::sleep_for(AppWait(seconds(1)));
    ExpectPage("list-selected-light", light);
    // Delete asks what to remove; the second command removes the torrent with its files.
    ASSERT_TRUE(Keys("Delete"));
    ExpectDialog("remove-dialog-light", light);
    Settle();
    ASSERT_TRUE(Click(RemoveWithFilesX, RemoveWithFilesY));
    for (int i = 0; i < 100 && fs::exists(home->DefaultDownloads() / "alpha"); ++i) {
        std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_FALSE(fs::exists(home->DefaultDownloads() / "alpha"));
    EXPECT_TRUE(Swarm::SameFiles(swarm.Torrents()[1], home->DefaultDownloads(), &why)) << why;
    ExpectShot("list-after-remove-light", IsListPage, light);

    // The close saves the list, then the process ends; the next start lists beta alone.
    ASSERT_TRUE(CloseAndAwaitClosing(*app));
    EXPECT_TRUE(app->WaitForLine("frame: closed: the list is saved", AppWait(seconds(20)))) << app->Output();
    EXPECT_EQ(app->WaitExit(AppWait(seconds(20))), 0) << app->Output();
    const std::string list = ReadWholeFile(home->LocalFolder() / "torrents.data");
    EXPECT_EQ(list.find("alpha"), std::string::npos) << list;
    EXPECT_NE(list.find("beta.bin"), std::string::npos) << list;

    swarm.StopSeeders();
    StoreRoaming("CurrentTheme", "NemoTheme");
    auto again = StartFirst({}, "frame: engine started with 1 entries");
    EXPECT_TRUE(again->WaitForLine("frame: state: beta.bin: Seeding", AppWait(seconds(30)))) << again->Output();
    ExpectShot("list-seeding-dark", IsListPage, "#394257");
    ASSERT_TRUE(CloseAndAwaitClosing(*again));
    EXPECT_EQ(again->WaitExit(AppWait(seconds(20))), 0) << again->Output();
}

}  // namespace
}  // namespace Rivulo::Testing
