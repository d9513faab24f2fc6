// A user's walk through the real rivulo window under the test's Xvfb, driven by real input
// (xdotool clicks and keys, xclip's clipboard), over the real engine downloading from loopback
// seeders: the list shows the torrents and follows them, the menus and dialogs open and act, and
// the close saves the list before the process ends. Shots of each page stay in the shots folder,
// light and dark, and are checked for more than an empty background.

#include <gtest/gtest.h>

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
constexpr int RemoveWithFilesY = 397;
constexpr int AddPeerButtonY = 28;

// Lets a click or key reach the window and its next frame be drawn (Xvfb has no vsync).
void Settle() { std::this_thread::sleep_for(milliseconds(700)); }

// A shot is a page when its corner has the theme's background and it holds several colours; a
// modal dialog dims the page, so only its colours count.
void ExpectPage(const fs::path& shot, const std::string& background) {
    ASSERT_FALSE(shot.empty());
    EXPECT_GE(AppBinaryTest::Colours(shot), 3) << shot;
    EXPECT_EQ(AppBinaryTest::PixelColour(shot, 300, 760), background) << shot;
}
void ExpectDialog(const fs::path& shot, const std::string& background) {
    ASSERT_FALSE(shot.empty());
    EXPECT_GE(AppBinaryTest::Colours(shot), 3) << shot;
    EXPECT_NE(AppBinaryTest::PixelColour(shot, 300, 760), background) << shot;
}

class AppWalkTest : public AppBinaryTest {};

TEST_F(AppWalkTest, ListFollowsDownloadsMenusAndDialogsActAndTheCloseSaves) {
    LoopbackSwarm swarm(dir->Path() / "swarm");
    std::string why;
    Swarm::TorrentSpec alpha;
    alpha.name = "alpha";
    alpha.files = Swarm::MixedFiles(int64_t{6} << 20);
    alpha.pieceLength = 64 * 1024;
    alpha.seed = 631;
    ASSERT_TRUE(swarm.AddSeeder(alpha, &why)) << why;
    Swarm::TorrentSpec beta;
    beta.name = "beta.bin";
    beta.files = {{"beta.bin", (int64_t{1} << 20) + 333}};
    beta.pieceLength = 32 * 1024;
    beta.seed = 632;
    ASSERT_TRUE(swarm.AddSeeder(beta, &why)) << why;
    const fs::path alphaFile = swarm.WriteTorrentFile(0, dir->Path() / "alpha.torrent");

    // Light theme, no background picture; the download slow enough to be watched.
    StoreRoaming("CurrentTheme", "SilverTheme");
    StoreRoaming("Background", 0);
    StoreRoaming("SortingMode", 1);  // by name: alpha's card comes first
    home->StoreLocal("GlobalMaxDownloadSpeed", 300);
    // The list's walk: torrents are added without the add page (its own walk is AddPageWalkTest).
    home->StoreLocal("IsSkipAddPageEnabled", true);
    const std::string light = "#F2F2F2";

    auto app = StartFirst({alphaFile.string()}, "frame: engine started with 0 entries");
    ASSERT_TRUE(app->WaitForLine("frame: state: alpha: Downloading", AppWait(seconds(20)))) << app->Output();
    Settle();
    Settle();
    const fs::path first = Shoot("list-downloading-light");
    ExpectPage(first, light);
    // The row follows the download: its progress and speed change between two shots.
    std::this_thread::sleep_for(milliseconds(2500));
    const fs::path second = Shoot("list-downloading-light-2");
    EXPECT_FALSE(SamePicture(first, second));

    // A click on alpha's card shows its details while it downloads: the ring and figures change.
    ASSERT_TRUE(Click(FirstCardX, FirstCardY));
    Settle();
    Settle();
    const fs::path info = Shoot("info-files-light");
    ExpectPage(info, light);
    std::this_thread::sleep_for(milliseconds(2500));
    const fs::path info2 = Shoot("info-files-light-2");
    EXPECT_FALSE(SamePicture(info, info2));
    // The peers panel lists the seeder.
    ASSERT_TRUE(Click(PeersButtonX, PeersButtonY));
    Settle();
    ExpectPage(Shoot("info-peers-light"), light);
    // The add-peer dialog opens; Escape closes it.
    ASSERT_TRUE(Click(AddPeerButtonX, AddPeerButtonY));
    Settle();
    ExpectDialog(Shoot("add-peer-dialog-light"), light);
    ASSERT_TRUE(Keys("Escape"));
    Settle();
    // The mouse's back button returns to the list.
    ASSERT_TRUE(Click(500, 400, 8));
    Settle();
    ExpectPage(Shoot("list-back-light"), light);

    // Ctrl+L opens the add-link dialog filled from the clipboard; Enter adds the magnet.
    ASSERT_TRUE(SetClipboard(swarm.Magnet(1)));
    Settle();
    ASSERT_TRUE(Keys("ctrl+l"));
    Settle();
    ExpectDialog(Shoot("add-link-dialog-light"), light);
    ASSERT_TRUE(Keys("Return"));
    ASSERT_TRUE(app->WaitForLine("frame: state: beta.bin: Seeding", AppWait(seconds(60)))) << app->Output();

    // A right click on alpha's card opens its menu there; its first entry selects it.
    ASSERT_TRUE(Click(FirstCardX, FirstCardY, 3));
    Settle();
    ExpectPage(Shoot("torrent-menu-light"), light);
    ASSERT_TRUE(Click(FirstCardX + 40, FirstCardY + 19));
    Settle();
    ExpectPage(Shoot("list-selected-light"), light);
    // Delete asks what to remove; the second command removes the torrent with its files.
    ASSERT_TRUE(Keys("Delete"));
    Settle();
    ExpectDialog(Shoot("remove-dialog-light"), light);
    ASSERT_TRUE(Click(RemoveWithFilesX, RemoveWithFilesY));
    for (int i = 0; i < 100 && fs::exists(home->DefaultDownloads() / "alpha"); ++i) {
        std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_FALSE(fs::exists(home->DefaultDownloads() / "alpha"));
    EXPECT_TRUE(Swarm::SameFiles(swarm.Torrents()[1], home->DefaultDownloads(), &why)) << why;
    Settle();
    ExpectPage(Shoot("list-after-remove-light"), light);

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
    Settle();
    Settle();
    ExpectPage(Shoot("list-seeding-dark"), "#394257");
    ASSERT_TRUE(CloseAndAwaitClosing(*again));
    EXPECT_EQ(again->WaitExit(AppWait(seconds(20))), 0) << again->Output();
}

}  // namespace
}  // namespace Rivulo::Testing
