// The torrent info page in the real rivulo under the test's Xvfb, over a loopback seeder of a real
// movie, a text and a larger file still downloading: the file tree with its folders, a file's and
// a folder's menus and the page menu (right clicks), a check mark that selects, and the view command
// that opens the movie in the viewer page, where it plays (two shots differ); back returns to the
// page; keys from the tree and in the side list; a downloaded file dragged out into a window of the
// test's own. Shots light and dark stay in the shots folder.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/tests/AppBinaryFixture.h"

namespace Rivulo::Testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kPage = "TorrentInfoPage";

// A left-button drag in steps, as a hand moves the mouse.
bool Drag(int fromX, int fromY, int toX, int toY) {
    std::string command = "xdotool mousemove " + std::to_string(fromX) + " " + std::to_string(fromY) + " mousedown 1";
    for (int step = 1; step <= 8; ++step) {
        command += " sleep 0.03 mousemove " + std::to_string(fromX + (toX - fromX) * step / 8) + " " +
                   std::to_string(fromY + (toY - fromY) * step / 8);
    }
    return std::system((command + " mouseup 1").c_str()) == 0;
}

class InfoPageWalkTest : public AppBinaryTest {
protected:
    // "show": movie/movie.mkv, movie/notes.txt, big.bin (slow, so still downloading).
    fs::path SeedShow() {
        const fs::path seed = dir->Path() / "seed";
        fs::create_directories(seed / "movie");
        EXPECT_TRUE(MakeMovie(seed / "movie" / "movie.mkv"));
        std::ofstream(seed / "movie" / "notes.txt") << "Notes of the movie.\n";
        {
            std::ofstream big(seed / "big.bin", std::ios::binary);
            std::string block(64 * 1024, 'x');
            for (int i = 0; i < 64; ++i) {
                block[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
                big << block;
            }
        }
        Swarm::TorrentSpec show;
        show.name = "show";
        for (const char* name : {"big.bin", "movie/movie.mkv", "movie/notes.txt"}) {
            show.files.push_back({name, static_cast<int64_t>(fs::file_size(seed / name))});
        }
        show.pieceLength = 32 * 1024;
        swarm_ = std::make_unique<LoopbackSwarm>(dir->Path() / "swarm");
        return Seed(*swarm_, show, seed);
    }
    // The show seeded, the app started in that theme (slowly downloading) on its info page.
    std::unique_ptr<ChildProcess> StartOnTheInfoPage(const std::string& theme) {
        const fs::path torrent = SeedShow();
        if (torrent.empty()) {
            return nullptr;
        }
        // big.bin takes a while.
        auto app = StartWalk({torrent.string()}, WalkStart(theme).SkippingAddPage().LimitingDownload(200));
        EXPECT_TRUE(app->WaitForLine("frame: state: show: Downloading", AppWait(seconds(20)))) << app->Output();
        Settle();
        EXPECT_TRUE(OpenDetails(*app, "show")) << app->Output();
        Settle();
        return app;
    }

    void FolderFilterAndTheme(const std::string& theme, const std::string& other, const std::string& suffix);

    std::unique_ptr<LoopbackSwarm> swarm_;
};

TEST_F(InfoPageWalkTest, TheTreeItsMenusAndTheViewCommandOpeningTheMovieInTheViewer) {
    auto app = StartOnTheInfoPage("SilverTheme");
    ASSERT_TRUE(app);

    // The tree: the folder and the top file, then the folder opened.
    const auto folder = AwaitLayout(*app, kPage, "row:movie");
    ASSERT_TRUE(folder) << app->Output();
    ASSERT_TRUE(AwaitLayout(*app, kPage, "row:big.bin"));
    const fs::path tree = Shoot("info-tree-light");
    EXPECT_GE(Colours(tree), 3);
    EXPECT_EQ(PixelColour(tree, 300, 760), "#F2F2F2") << tree;
    const auto expander = FindLayout(*app, kPage, "ExpanderButton", "row:movie");
    ASSERT_TRUE(expander);
    size_t mark = app->Lines().size();
    ASSERT_TRUE(ClickAt(expander));
    const auto movie = AwaitLayout(*app, kPage, "row:movie.mkv", mark);
    ASSERT_TRUE(movie) << app->Output();
    ASSERT_TRUE(AwaitLayout(*app, kPage, "row:notes.txt", mark));
    Settle();
    Shoot("info-tree-open-light");

    // The folder's menu (a right click on its row), then Escape.
    mark = app->Lines().size();
    ASSERT_TRUE(ClickAt(folder, 3));
    ASSERT_TRUE(AwaitLayout(*app, kPage, "ViewMenuItem/Text", mark)) << app->Output();
    // Logged in the same burst as the view entry, but it may reach us in a later read.
    EXPECT_TRUE(AwaitLayout(*app, kPage, "OpenWithMenuItem/Text", mark));
    Settle();
    Shoot("info-folder-menu-light");
    ASSERT_TRUE(Keys("Escape"));
    Settle();
    // big.bin is still downloading: its menu has the priority sub-menu.
    const auto big = FindLayout(*app, kPage, "row:big.bin");
    ASSERT_TRUE(big);
    mark = app->Lines().size();
    ASSERT_TRUE(ClickAt(big, 3));
    ASSERT_TRUE(AwaitLayout(*app, kPage, "ShareAllAppBarButton/Label", mark)) << app->Output();
    Settle();
    Shoot("info-file-menu-light");
    ASSERT_TRUE(Keys("Escape"));
    Settle();
    // The page menu: a right click below the rows.
    mark = app->Lines().size();
    ASSERT_TRUE(Click(movie->CentreX(), movie->CentreY() + 200, 3));
    ASSERT_TRUE(AwaitLayout(*app, kPage, "SelectAllAppBarButton/Label", mark)) << app->Output();
    Settle();
    Shoot("info-page-menu-light");
    // Its share entry, with nothing selected, shares the torrent: the share sheet offers its link.
    const auto shareEntry = FindLayout(*app, kPage, "ShareAllAppBarButton/Label", "SelectAllAppBarButton/Label");
    ASSERT_TRUE(shareEntry);
    mark = app->Lines().size();
    ASSERT_TRUE(ClickAt(shareEntry));
    ASSERT_TRUE(AwaitLayout(*app, kPage, "ShareTarget:CopyMagnetLink", mark)) << app->Output();
    Settle();
    Shoot("info-share-sheet-light");
    ASSERT_TRUE(Keys("Escape"));
    Settle();

    // The side list: the page's own entry of the navigation menu opens it, listing the torrent.
    ASSERT_TRUE(ClickMenuEntry(*app, kPage, "TorrentsPanelHeader/Text", kPage, "Torrent_show")) << app->Output();
    Settle();
    Shoot("info-side-list-light");
    const auto torrents = FindLayout(*app, kPage, "TorrentsPanelHeader/Text");
    ASSERT_TRUE(Click(24, torrents->CentreY()));
    Settle();

    // The selection: the select button turns the check boxes on, a tap on the movie checks it.
    const auto select = FindLayout(*app, kPage, "SelectAppBarButton");
    ASSERT_TRUE(select);
    ASSERT_TRUE(ClickAt(select));
    Settle();
    mark = app->Lines().size();
    ASSERT_TRUE(ClickAt(movie));
    ASSERT_TRUE(AwaitLayout(*app, kPage, "ClearSelectionButton", mark)) << app->Output();
    Settle();
    Shoot("info-tree-selected-light");
    // The view command opens the movie in the viewer page, where it plays.
    const auto view = FindLayout(*app, kPage, "ViewFileButton");
    ASSERT_TRUE(view);
    mark = app->Lines().size();
    ASSERT_TRUE(ClickAt(view));
    const auto title = AwaitLayout(*app, "ViewerPage", "PageTitle", mark);
    ASSERT_TRUE(title) << app->Output();
    EXPECT_EQ(title->Text, "movie");
    // Once the movie shows (its picture, not the black of the loading page), it moves.
    const auto deadline = std::chrono::steady_clock::now() + AppWait(seconds(20));
    fs::path first = Shoot("viewer-playing-light-1");
    while (PixelColour(first, 300, 300) == "#000000" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(200));
        first = Shoot("viewer-playing-light-1");
    }
    EXPECT_NE(PixelColour(first, 300, 300), "#000000") << first;
    std::this_thread::sleep_for(milliseconds(700));
    const fs::path second = Shoot("viewer-playing-light-2");
    EXPECT_FALSE(SamePicture(first, second));
    // Back returns to the page.
    mark = app->Lines().size();
    ASSERT_TRUE(Keys("alt+Left"));
    ASSERT_TRUE(AwaitLayout(*app, kPage, "PageTitle", mark)) << app->Output();
    Settle();
    Shoot("info-back-from-viewer-light");

