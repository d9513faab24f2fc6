// The list page's rows in the real rivulo under the test's Xvfb, over loopback seeders: in each of
// its three layouts (large and medium cards, the table) and at each width the walks use (1280,
// 1024, 800 and the narrow 700), light while downloading and dark after a restart, nothing a row
// shows overruns it. The views' layout log gives each row's rectangle and its parts' (the bar, the
// texts): each part lies within its row and the bar ends inside it. The shot shows the same: the
// strips just right of and below each row hold the page's background alone, and the bar is drawn
// up to its logged end. At 1280 and 1024 the page's menu (opened at the window's far corner) and a
// torrent's menu lie within the window. Shots in shots/ (list-fit-<theme>-<layout>-<width>,
// list-fit-page-menu-…, list-fit-torrent-menu-…).

#include <gtest/gtest.h>

#include <algorithm>

#include "app/tests/AppBinaryFixture.h"

namespace Rivulo::Testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const std::string kPage = "MainPage";
// Sorted by name, the long one first; at no width does a card hold all of it.
const std::string kLong = "alpha_whose_name_is_longer_than_any_card_of_the_list_is_wide";
const std::string kShort = "beta.bin";

// What a row shows, by name (only the visible ones are logged).
const std::vector<std::string> kParts = {"ContentBorder", "CardNameText",   "CardStateText", "CardProgressBar",  "CardDownloadedText",
                                         "CardSpeedText",  "CardPeersText", "CardTimeText",     "NameText",
                                         "ProgressBar",    "SummaryText",   "StateText",        "DownloadedText",
                                         "SizeText",       "DownloadSpeedText", "UploadSpeedText"};

struct LoggedRow {
    LayoutLine Box;
    std::vector<LayoutLine> Parts;
};

// The row's latest logged rectangle and its parts' (the part lines right after it).
std::optional<LoggedRow> FindRow(const ChildProcess& app, const std::string& torrent) {
    std::optional<LoggedRow> found;
    bool inRow = false;
    for (const std::string& line : app.Lines()) {
        const auto parsed = ParseLayoutLine(line);
        if (!parsed || parsed->Page != kPage) {
            continue;
        }
        if (parsed->Name == "TorrentRow_" + torrent) {
            found = LoggedRow{*parsed, {}};
            inRow = true;
        } else if (inRow && std::find(kParts.begin(), kParts.end(), parsed->Name) != kParts.end()) {
            found->Parts.push_back(*parsed);
        } else {
            inRow = false;
        }
    }
    return found;
}

std::string Rect(const LayoutLine& line) {
    return line.Name + " " + std::to_string(line.X) + "," + std::to_string(line.Y) + " " + std::to_string(line.Width) + "x" +
           std::to_string(line.Height);
}

bool Inside(const LayoutLine& part, const LayoutLine& box) {
    return part.X >= box.X && part.Y >= box.Y && part.X + part.Width <= box.X + box.Width &&
           part.Y + part.Height <= box.Y + box.Height;
}

class ListFitWalkTest : public AppBinaryTest {
protected:
    // Both torrents' rows as logged and shot now: every part within its row, the bar's end inside
    // it and drawn there, and only the background just outside the row.
    void ExpectRowsFit(ChildProcess& app, const std::string& background, const std::string& shotName) {
        const fs::path shot = Shoot(shotName);
        ASSERT_FALSE(shot.empty());
        for (const std::string& torrent : {kLong, kShort}) {
            const auto row = FindRow(app, torrent);
            ASSERT_TRUE(row) << shotName << ": no row of " << torrent << "\n" << app.Output();
            const LayoutLine& box = row->Box;
            const std::string where = shotName + ", " + torrent + " in " + Rect(box) + ": ";
            std::optional<LayoutLine> bar;
            for (const LayoutLine& part : row->Parts) {
                EXPECT_TRUE(Inside(part, box)) << where << Rect(part);
                if (part.Name == "CardProgressBar" || part.Name == "ProgressBar") {
                    bar = part;
                }
            }
            ASSERT_TRUE(bar) << where << "no bar";
            EXPECT_LE(bar->X + bar->Width, box.X + box.Width) << where << Rect(*bar);
            // The bar's drawn end is where the log says: its last pixel is not what lies beyond it.
            const int barY = bar->CentreY();
            EXPECT_NE(PixelColour(shot, bar->X + bar->Width - 2, barY), PixelColour(shot, bar->X + bar->Width + 3, barY))
                << where << Rect(*bar) << " " << shot;
            // Just outside the row (the gap between cells): the page alone.
            for (const WindowBox strip : {WindowBox{box.X + box.Width + 1, box.Y, 3, box.Height},
                                          WindowBox{box.X, box.Y + box.Height + 1, box.Width, 3}}) {
                EXPECT_EQ(Colours(shot, strip), 1) << where << "strip at " << strip.X << "," << strip.Y << " " << shot;
                EXPECT_EQ(PixelColour(shot, strip.X + strip.Width / 2, strip.Y + strip.Height / 2), background)
                    << where << "strip at " << strip.X << "," << strip.Y << " " << shot;
            }
        }
    }

