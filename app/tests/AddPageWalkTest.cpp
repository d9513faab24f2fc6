// The add page in the real rivulo under the test's Xvfb, over a loopback seeder: `rivulo
// alpha.torrent` shows the page (shots light and dark at three widths, checked for the theme's
// background in the corner and a tree of several colours); xdotool unchecks a folder, renames the
// torrent (click, type, Enter) and clicks Add: every other file arrives byte for byte, the folder
// stays absent, and torrents.data keeps the new name.

#include <gtest/gtest.h>

#include <thread>

#include "app/tests/AppBinaryFixture.h"

namespace Rivulo::Testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kPage = "AddTorrentPage";

bool WaitForLayout(ChildProcess& app, const std::string& name, const std::string& text = {}) {
    return AwaitLayout(app, kPage, name, 0, text).has_value();
}

// The page shot wide, medium and narrow (checked for more than a background), then wide again.
void ShootAtThreeWidths(const std::string& prefix) {
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1280, 800}, {800, 700}, {400, 700}}) {
        ASSERT_TRUE(AppBinaryTest::Resize(width, height));
        Settle();
        const fs::path shot = AppBinaryTest::Shoot(prefix + std::to_string(width));
        ASSERT_FALSE(shot.empty());
        EXPECT_GE(AppBinaryTest::Colours(shot), 3) << shot;
    }
    ASSERT_TRUE(AppBinaryTest::Resize(1280, 800));
    Settle();
}

class AddPageWalkTest : public AppBinaryTest {};

TEST_F(AddPageWalkTest, UncheckedFolderStaysAbsentRenamedTorrentArrives) {
    LoopbackSwarm swarm(dir->Path() / "swarm");
    const fs::path file = Seed(swarm, FoldersTorrent("alpha", 641));
    ASSERT_FALSE(file.empty());
    const std::string light = "#F2F2F2";

    auto app = StartOnAddPage(file, "alpha", WalkStart("SilverTheme"));
    ASSERT_TRUE(WaitForLayout(*app, "row:docs")) << app->Output();
    ASSERT_TRUE(WaitForLayout(*app, "SelectedItemsText", "4 of 4 selected")) << app->Output();
    Settle();
    ShootAtThreeWidths("add-page-light-");
    Settle();

    // Untick the folder: a click on its row flips it (the check box itself cycles through three).
    ASSERT_TRUE(ClickAt(FindLayout(*app, kPage, "Header", "row:docs"))) << app->Output();
    ASSERT_TRUE(WaitForLayout(*app, "SelectedItemsText", "2 of 4 selected")) << app->Output();

    // Rename: a click on the name, the new one typed, Enter.
    ASSERT_TRUE(ClickAt(FindLayout(*app, kPage, "TorrentNameTextBlock")));
    ASSERT_TRUE(WaitForLayout(*app, "TorrentNameEditor")) << app->Output();
    Settle();
    // Into the editor's field (it has the focus already; a click makes sure), all of it replaced.
    ASSERT_TRUE(ClickAt(FindLayout(*app, kPage, "EditText", "TorrentNameEditor"))) << app->Output();
    ASSERT_TRUE(Keys("ctrl+a"));
    ASSERT_TRUE(TypeText("renamed alpha"));
    ASSERT_TRUE(Keys("Return"));
    ASSERT_TRUE(WaitForLayout(*app, "TorrentNameTextBlock", "renamed alpha")) << app->Output();
    const fs::path page = Shoot("add-page-light-unticked-renamed");
    EXPECT_EQ(PixelColour(page, 1275, 400), light) << page;

    ASSERT_TRUE(ClickAt(FindLayout(*app, kPage, "AddButton")));
    const auto& torrent = swarm.Torrents()[0];
    // The torrent's folder keeps its name or takes the new one: whichever the files went to.
    fs::path folder = home->DefaultDownloads() / "alpha";
    auto inFolder = [&](size_t i) {
        const fs::path relative = torrent.relativePaths[i];
        const fs::path below = *relative.begin() == "alpha" ? relative.lexically_relative("alpha") : relative;
        return folder / below;
    };
    auto same = [&](size_t i) {
        for (const char* name : {"alpha", "renamed alpha"}) {
            folder = home->DefaultDownloads() / name;
            Swarm::Sha256Digest digest{};
            if (Swarm::Sha256File(inFolder(i), digest) && digest == torrent.fileSha256[i]) {
                return true;
            }
        }
        return false;
    };
    for (int i = 0; i < 600 && !(same(2) && same(3)); ++i) {
        std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_TRUE(same(2)) << folder;
    EXPECT_TRUE(same(3)) << folder;
    EXPECT_FALSE(fs::exists(folder / "docs")) << folder;

    CloseAndExpectExit(*app);
    EXPECT_TRUE(app->WaitForLine("frame: closed: the list is saved", AppWait(seconds(1)))) << app->Output();
    const std::string list = ReadWholeFile(home->LocalFolder() / "torrents.data");
    EXPECT_NE(list.find("renamed alpha"), std::string::npos) << list;
}

TEST_F(AddPageWalkTest, DarkShots) {
    LoopbackSwarm swarm(dir->Path() / "swarm");
    const fs::path file = Seed(swarm, TorrentOf("beta", {{"a/one.bin", 64 * 1024}, {"b/two.bin", 64 * 1024}}, 642));
    ASSERT_FALSE(file.empty());
    auto app = StartOnAddPage(file, "beta", WalkStart("NemoTheme"));
    ASSERT_TRUE(WaitForLayout(*app, "row:a")) << app->Output();
    Settle();
    ShootAtThreeWidths("add-page-dark-");
    const fs::path shot = Shoot("add-page-dark-final");
    EXPECT_EQ(PixelColour(shot, 1275, 400), "#394257") << shot;
    CloseAndExpectExit(*app);
}

}  // namespace
}  // namespace Rivulo::Testing