    CloseAndExpectExit(*app);
}

// The peers shown, the window narrowed: the files come back and the information goes; at a
// phone's width the pivot holds the files, then (its second header) the information; wide again,
// both sit side by side.
TEST_F(InfoPageWalkTest, NarrowAndMobileArrangements) {
    auto app = StartOnTheInfoPage("SilverTheme");
    ASSERT_TRUE(app);
    const auto peers = AwaitLayout(*app, kPage, "PeersButton");
    ASSERT_TRUE(peers) << app->Output();
    ASSERT_TRUE(ClickAt(peers));
    ASSERT_TRUE(AwaitLayout(*app, kPage, "PeersGridView")) << app->Output();
    Settle();
    const fs::path wide = Shoot("info-peers-wide");
    size_t mark = app->Lines().size();
    ASSERT_TRUE(Resize(700, 800));
    ASSERT_TRUE(AwaitLayout(*app, kPage, "row:big.bin", mark)) << app->Output();
    // The files take the width, the filter box's button inside it.
    EXPECT_TRUE(AwaitLayout(*app, kPage, "ItemsBlockContainer", mark, {}, [](const LayoutLine& line) {
        return line.X + line.Width == 700;
    })) << app->Output();
    EXPECT_TRUE(AwaitLayout(*app, kPage, "CompactFilterButton", mark, {}, [](const LayoutLine& line) {
        return line.X + line.Width <= 700;
    })) << app->Output();
    Settle();
    const fs::path narrow = Shoot("info-narrow-files");
    EXPECT_GE(Colours(narrow), 3);
    EXPECT_FALSE(FindLayout(*app, kPage, "InfoPanel", "PageTitle")) << "the information panel in the narrow layout";

    mark = app->Lines().size();
    ASSERT_TRUE(Resize(420, 800));
    ASSERT_TRUE(AwaitLayout(*app, kPage, "MobilePivot", mark)) << app->Output();
    // The file rows keep their figures, compact.
    EXPECT_TRUE(AwaitLayout(*app, kPage, "CompactFileFigures", mark)) << app->Output();
    Settle();
    const fs::path mobile = Shoot("info-mobile-files");
    EXPECT_GE(Colours(mobile), 3);
    EXPECT_FALSE(SamePicture(narrow, mobile));
    // A swipe to the left over the pivot's items turns to the information.
    const auto pivot = FindLayout(*app, kPage, "MobilePivot");
    ASSERT_TRUE(pivot);
    ASSERT_TRUE(Drag(pivot->X + pivot->Width - 40, pivot->CentreY(), pivot->X + 40, pivot->CentreY()));
    Settle();
    const fs::path mobileInfo = Shoot("info-mobile-info");
    EXPECT_FALSE(SamePicture(mobile, mobileInfo));

    mark = app->Lines().size();
    ASSERT_TRUE(Resize(1280, 800));
    ASSERT_TRUE(AwaitLayout(*app, kPage, "InfoPanel", mark)) << app->Output();
    EXPECT_TRUE(AwaitLayout(*app, kPage, "GeneralInfoPanel", mark)) << app->Output();
    EXPECT_TRUE(AwaitLayout(*app, kPage, "FileFigures", mark)) << app->Output();
    Settle();
    const fs::path back = Shoot("info-wide-again");
    EXPECT_GE(Colours(back), 3);
    EXPECT_FALSE(SamePicture(wide, back));  // the files, not the peers

    CloseAndExpectExit(*app);
}