    // A menu opened by a right click there: once it shows, everything the page logs (the menu's
    // entries among it) lies within the window. A click on the empty list closes it (and a sub-menu
    // the pointer may have opened; Escape would close only that).
    void ExpectMenuFits(ChildProcess& app, int x, int y, const std::string& firstEntry, const std::string& shotName) {
        const WindowBox window = Window();
        const size_t mark = app.Lines().size();
        ASSERT_TRUE(Click(x, y, 3));
        if (!AwaitLayout(app, kPage, firstEntry, mark)) {
            Shoot(shotName + "-failed");  // what shows instead
            FAIL() << shotName << ": no " << firstEntry << "\n" << app.Output();
        }
        Settle();
        const fs::path shot = Shoot(shotName);
        EXPECT_GE(Colours(shot), 3) << shot;
        const LayoutLine inside{kPage, "window", "", 0, 0, window.Width, window.Height};
        const auto lines = app.Lines();
        for (size_t i = mark; i < lines.size(); ++i) {
            const auto parsed = ParseLayoutLine(lines[i]);
            if (parsed && parsed->Page == kPage) {
                EXPECT_TRUE(Inside(*parsed, inside)) << shotName << ": " << Rect(*parsed) << " " << shot;
            }
        }
        ASSERT_TRUE(Click(600, 400));
        Settle();
    }

    // Waits for the rows logged after `since` lines, then a moment for the frame.
    static bool AwaitRows(ChildProcess& app, size_t since) {
        const bool logged = AwaitLayout(app, kPage, "TorrentRow_" + kShort, since).has_value();
        Settle();
        return logged;
    }

    // Each layout, chosen from the layout menu at 1280, shot and checked at each width.
    void ExpectEveryLayoutFits(ChildProcess& app, const std::string& theme, const std::string& background) {
        const std::vector<std::pair<int, int>> sizes = {{1280, 800}, {1024, 768}, {800, 760}, {700, 760}};
        for (const std::string layout : {"LargeView", "MediumView", "TableView"}) {
            size_t mark = app.Lines().size();
            ASSERT_TRUE(Resize(1280, 800));
            ASSERT_TRUE(AwaitRows(app, mark)) << app.Output();
            if (layout != "LargeView") {
                mark = app.Lines().size();
                ASSERT_TRUE(ClickAt(FindLayout(app, kPage, "ViewTypeButton")));
                const auto entry = AwaitLayout(app, kPage, layout, mark);
                ASSERT_TRUE(entry) << app.Output();
                Settle();
                mark = app.Lines().size();
                ASSERT_TRUE(ClickAt(entry));
                ASSERT_TRUE(AwaitRows(app, mark)) << app.Output();
            }
            for (const auto& [width, height] : sizes) {
                if (width != 1280) {
                    mark = app.Lines().size();
                    ASSERT_TRUE(Resize(width, height));
                    ASSERT_TRUE(AwaitRows(app, mark)) << app.Output();
                }
                const std::string name = theme + "-" + layout + "-" + std::to_string(width);
                ExpectRowsFit(app, background, "list-fit-" + name);
                if (layout == "LargeView" && (width == 1280 || width == 1024)) {
                    // The page's menu from the window's far corner, a torrent's from its card.
                    ExpectMenuFits(app, width - 12, height - 12, "SelectAllAppBarButton/Label", "list-fit-page-menu-" + name);
                    const auto row = FindRow(app, kLong);
                    ASSERT_TRUE(row);
                    ExpectMenuFits(app, row->Box.CentreX(), row->Box.CentreY(), "SelectMenuItem/Text",
                                   "list-fit-torrent-menu-" + name);
                }
            }
        }
    }

    std::unique_ptr<ChildProcess> StartWithBoth(LoopbackSwarm& swarm, WalkStart start) {
        const fs::path alpha = Seed(swarm, SeveralFilesTorrent(kLong, 681));
        const fs::path beta = Seed(swarm, OneFileTorrent(kShort, 682, 321));
        StoreRoaming("SortingMode", 1);  // by name: the long one first
        return StartWalk({alpha.string(), beta.string()}, start.SkippingAddPage());
    }
};

TEST_F(ListFitWalkTest, LightWhileDownloading) {
    LoopbackSwarm swarm(dir->Path() / "swarm");
    // Slow: the rows are checked while they show their fullest texts (speeds, peers, time left).
    auto app = StartWithBoth(swarm, WalkStart("SilverTheme").LimitingDownload(200));
    ASSERT_TRUE(app->WaitForLine("frame: state: " + kShort + ": Downloading", AppWait(seconds(20)))) << app->Output();
    ExpectEveryLayoutFits(*app, "light", "#F2F2F2");
    CloseAndExpectExit(*app);
}

// The rows made at start-up, of torrents seeding, as the dark list first showed its overrun.
TEST_F(ListFitWalkTest, DarkAfterARestart) {
    LoopbackSwarm swarm(dir->Path() / "swarm");
    auto app = StartWithBoth(swarm, WalkStart("NemoTheme"));
    ASSERT_TRUE(app->WaitForLine("frame: state: " + kLong + ": Seeding", AppWait(seconds(60)))) << app->Output();
    ASSERT_TRUE(app->WaitForLine("frame: state: " + kShort + ": Seeding", AppWait(seconds(60)))) << app->Output();
    CloseAndExpectExit(*app);
    // Two torrents completed: the next start would ask for a rating, over the list.
    StoreRoaming("IsShowRateNeed", false);
    auto again = StartFirst({}, "frame: engine started with 2 entries");
    ASSERT_TRUE(again->WaitForLine("frame: state: " + kShort + ": Seeding", AppWait(seconds(30)))) << again->Output();
    ExpectEveryLayoutFits(*again, "dark", "#394257");
    CloseAndExpectExit(*again);
}

}  // namespace
}  // namespace Rivulo::Testing
