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

void Settle() { std::this_thread::sleep_for(milliseconds(700)); }

// The last layout line of that name (and, when given, the first one after the line named `after`).
std::optional<LayoutLine> Find(const ChildProcess& app, const std::string& name, const std::string& after = {}) {
    std::optional<LayoutLine> found;
    bool seenAfter = after.empty();
    for (const std::string& line : app.Lines()) {
        const auto parsed = ParseLayoutLine(line);
        if (!parsed || parsed->Page != "AddTorrentPage") {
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

bool WaitForLayout(ChildProcess& app, const std::string& name, const std::string& text = {}) {
    return app
        .WaitForLine(
            [&](const std::string& line) {
                const auto parsed = ParseLayoutLine(line);
                return parsed && parsed->Page == "AddTorrentPage" && parsed->Name == name && (text.empty() || parsed->Text == text);
            },
            AppWait(seconds(20)))
        .has_value();
}

class AddPageWalkTest : public AppBinaryTest {};

TEST_F(AddPageWalkTest, UncheckedFolderStaysAbsentRenamedTorrentArrives) {
    LoopbackSwarm swarm(dir->Path() / "swarm");
    std::string why;
    Swarm::TorrentSpec alpha;
    alpha.name = "alpha";
    // Whole pieces per file, so that no piece of the unchecked folder is shared with a wanted file.
    const int64_t piece = 32 * 1024;
    alpha.files = {{"docs/guide.bin", 9 * piece}, {"docs/notes/today.bin", 3 * piece}, {"media/clip.bin", 20 * piece},
                   {"top.bin", 7 * piece}};
    alpha.pieceLength = static_cast<int32_t>(piece);
    alpha.seed = 641;
    ASSERT_TRUE(swarm.AddSeeder(alpha, &why)) << why;
    const fs::path file = swarm.WriteTorrentFile(0, dir->Path() / "alpha.torrent");
    StoreRoaming("CurrentTheme", "SilverTheme");
    StoreRoaming("Background", 0);
    home->StoreLocal("IsShowWhatsNewNeedV13150", false);  // no what's-new dialog over the page
    const std::string light = "#F2F2F2";

    auto app = StartFirst({file.string()}, "frame: engine started with 0 entries");
    ASSERT_TRUE(WaitForLayout(*app, "TorrentNameTextBlock", "alpha")) << app->Output();
    ASSERT_TRUE(WaitForLayout(*app, "row:docs")) << app->Output();
    ASSERT_TRUE(WaitForLayout(*app, "SelectedItemsText", "4 of 4 selected")) << app->Output();
    Settle();
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1280, 800}, {800, 700}, {400, 700}}) {
        ASSERT_TRUE(Resize(width, height));
        Settle();
        const fs::path shot = Shoot("add-page-light-" + std::to_string(width));
        ASSERT_FALSE(shot.empty());
        EXPECT_GE(Colours(shot), 3) << shot;
    }
    ASSERT_TRUE(Resize(1280, 800));
    Settle();
    Settle();

    // Untick the folder: a click on its row flips it (the check box itself cycles through three).
    const auto box = Find(*app, "Header", "row:docs");
    ASSERT_TRUE(box) << app->Output();
    ASSERT_TRUE(Click(box->CentreX(), box->CentreY()));
    ASSERT_TRUE(WaitForLayout(*app, "SelectedItemsText", "2 of 4 selected")) << app->Output();

    // Rename: a click on the name, the new one typed, Enter.
    const auto name = Find(*app, "TorrentNameTextBlock");
    ASSERT_TRUE(name);
    ASSERT_TRUE(Click(name->CentreX(), name->CentreY()));
    ASSERT_TRUE(WaitForLayout(*app, "TorrentNameEditor")) << app->Output();
    Settle();
    // Into the editor's field (it has the focus already; a click makes sure), all of it replaced.
    const auto field = Find(*app, "EditText", "TorrentNameEditor");
    ASSERT_TRUE(field) << app->Output();
    ASSERT_TRUE(Click(field->CentreX(), field->CentreY()));
    ASSERT_TRUE(Keys("ctrl+a"));
    ASSERT_TRUE(TypeText("renamed alpha"));
    ASSERT_TRUE(Keys("Return"));
    ASSERT_TRUE(WaitForLayout(*app, "TorrentNameTextBlock", "renamed alpha")) << app->Output();
    const fs::path page = Shoot("add-page-light-unticked-renamed");
    EXPECT_EQ(PixelColour(page, 1275, 400), light) << page;

    const auto add = Find(*app, "AddButton");
    ASSERT_TRUE(add);
    ASSERT_TRUE(Click(add->CentreX(), add->CentreY()));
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

    ASSERT_TRUE(CloseAndAwaitClosing(*app));
    EXPECT_TRUE(app->WaitForLine("frame: closed: the list is saved", AppWait(seconds(20)))) << app->Output();
    EXPECT_EQ(app->WaitExit(AppWait(seconds(20))), 0) << app->Output();
    const std::string list = ReadWholeFile(home->LocalFolder() / "torrents.data");
    EXPECT_NE(list.find("renamed alpha"), std::string::npos) << list;
}

TEST_F(AddPageWalkTest, DarkShots) {
    LoopbackSwarm swarm(dir->Path() / "swarm");
    std::string why;
    Swarm::TorrentSpec beta;
    beta.name = "beta";
    beta.files = {{"a/one.bin", 64 * 1024}, {"b/two.bin", 64 * 1024}};
    beta.pieceLength = 32 * 1024;
    beta.seed = 642;
    ASSERT_TRUE(swarm.AddSeeder(beta, &why)) << why;
    const fs::path file = swarm.WriteTorrentFile(0, dir->Path() / "beta.torrent");
    StoreRoaming("CurrentTheme", "NemoTheme");
    StoreRoaming("Background", 0);
    home->StoreLocal("IsShowWhatsNewNeedV13150", false);
    auto app = StartFirst({file.string()}, "frame: engine started with 0 entries");
    ASSERT_TRUE(WaitForLayout(*app, "TorrentNameTextBlock", "beta")) << app->Output();
    ASSERT_TRUE(WaitForLayout(*app, "row:a")) << app->Output();
    Settle();
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1280, 800}, {800, 700}, {400, 700}}) {
        ASSERT_TRUE(Resize(width, height));
        Settle();
        const fs::path shot = Shoot("add-page-dark-" + std::to_string(width));
        ASSERT_FALSE(shot.empty());
        EXPECT_GE(Colours(shot), 3) << shot;
    }
    ASSERT_TRUE(Resize(1280, 800));
    Settle();
    const fs::path shot = Shoot("add-page-dark-final");
    EXPECT_EQ(PixelColour(shot, 1275, 400), "#394257") << shot;
    ASSERT_TRUE(CloseAndAwaitClosing(*app));
    EXPECT_EQ(app->WaitExit(AppWait(seconds(20))), 0) << app->Output();
}

}  // namespace
}  // namespace Rivulo::Testing