// Keys in the real window. A click on a file row, then Left: the menu opens with the focus on its
// button (Space there closes it again). In the side list of two torrents a click on the row shown
// gives the list the keys: an arrow moves only its place, Space switches to the other torrent,
// the way back and Enter return.
TEST_F(InfoPageWalkTest, LeftFromTheTreeOpensTheMenuAndTheSideListsKeysSwitchTheTorrent) {
    const fs::path show = SeedShow();
    ASSERT_FALSE(show.empty());
    const fs::path extra = Seed(*swarm_, OneFileTorrent("extra", 77, 1000));
    ASSERT_FALSE(extra.empty());
    auto app = StartWalk({show.string(), extra.string()}, WalkStart("SilverTheme").SkippingAddPage().LimitingDownload(200));
    ASSERT_TRUE(app->WaitForLine("frame: state: show: Downloading", AppWait(seconds(20)))) << app->Output();
    ASSERT_TRUE(app->WaitForLine("frame: state: extra: Downloading", AppWait(seconds(20)))) << app->Output();
    Settle();
    ASSERT_TRUE(OpenDetails(*app, "show")) << app->Output();
    Settle();

    // Left from the tree.
    const auto big = AwaitLayout(*app, kPage, "row:big.bin");
    ASSERT_TRUE(big) << app->Output();
    const auto closedPane = FindLayout(*app, kPage, "RootSplitView");
    ASSERT_TRUE(closedPane);
    ASSERT_TRUE(ClickAt(big));
    Settle();
    const fs::path before = Shoot("info-left-before");
    size_t mark = app->Lines().size();
    ASSERT_TRUE(Keys("Left"));
    const auto wider = [&](const LayoutLine& line) { return line.Width > closedPane->Width; };
    ASSERT_TRUE(AwaitLayout(*app, kPage, "RootSplitView", mark, {}, wider)) << app->Output();
    Settle();
    const fs::path open = Shoot("info-left-menu-open");
    EXPECT_FALSE(SamePicture(before, open));
    mark = app->Lines().size();
    ASSERT_TRUE(Keys("space"));  // the menu button has the focus
    const auto closed = [&](const LayoutLine& line) { return line.Width == closedPane->Width; };
    ASSERT_TRUE(AwaitLayout(*app, kPage, "RootSplitView", mark, {}, closed)) << app->Output();
    Settle();

    // The side list by the keyboard.
    ASSERT_TRUE(ClickMenuEntry(*app, kPage, "TorrentsPanelHeader/Text", kPage, "Torrent_extra")) << app->Output();
    Settle();
    const auto shownRow = FindLayout(*app, kPage, "Torrent_show");
    const auto extraRow = FindLayout(*app, kPage, "Torrent_extra");
    ASSERT_TRUE(shownRow && extraRow);
    const std::string towardsExtra = extraRow->Y > shownRow->Y ? "Down" : "Up";
    const std::string towardsShow = extraRow->Y > shownRow->Y ? "Up" : "Down";
    ASSERT_TRUE(ClickAt(shownRow));
    Settle();
    const fs::path placeOnShow = Shoot("info-side-list-place-on-shown");
    mark = app->Lines().size();
    ASSERT_TRUE(Keys(towardsExtra));
    Settle(milliseconds(1200));
    const fs::path placeMoved = Shoot("info-side-list-place-moved");
    EXPECT_FALSE(SamePicture(placeOnShow, placeMoved));
    const auto lines = app->Lines();
    for (size_t i = mark; i < lines.size(); ++i) {
        const auto line = ParseLayoutLine(lines[i]);
        EXPECT_FALSE(line && line->Page == kPage && line->Name == "PageTitle" && line->Text == "extra")
            << "an arrow switched the torrent";
    }
    ASSERT_TRUE(Keys("space"));
    ASSERT_TRUE(AwaitLayout(*app, kPage, "PageTitle", mark, "extra")) << app->Output();
    Settle();
    Shoot("info-side-list-space-switched");
    mark = app->Lines().size();
    ASSERT_TRUE(Keys(towardsShow + " Return"));
    ASSERT_TRUE(AwaitLayout(*app, kPage, "PageTitle", mark, "show")) << app->Output();
    Settle();
    Shoot("info-side-list-enter-switched");

    CloseAndExpectExit(*app);
}

