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

void Settle() { std::this_thread::sleep_for(milliseconds(700)); }

// The last layout line of that name (of any page when `page` is empty).
std::optional<LayoutLine> Last(const ChildProcess& app, const std::string& page, const std::string& name) {
    std::optional<LayoutLine> found;
    for (const std::string& line : app.Lines()) {
        const auto parsed = ParseLayoutLine(line);
        if (parsed && parsed->Name == name && (page.empty() || parsed->Page == page)) {
            found = parsed;
        }
    }
    return found;
}

bool WaitFor(ChildProcess& app, const std::string& page, const std::string& name, const std::string& text = {}) {
    return app
        .WaitForLine(
            [&](const std::string& line) {
                const auto parsed = ParseLayoutLine(line);
                return parsed && parsed->Name == name && (page.empty() || parsed->Page == page) &&
                       (text.empty() || parsed->Text == text);
            },
            AppWait(seconds(20)))
        .has_value();
}

bool ClickAt(const std::optional<LayoutLine>& where) { return where && AppBinaryTest::Click(where->CentreX(), where->CentreY()); }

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
    std::string why;
    Swarm::TorrentSpec alpha;
    alpha.name = "alpha";
    const int64_t piece = 32 * 1024;
    alpha.files = {{"docs/guide.bin", 9 * piece}, {"docs/notes/today.bin", 3 * piece}, {"media/clip.bin", 20 * piece},
                   {"top.bin", 7 * piece}};
    alpha.pieceLength = static_cast<int32_t>(piece);
    alpha.seed = 671;
    ASSERT_TRUE(swarm.AddSeeder(alpha, &why)) << why;
    const fs::path file = swarm.WriteTorrentFile(0, dir->Path() / "alpha.torrent");
    StoreRoaming("CurrentTheme", "SilverTheme");
    StoreRoaming("Background", 0);
    home->StoreLocal("IsShowWhatsNewNeedV13150", false);

    auto app = StartFirst({file.string()}, "frame: engine started with 0 entries");
    ASSERT_TRUE(WaitFor(*app, "AddTorrentPage", "TorrentNameTextBlock", "alpha")) << app->Output();
    ASSERT_TRUE(WaitFor(*app, "AddTorrentPage", "SelectedItemsText", "4 of 4 selected")) << app->Output();
    Settle();

    // The speed-limit button's flyout: the Low preset.
    ASSERT_TRUE(ClickAt(Last(*app, "AddTorrentPage", "DownloadLimitButton"))) << app->Output();
    ASSERT_TRUE(WaitFor(*app, "", "LowSpeedButton")) << app->Output();
    Settle();
    const fs::path flyout = Shoot("add-page-speed-limit");
    EXPECT_GE(Colours(flyout), 3) << flyout;
    ASSERT_TRUE(ClickAt(Last(*app, "", "LowSpeedButton")));
    Settle();
    ASSERT_TRUE(Keys("Escape"));
    Settle();

    // The grid: the table (a click on a cell unticks its file), then the tiles.
    for (const auto& [entry, shot] : std::vector<std::pair<std::string, std::string>>{
             {"ViewMode:TableView", "add-page-grid-table"}, {"ViewMode:MediumView", "add-page-grid-tiles"}}) {
        ASSERT_TRUE(ClickAt(Last(*app, "AddTorrentPage", "ViewTypeButton")));
        ASSERT_TRUE(WaitFor(*app, "AddTorrentPage", entry)) << app->Output();
        Settle();
        ASSERT_TRUE(ClickAt(Last(*app, "AddTorrentPage", entry)));
        ASSERT_TRUE(WaitFor(*app, "AddTorrentPage", "cell:guide.bin")) << app->Output();
        Settle();
        const fs::path grid = Shoot(shot);
        EXPECT_GE(Colours(grid), 3) << grid;
        if (entry == "ViewMode:TableView") {
            ASSERT_TRUE(ClickAt(Last(*app, "AddTorrentPage", "cell:clip.bin")));
            EXPECT_TRUE(WaitFor(*app, "AddTorrentPage", "SelectedItemsText", "3 of 4 selected")) << app->Output();
            Settle();
            Shoot("add-page-grid-unticked");
        }
    }

    // Add: the list page alone in the stack; Back and Backspace show no other.
    ASSERT_TRUE(ClickAt(Last(*app, "AddTorrentPage", "AddButton")));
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

    ASSERT_TRUE(CloseAndAwaitClosing(*app));
    EXPECT_EQ(app->WaitExit(AppWait(seconds(20))), 0) << app->Output();
    const auto local = nlohmann::json::parse(ReadWholeFile(home->LocalFolder() / "settings.json"), nullptr, false);
    ASSERT_TRUE(local.is_object());
    EXPECT_EQ(local["values"]["CurrentSpeedLimitPreset"]["value"], nlohmann::json(1)) << local.dump();
}


TEST_F(PageShareWalkTest, TheListPagesShareSheetCopiesTheMagnetLink) {
    LoopbackSwarm swarm(dir->Path() / "swarm");
    std::string why;
    Swarm::TorrentSpec beta;
    beta.name = "beta";
    beta.files = {{"beta/one.bin", 64 * 1024}};
    beta.pieceLength = 32 * 1024;
    beta.seed = 672;
    ASSERT_TRUE(swarm.AddSeeder(beta, &why)) << why;
    const fs::path file = swarm.WriteTorrentFile(0, dir->Path() / "beta.torrent");
    StoreRoaming("CurrentTheme", "SilverTheme");
    home->StoreLocal("IsShowWhatsNewNeedV13150", false);
    home->StoreLocal("IsSkipAddPageEnabled", true);
    auto app = StartFirst({file.string()}, "frame: engine started with 0 entries");
    ASSERT_TRUE(WaitFor(*app, "MainPage", "TorrentRow_beta")) << app->Output();
    Settle();
    if (!Last(*app, "MainPage", "ShareButton")) {
        ASSERT_TRUE(CloseAndAwaitClosing(*app));
        GTEST_SKIP() << "the list page has no share button yet to open the sheet from";
    }
    // The one torrent selected (a click on its row would open its page), then the share button.
    ASSERT_TRUE(Keys("ctrl+a"));
    Settle();
    ASSERT_TRUE(ClickAt(Last(*app, "MainPage", "ShareButton")));
    ASSERT_TRUE(WaitFor(*app, "MainPage", "ShareTarget:CopyMagnetLink")) << app->Output();
    Settle();
    const fs::path sheet = Shoot("list-share-sheet");
    EXPECT_GE(Colours(sheet), 3) << sheet;
    ASSERT_TRUE(ClickAt(Last(*app, "MainPage", "ShareTarget:CopyMagnetLink")));
    std::string copied;
    for (int i = 0; i < 50 && copied.rfind("magnet:?", 0) != 0; ++i) {
        std::this_thread::sleep_for(milliseconds(100));
        copied = ClipboardText();
    }
    EXPECT_EQ(copied.rfind("magnet:?xt=urn:btih:", 0), 0u) << copied;
    ASSERT_TRUE(CloseAndAwaitClosing(*app));
    EXPECT_EQ(app->WaitExit(AppWait(seconds(20))), 0) << app->Output();
}

}  // namespace
}  // namespace Rivulo::Testing
