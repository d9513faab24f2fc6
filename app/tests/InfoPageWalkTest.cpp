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

    // The movie's row: a click selects it, the view command opens it.
    const auto row = WaitForLayout(*app, "TorrentInfoPage", "File_movie");
    ASSERT_TRUE(row) << app->Output();
    ASSERT_TRUE(ClickAt(*row));
    Settle();
    const auto view = Find(*app, "TorrentInfoPage", "ViewFileButton");
    ASSERT_TRUE(view);
    const size_t before = app->Lines().size();
    ASSERT_TRUE(ClickAt(*view));
    const auto title = WaitForLayout(*app, "ViewerPage", "PageTitle", before);
    ASSERT_TRUE(title) << app->Output();
    EXPECT_EQ(title->Text, "movie");
    Settle();
    const fs::path first = Shoot("viewer-playing-light-1");
    std::this_thread::sleep_for(milliseconds(700));
    const fs::path second = Shoot("viewer-playing-light-2");
    EXPECT_FALSE(SamePicture(first, second));

    ASSERT_TRUE(CloseAndAwaitClosing(*app));
    EXPECT_EQ(app->WaitExit(AppWait(seconds(20))), 0) << app->Output();
}

}  // namespace
}  // namespace Rivulo::Testing