// A downloaded file dragged with the mouse out of the tree into a drop target window of the test's
// own arrives there as that very file.
TEST_F(InfoPageWalkTest, ADownloadedFileDraggedOutOfTheTreeArrivesAsThatFile) {
    constexpr int targetX = 1040;
    constexpr int targetY = 100;
    const fs::path show = SeedShow();
    ASSERT_FALSE(show.empty());
    ChildProcess target({RIVULO_DROP_TARGET, std::to_string(targetX), std::to_string(targetY)}, home->Environment());
    ASSERT_TRUE(target.WaitForLine("drop-target: shown", AppWait(seconds(20)))) << target.Output();
    auto app = StartWalk({show.string()}, WalkStart("SilverTheme").SkippingAddPage());
    ASSERT_TRUE(app->WaitForLine("frame: state: show: Seeding", AppWait(seconds(60)))) << app->Output();
    Settle();
    ASSERT_TRUE(OpenDetails(*app, "show")) << app->Output();
    const auto big = AwaitLayout(*app, kPage, "row:big.bin");
    ASSERT_TRUE(big) << app->Output();
    Settle();
    ShootScreen("info-drag-out-before");

    const WindowBox box = Window();
    ASSERT_TRUE(MouseDrag(box.X + big->CentreX(), box.Y + big->CentreY(), targetX + 110, targetY + 150));
    const std::string dropped = AwaitDroppedFile(target);
    ASSERT_FALSE(dropped.empty()) << target.Output() << app->Output();
    EXPECT_EQ(fs::path(dropped).filename(), "big.bin");
    EXPECT_EQ(ReadWholeFile(dropped), ReadWholeFile(dir->Path() / "seed" / "big.bin")) << dropped;
    Settle();
    const fs::path after = ShootScreen("info-drag-out-dropped");
    EXPECT_EQ(PixelColour(after, targetX + 10, targetY + 10), "#20C060");  // the target turned green

    CloseAndExpectExit(*app);
}

