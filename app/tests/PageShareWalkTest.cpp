// The add page's speed limit and file grid, the one list page left after Add, and the page base's
// share sheet, in the real rivulo under the test's Xvfb over a loopback seeder: xdotool picks the
// Low preset in the speed-limit flyout (stored), shows the grid in its table and tile modes, adds
// the torrent (the frame's log shows one page in the stack, Back and Backspace show no other);
// and, where the list page offers its share button, the sheet copies a torrent's magnet link
// (read back with xclip). Shots in shots/.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "app/tests/AppBinaryFixture.h"

namespace Rivulo::Testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kAdd = "AddTorrentPage";

bool WaitFor(ChildProcess& app, const std::string& page, const std::string& name, const std::string& text = {}) {
    return AwaitLayout(app, page, name, 0, text).has_value();
}

size_t CountLines(const ChildProcess& app, const std::string& prefix) {
    size_t count = 0;
    for (const std::string& line : app.Lines()) {
        count += LineStartsWith(line, prefix) ? 1 : 0;
    }
    return count;
}

class PageShareWalkTest : public AppBinaryTest {};

TEST_F(PageShareWalkTest, SpeedLimitGridAndOneListPageAfterAdd) {
    LoopbackSwarm swarm(dir->Path() / "swarm");
    const fs::path file = Seed(swarm, FoldersTorrent("alpha", 671));
    ASSERT_FALSE(file.empty());

    auto app = StartOnAddPage(file, "alpha", WalkStart("SilverTheme"));
    ASSERT_TRUE(WaitFor(*app, kAdd, "SelectedItemsText", "4 of 4 selected")) << app->Output();
    Settle();

    // The speed-limit button's flyout: the Low preset.
    ASSERT_TRUE(ClickAt(FindLayout(*app, kAdd, "DownloadLimitButton"))) << app->Output();
    ASSERT_TRUE(WaitFor(*app, "", "LowSpeedButton")) << app->Output();
    Settle();
    const fs::path flyout = Shoot("add-page-speed-limit");
    EXPECT_GE(Colours(flyout), 3) << flyout;
    ASSERT_TRUE(ClickAt(FindLayout(*app, "", "LowSpeedButton")));
    Settle();
    ASSERT_TRUE(Keys("Escape"));
    Settle();

    // The grid: the table (a click on a cell unticks its file), then the tiles.
    for (const auto& [entry, shot] : std::vector<std::pair<std::string, std::string>>{
             {"ViewMode:TableView", "add-page-grid-table"}, {"ViewMode:MediumView", "add-page-grid-tiles"}}) {
        ASSERT_TRUE(ClickAt(FindLayout(*app, kAdd, "ViewTypeButton")));
        ASSERT_TRUE(WaitFor(*app, kAdd, entry)) << app->Output();
        Settle();
        ASSERT_TRUE(ClickAt(FindLayout(*app, kAdd, entry)));
        ASSERT_TRUE(WaitFor(*app, kAdd, "cell:guide.bin")) << app->Output();
        Settle();
        const fs::path grid = Shoot(shot);
        EXPECT_GE(Colours(grid), 3) << grid;
        if (entry == "ViewMode:TableView") {
            ASSERT_TRUE(ClickAt(FindLayout(*app, kAdd, "cell:clip.bin")));
            EXPECT_TRUE(WaitFor(*app, kAdd, "SelectedItemsText", "3 of 4 selected")) << app->Output();
            Settle();
            Shoot("add-page-grid-unticked");
        }
    }

    // Add: the list page alone in the stack; Back and Backspace show no other.
    ASSERT_TRUE(ClickAt(FindLayout(*app, kAdd, "AddButton")));
    ASSERT_TRUE(app->WaitForLine("app: pages: back stack cleared under MainPage (0 below, 1 in the stack)", AppWait(seconds(20))))
        << app->Output();
    Settle();
    const size_t shown = CountLines(*app, "app: pages: shown");
    ASSERT_TRUE(Keys("alt+Left"));
    ASSERT_TRUE(Keys("BackSpace"));
    Settle();
    EXPECT_EQ(CountLines(*app, "app: pages: shown"), shown) << app->Output();
    const fs::path list = Shoot("list-after-add");
    EXPECT_GE(Colours(list), 3) << list;

    CloseAndExpectExit(*app);
    const auto local = nlohmann::json::parse(ReadWholeFile(home->LocalFolder() / "settings.json"), nullptr, false);
    ASSERT_TRUE(local.is_object());
    EXPECT_EQ(local["values"]["CurrentSpeedLimitPreset"]["value"], nlohmann::json(1)) << local.dump();
}


TEST_F(PageShareWalkTest, TheListPagesShareSheetCopiesTheMagnetLink) {
    LoopbackSwarm swarm(dir->Path() / "swarm");
    const fs::path file = Seed(swarm, TorrentOf("beta", {{"beta/one.bin", 64 * 1024}}, 672));
    ASSERT_FALSE(file.empty());
    auto app = StartWalk({file.string()}, WalkStart("SilverTheme").DefaultBackground().SkippingAddPage());
    ASSERT_TRUE(WaitFor(*app, "MainPage", "TorrentRow_beta")) << app->Output();
    Settle();
    if (!FindLayout(*app, "MainPage", "ShareButton")) {
        ASSERT_TRUE(CloseAndAwaitClosing(*app));
        GTEST_SKIP() << "the list page has no share button yet to open the sheet from";
    }
    // The one torrent selected (a click on its row would open its page), then the share button.
    ASSERT_TRUE(Keys("ctrl+a"));
    Settle();
    ASSERT_TRUE(ClickAt(FindLayout(*app, "MainPage", "ShareButton")));
    ASSERT_TRUE(WaitFor(*app, "MainPage", "ShareTarget:CopyMagnetLink")) << app->Output();
    Settle();
    const fs::path sheet = Shoot("list-share-sheet");
    EXPECT_GE(Colours(sheet), 3) << sheet;
    ASSERT_TRUE(ClickAt(FindLayout(*app, "MainPage", "ShareTarget:CopyMagnetLink")));
    std::string copied;
    for (int i = 0; i < 50 && copied.rfind("magnet:?", 0) != 0; ++i) {
        std::this_thread::sleep_for(milliseconds(100));
        copied = ClipboardText();
    }
    EXPECT_EQ(copied.rfind("magnet:?xt=urn:btih:", 0), 0u) << copied;
    CloseAndExpectExit(*app);
}

}  // namespace
}  // namespace Rivulo::Testing
