// The torrent info page in the real rivulo under the test's Xvfb, over a loopback seeder of a real
// movie, a text and a larger file still downloading: the file tree with its folders, a file's and
// a folder's menus and the page menu (right clicks), a check mark that selects, and the view command
// that opens the movie in the viewer page, where it plays (two shots differ); back returns to the
// page. Shots light and dark stay in the shots folder.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/tests/AppBinaryFixture.h"

namespace Rivulo::Testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

void Settle() { std::this_thread::sleep_for(milliseconds(600)); }

// The last layout line of that page and name (after the line named `after`, when given).
std::optional<LayoutLine> Find(const ChildProcess& app, const std::string& page, const std::string& name,
                               const std::string& after = {}) {
    std::optional<LayoutLine> found;
    bool seenAfter = after.empty();
    for (const std::string& line : app.Lines()) {
        const auto parsed = ParseLayoutLine(line);
        if (!parsed || parsed->Page != page) {
            continue;
        }
        if (!after.empty() && parsed->Name == after) {
            seenAfter = true;
            found.reset();
            continue;
        }
        if (seenAfter && parsed->Name == name && (after.empty() || !found)) {
            found = parsed;
        }
    }
    return found;
}

// Waits for a layout line of that page and name (and text, when given) written after `since`
// lines of output.
std::optional<LayoutLine> WaitForLayout(const ChildProcess& app, const std::string& page, const std::string& name,
                                        size_t since = 0, const std::string& text = {}) {
    const auto deadline = std::chrono::steady_clock::now() + AppWait(seconds(20));
    do {
        const auto lines = app.Lines();
        for (size_t i = since; i < lines.size(); ++i) {
            const auto parsed = ParseLayoutLine(lines[i]);
            if (parsed && parsed->Page == page && parsed->Name == name && (text.empty() || parsed->Text == text)) {
                return parsed;
            }
        }
        std::this_thread::sleep_for(milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// A left-button drag in steps, as a hand moves the mouse.
bool Drag(int fromX, int fromY, int toX, int toY) {
    std::string command = "xdotool mousemove " + std::to_string(fromX) + " " + std::to_string(fromY) + " mousedown 1";
    for (int step = 1; step <= 8; ++step) {
        command += " sleep 0.03 mousemove " + std::to_string(fromX + (toX - fromX) * step / 8) + " " +
                   std::to_string(fromY + (toY - fromY) * step / 8);
    }
    return std::system((command + " mouseup 1").c_str()) == 0;
}

bool ClickAt(const LayoutLine& line, int button = 1) { return AppBinaryTest::Click(line.CentreX(), line.CentreY(), button); }

// A 4 s movie (picture, sound) as the viewer tests make theirs.
bool MakeMovie(const fs::path& file) {
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=320x240:r=25 -f lavfi -i sine=f=440 -t 4 "
                                "-map 0:v -map 1:a -c:v libx264 -preset ultrafast -g 25 -c:a aac '" +
                                file.string() + "'";
    return std::system(command.c_str()) == 0 && fs::exists(file);
}

class InfoPageWalkTest : public AppBinaryTest {
protected:
    // "show": movie/movie.mkv, movie/notes.txt, big.bin (slow, so still downloading).
    fs::path SeedShow(LoopbackSwarm& swarm) {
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
        std::string why;
        EXPECT_TRUE(swarm.AddSeederOf(show, seed, &why)) << why;
        return swarm.WriteTorrentFile(0, dir->Path() / "show.torrent");
    }
    std::unique_ptr<ChildProcess> StartOnTheInfoPage(const fs::path& torrent, const std::string& theme) {
        StoreRoaming("CurrentTheme", theme);
        StoreRoaming("Background", 0);
        home->StoreLocal("IsShowWhatsNewNeedV13150", false);
        home->StoreLocal("IsSkipAddPageEnabled", true);
        home->StoreLocal("GlobalMaxDownloadSpeed", 200);  // big.bin takes a while
        auto app = StartFirst({torrent.string()}, "frame: engine started with 0 entries");
        EXPECT_TRUE(app->WaitForLine("frame: state: show: Downloading", AppWait(seconds(20)))) << app->Output();
        Settle();
        // The list's first card opens the details.
        EXPECT_TRUE(Click(300, 110));
        EXPECT_TRUE(WaitForLayout(*app, "TorrentInfoPage", "PageTitle", 0, "show")) << app->Output();
        Settle();
        return app;
    }
};

TEST_F(InfoPageWalkTest, TheTreeItsMenusAndTheViewCommandOpeningTheMovieInTheViewer) {
    LoopbackSwarm swarm(dir->Path() / "swarm");
    const fs::path torrent = SeedShow(swarm);
    ASSERT_FALSE(torrent.empty());
    auto app = StartOnTheInfoPage(torrent, "SilverTheme");
    ASSERT_TRUE(app);

    // The tree: the folder and the top file, then the folder opened.
    const auto folder = WaitForLayout(*app, "TorrentInfoPage", "row:movie");
    ASSERT_TRUE(folder) << app->Output();
    ASSERT_TRUE(WaitForLayout(*app, "TorrentInfoPage", "row:big.bin"));
    const fs::path tree = Shoot("info-tree-light");
    EXPECT_GE(Colours(tree), 3);
    EXPECT_EQ(PixelColour(tree, 300, 760), "#F2F2F2") << tree;
    const auto expander = Find(*app, "TorrentInfoPage", "ExpanderButton", "row:movie");
    ASSERT_TRUE(expander);
    size_t mark = app->Lines().size();
    ASSERT_TRUE(ClickAt(*expander));
    const auto movie = WaitForLayout(*app, "TorrentInfoPage", "row:movie.mkv", mark);
    ASSERT_TRUE(movie) << app->Output();
    ASSERT_TRUE(WaitForLayout(*app, "TorrentInfoPage", "row:notes.txt", mark));
    Settle();
    Shoot("info-tree-open-light");

    // The folder's menu (a right click on its row), then Escape.
    mark = app->Lines().size();
    ASSERT_TRUE(ClickAt(*folder, 3));
    ASSERT_TRUE(WaitForLayout(*app, "TorrentInfoPage", "ViewMenuItem/Text", mark)) << app->Output();
    EXPECT_TRUE(Find(*app, "TorrentInfoPage", "OpenWithMenuItem/Text", "ViewMenuItem/Text"));
    Settle();
    Shoot("info-folder-menu-light");
    ASSERT_TRUE(Keys("Escape"));
    Settle();
    // big.bin is still downloading: its menu has the priority sub-menu.
    const auto big = Find(*app, "TorrentInfoPage", "row:big.bin");
    ASSERT_TRUE(big);
    mark = app->Lines().size();
    ASSERT_TRUE(ClickAt(*big, 3));
    ASSERT_TRUE(WaitForLayout(*app, "TorrentInfoPage", "ShareAllAppBarButton/Label", mark)) << app->Output();
    Settle();
    Shoot("info-file-menu-light");
    ASSERT_TRUE(Keys("Escape"));
    Settle();
    // The page menu: a right click below the rows.
    mark = app->Lines().size();
    ASSERT_TRUE(Click(movie->CentreX(), movie->CentreY() + 200, 3));
    ASSERT_TRUE(WaitForLayout(*app, "TorrentInfoPage", "SelectAllAppBarButton/Label", mark)) << app->Output();
    Settle();
    Shoot("info-page-menu-light");
    // Its share entry, with nothing selected, shares the torrent: the share sheet offers its link.
    const auto shareEntry = Find(*app, "TorrentInfoPage", "ShareAllAppBarButton/Label", "SelectAllAppBarButton/Label");
    ASSERT_TRUE(shareEntry);
    mark = app->Lines().size();
    ASSERT_TRUE(ClickAt(*shareEntry));
    ASSERT_TRUE(WaitForLayout(*app, "TorrentInfoPage", "ShareTarget:CopyMagnetLink", mark)) << app->Output();
    Settle();
    Shoot("info-share-sheet-light");
    ASSERT_TRUE(Keys("Escape"));
    Settle();

    // The side list: the page's own entry of the navigation menu opens it, listing the torrent.
    const auto torrents = Find(*app, "TorrentInfoPage", "TorrentsPanelHeader/Text");
    ASSERT_TRUE(torrents) << app->Output();
    // (The compact pane shows the entry's symbol alone, at its start.)
    mark = app->Lines().size();
    ASSERT_TRUE(Click(24, torrents->CentreY()));
    ASSERT_TRUE(WaitForLayout(*app, "TorrentInfoPage", "Torrent_show", mark)) << app->Output();
    Settle();
    Shoot("info-side-list-light");
    ASSERT_TRUE(Click(24, torrents->CentreY()));
    Settle();

    // The selection: the select button turns the check boxes on, a tap on the movie checks it.
    const auto select = Find(*app, "TorrentInfoPage", "SelectAppBarButton");
    ASSERT_TRUE(select);
    ASSERT_TRUE(ClickAt(*select));
    Settle();
    mark = app->Lines().size();
    ASSERT_TRUE(ClickAt(*movie));
    ASSERT_TRUE(WaitForLayout(*app, "TorrentInfoPage", "ClearSelectionButton", mark)) << app->Output();
    Settle();
    Shoot("info-tree-selected-light");
    // The view command opens the movie in the viewer page, where it plays.
    const auto view = Find(*app, "TorrentInfoPage", "ViewFileButton");
    ASSERT_TRUE(view);
    mark = app->Lines().size();
    ASSERT_TRUE(ClickAt(*view));
    const auto title = WaitForLayout(*app, "ViewerPage", "PageTitle", mark);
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
    ASSERT_TRUE(WaitForLayout(*app, "TorrentInfoPage", "PageTitle", mark)) << app->Output();
    Settle();
    Shoot("info-back-from-viewer-light");

    ASSERT_TRUE(CloseAndAwaitClosing(*app));
    EXPECT_EQ(app->WaitExit(AppWait(seconds(20))), 0) << app->Output();
}

// The peers shown, the window narrowed: the files come back and the information goes; at a
// phone's width the pivot holds the files, then (its second header) the information; wide again,
// both sit side by side.
TEST_F(InfoPageWalkTest, NarrowAndMobileArrangements) {
    LoopbackSwarm swarm(dir->Path() / "swarm");
    const fs::path torrent = SeedShow(swarm);
    ASSERT_FALSE(torrent.empty());
    auto app = StartOnTheInfoPage(torrent, "SilverTheme");
    ASSERT_TRUE(app);
    const auto peers = WaitForLayout(*app, "TorrentInfoPage", "PeersButton");
    ASSERT_TRUE(peers) << app->Output();
    ASSERT_TRUE(ClickAt(*peers));
    ASSERT_TRUE(WaitForLayout(*app, "TorrentInfoPage", "PeersGridView")) << app->Output();
    Settle();
    const fs::path wide = Shoot("info-peers-wide");
    size_t mark = app->Lines().size();
    ASSERT_TRUE(Resize(700, 800));
    ASSERT_TRUE(WaitForLayout(*app, "TorrentInfoPage", "row:big.bin", mark)) << app->Output();
    Settle();
    const fs::path narrow = Shoot("info-narrow-files");
    EXPECT_GE(Colours(narrow), 3);
    EXPECT_FALSE(Find(*app, "TorrentInfoPage", "InfoPanel", "PageTitle")) << "the information panel in the narrow layout";

    mark = app->Lines().size();
    ASSERT_TRUE(Resize(420, 800));
    ASSERT_TRUE(WaitForLayout(*app, "TorrentInfoPage", "MobilePivot", mark)) << app->Output();
    Settle();
    const fs::path mobile = Shoot("info-mobile-files");
    EXPECT_GE(Colours(mobile), 3);
    EXPECT_FALSE(SamePicture(narrow, mobile));
    // A swipe to the left over the pivot's items turns to the information.
    const auto pivot = Find(*app, "TorrentInfoPage", "MobilePivot");
    ASSERT_TRUE(pivot);
    ASSERT_TRUE(Drag(pivot->X + pivot->Width - 40, pivot->CentreY(), pivot->X + 40, pivot->CentreY()));
    Settle();
    const fs::path mobileInfo = Shoot("info-mobile-info");
    EXPECT_FALSE(SamePicture(mobile, mobileInfo));

    mark = app->Lines().size();
    ASSERT_TRUE(Resize(1280, 800));
    ASSERT_TRUE(WaitForLayout(*app, "TorrentInfoPage", "InfoPanel", mark)) << app->Output();
    Settle();
    const fs::path back = Shoot("info-wide-again");
    EXPECT_GE(Colours(back), 3);
    EXPECT_FALSE(SamePicture(wide, back));  // the files, not the peers

    ASSERT_TRUE(CloseAndAwaitClosing(*app));
    EXPECT_EQ(app->WaitExit(AppWait(seconds(20))), 0) << app->Output();
}

TEST_F(InfoPageWalkTest, DarkShotsOfTheTreeAndAFilesMenu) {
    LoopbackSwarm swarm(dir->Path() / "swarm");
    const fs::path torrent = SeedShow(swarm);
    ASSERT_FALSE(torrent.empty());
    auto app = StartOnTheInfoPage(torrent, "NemoTheme");
    ASSERT_TRUE(app);
    const auto big = WaitForLayout(*app, "TorrentInfoPage", "row:big.bin");
    ASSERT_TRUE(big) << app->Output();
    Settle();
    const fs::path tree = Shoot("info-tree-dark");
    EXPECT_GE(Colours(tree), 3);
    EXPECT_EQ(PixelColour(tree, 300, 760), "#394257") << tree;
    const size_t mark = app->Lines().size();
    ASSERT_TRUE(ClickAt(*big, 3));
    ASSERT_TRUE(WaitForLayout(*app, "TorrentInfoPage", "ShareAllAppBarButton/Label", mark)) << app->Output();
    Settle();
    const fs::path menu = Shoot("info-file-menu-dark");
    EXPECT_FALSE(SamePicture(tree, menu));
    ASSERT_TRUE(Keys("Escape"));
    ASSERT_TRUE(CloseAndAwaitClosing(*app));
    EXPECT_EQ(app->WaitExit(AppWait(seconds(20))), 0) << app->Output();
}

}  // namespace
}  // namespace Rivulo::Testing