TEST_F(InfoPageWalkTest, DarkShotsOfTheTreeAndAFilesMenu) {
    auto app = StartOnTheInfoPage("NemoTheme");
    ASSERT_TRUE(app);
    const auto big = AwaitLayout(*app, kPage, "row:big.bin");
    ASSERT_TRUE(big) << app->Output();
    Settle();
    const fs::path tree = Shoot("info-tree-dark");
    EXPECT_GE(Colours(tree), 3);
    EXPECT_EQ(PixelColour(tree, 300, 760), "#394257") << tree;
    const size_t mark = app->Lines().size();
    ASSERT_TRUE(ClickAt(big, 3));
    ASSERT_TRUE(AwaitLayout(*app, kPage, "ShareAllAppBarButton/Label", mark)) << app->Output();
    Settle();
    const fs::path menu = Shoot("info-file-menu-dark");
    EXPECT_FALSE(SamePicture(tree, menu));
    ASSERT_TRUE(Keys("Escape"));
    Settle();
    // The side list, and at a phone's width the compact file figures.
    ASSERT_TRUE(ClickMenuEntry(*app, kPage, "TorrentsPanelHeader/Text", kPage, "Torrent_show")) << app->Output();
    Settle();
    const fs::path side = Shoot("info-side-list-dark");
    // The pane in the theme's panel colour, the information panel's.
    EXPECT_EQ(PixelColour(side, 200, 700), PixelColour(tree, 900, 740)) << side;
    EXPECT_FALSE(SamePicture(tree, side));
    ASSERT_TRUE(Keys("Escape"));
    Settle();
    size_t resized = app->Lines().size();
    ASSERT_TRUE(Resize(420, 800));
    ASSERT_TRUE(AwaitLayout(*app, kPage, "CompactFileFigures", resized)) << app->Output();
    Settle();
    const fs::path mobile = Shoot("info-mobile-files-dark");
    EXPECT_GE(Colours(mobile), 3);
    CloseAndExpectExit(*app);
}

// The save folder's button, the picker (it starts in Documents), a folder there and Open: the
// files move into it and the control shows it. Narrow, the filter button shows the filter box, which filters
// the tree. Then another theme from the menu's personalization: the rows shown repaint.
void InfoPageWalkTest::FolderFilterAndTheme(const std::string& theme, const std::string& other, const std::string& suffix) {
    const fs::path documents = fs::path(home->Environment().at("HOME")) / "Documents";
    const fs::path elsewhere = documents / "Elsewhere";
    fs::create_directories(elsewhere);
    auto app = StartOnTheInfoPage(theme);
    ASSERT_TRUE(app);
    const auto before = AwaitLayout(*app, kPage, "PathText");
    ASSERT_TRUE(before) << app->Output();
    EXPECT_EQ(before->Text.find("Documents"), std::string::npos) << before->Text;
    const auto button = AwaitLayout(*app, kPage, "PathButton");
    ASSERT_TRUE(button) << app->Output();
    Settle();
    const fs::path shown = Shoot("info-save-folder-" + suffix);
    EXPECT_GE(Colours(shown), 3);
    ASSERT_TRUE(ClickAt(button));
    Settle(milliseconds(1500));
    const fs::path picker = ShootScreen("info-folder-picker-" + suffix);
    EXPECT_FALSE(SamePicture(shown, picker));
    // Qt's own picker, in the middle of the window: its one folder's row, then Open.
    const WindowBox window = Window();
    const int middleX = window.Width / 2;
    const int middleY = window.Height / 2;
    ASSERT_TRUE(Click(middleX - 150, middleY - 104));
    Settle();
    const fs::path chosen = ShootScreen("info-folder-picker-chosen-" + suffix);
    EXPECT_FALSE(SamePicture(picker, chosen));
    size_t mark = app->Lines().size();
    ASSERT_TRUE(Click(middleX + 167, middleY + 158));
    const auto moved = AwaitLayout(*app, kPage, "PathText", mark, {}, [](const LayoutLine& line) {
        return line.Text.find("Elsewhere") != std::string::npos;
    });
    EXPECT_TRUE(moved) << app->Output();
    const auto deadline = std::chrono::steady_clock::now() + AppWait(seconds(20));
    while (!fs::exists(elsewhere / "show" / "movie" / "notes.txt") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(100));  // a file another process moves: polled
    }
    EXPECT_EQ(ReadWholeFile(elsewhere / "show" / "movie" / "notes.txt"), "Notes of the movie.\n");
    Settle();
    Shoot("info-save-folder-moved-" + suffix);

    // Narrow: the box behind its button.
    mark = app->Lines().size();
    ASSERT_TRUE(Resize(700, 800));
    const auto filter = AwaitLayout(*app, kPage, "CompactFilterButton", mark);
    ASSERT_TRUE(filter) << app->Output();
    Settle();
    EXPECT_FALSE(FindLayout(*app, kPage, "FilterBox", "PageTitle")) << "the filter box before its button";
    const fs::path narrow = Shoot("info-narrow-filter-button-" + suffix);
    mark = app->Lines().size();
    ASSERT_TRUE(ClickAt(filter));
    const auto box = AwaitLayout(*app, kPage, "FilterBox", mark);
    ASSERT_TRUE(box) << app->Output();
    EXPECT_LE(box->X + box->Width, 700);
    mark = app->Lines().size();
    ASSERT_TRUE(TypeText("big"));
    EXPECT_TRUE(AwaitLayout(*app, kPage, "FilterBox", mark, "big")) << app->Output();
    Settle();
    EXPECT_TRUE(FindLayout(*app, kPage, "row:big.bin", "PageTitle"));
    EXPECT_FALSE(FindLayout(*app, kPage, "row:movie", "PageTitle")) << "the movie's folder through the filter";
    const fs::path filtered = Shoot("info-narrow-filter-box-" + suffix);
    EXPECT_FALSE(SamePicture(narrow, filtered));
    mark = app->Lines().size();
    ASSERT_TRUE(Resize(1280, 800));
    ASSERT_TRUE(AwaitLayout(*app, kPage, "InfoPanel", mark)) << app->Output();
    EXPECT_TRUE(AwaitLayout(*app, kPage, "FilterBox", mark, "big")) << app->Output();

    // Another theme while the page shows: the rows already there take its colours.
    const auto row = AwaitLayout(*app, kPage, "row:big.bin");
    ASSERT_TRUE(row) << app->Output();
    Settle();
    const fs::path first = Shoot("info-rows-" + suffix);
    const auto entry = ClickMenuEntry(*app, kPage, "PersonalizationCharm/Title", "PersonalizationCharm", "Theme:" + other);
    ASSERT_TRUE(entry) << app->Output();
    Settle();
    ASSERT_TRUE(ClickAt(entry));
    Settle();
    ASSERT_TRUE(Keys("Escape"));
    Settle();
    const fs::path second = Shoot("info-rows-after-" + other);
    EXPECT_TRUE(FindLayout(*app, kPage, "FilterBox", "PageTitle")) << "the filter box once the focus went";
    EXPECT_NE(PixelColour(first, row->X + 60, row->CentreY()), PixelColour(second, row->X + 60, row->CentreY()));
    EXPECT_NE(PixelColour(first, 300, 760), PixelColour(second, 300, 760));
    EXPECT_GE(Colours(second), 3);

    CloseAndExpectExit(*app);
}

TEST_F(InfoPageWalkTest, TheSaveFolderMovesTheNarrowFilterButtonFiltersAndAThemeChangeRepaintsLight) {
    FolderFilterAndTheme("SilverTheme", "NemoTheme", "light");
}

TEST_F(InfoPageWalkTest, TheSaveFolderMovesTheNarrowFilterButtonFiltersAndAThemeChangeRepaintsDark) {
    FolderFilterAndTheme("NemoTheme", "SilverTheme", "dark");
}

}  // namespace
}  // namespace Rivulo::Testing
