// The list page's second half in the real rivulo window under the test's Xvfb, driven by xdotool:
// a torrent dragged with the mouse out of the list into a drop target window of the test's own
// arrives there as its .torrent file (made when the target asks), and a narrow window shows the
// mobile layout's pivot of filters, whose swipe turns to the next filter; the menu pane opened in
// the wide layout is open again after a restart. Shots stay in shots/.

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <thread>

#include "app/tests/AppBinaryFixture.h"
#include "tests/support/app/XWindows.h"

namespace Rivulo::Testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The drop target's place on the screen (beside the app's window at its first size).
constexpr int TargetX = 1040;
constexpr int TargetY = 100;
const std::string kLight = "#F2F2F2";

class AppListWalkTest : public AppBinaryTest {};

TEST_F(AppListWalkTest, ATorrentDraggedOutArrivesAsItsFileAndANarrowWindowShowsThePivot) {
    LoopbackSwarm swarm(dir->Path() / "swarm");
    std::string why;
    ASSERT_TRUE(swarm.AddSeeder(SeveralFilesTorrent("alpha", 661), &why)) << why;
    ASSERT_TRUE(swarm.AddSeeder(OneFileTorrent("beta.bin", 662, 555), &why)) << why;
    const fs::path alphaFile = swarm.WriteTorrentFile(0, dir->Path() / "alpha.torrent");
    const fs::path betaFile = swarm.WriteTorrentFile(1, dir->Path() / "beta.torrent");
    StoreRoaming("CurrentTheme", "SilverTheme");
    StoreRoaming("Background", 0);
    StoreRoaming("SortingMode", 1);  // by name: alpha first
    home->StoreLocal("IsSkipAddPageEnabled", true);
    home->StoreLocal("IsShowWhatsNewNeedV13150", false);

    // The drop target, a window of the test's own.
    ChildProcess target({RIVULO_DROP_TARGET, std::to_string(TargetX), std::to_string(TargetY)}, home->Environment());
    ASSERT_TRUE(target.WaitForLine("drop-target: shown", AppWait(seconds(20)))) << target.Output();

    auto app = StartFirst({alphaFile.string(), betaFile.string()}, "frame: engine started with 0 entries");
    ASSERT_TRUE(app->WaitForLine("frame: state: alpha: Seeding", AppWait(seconds(60)))) << app->Output();
    ASSERT_TRUE(app->WaitForLine("frame: state: beta.bin: Seeding", AppWait(seconds(60)))) << app->Output();
    std::optional<LayoutLine> row;
    // (The wait's test sees each line as it comes; the log is read whole only after it.)
    ASSERT_TRUE(app->WaitForLine([&](const std::string& line) {
        const auto parsed = ParseLayoutLine(line);
        return parsed && parsed->Page == "MainPage" && parsed->Name == "TorrentRow_alpha";
    }, AppWait(seconds(20)))) << app->Output();
    std::this_thread::sleep_for(milliseconds(500));
    row = FindLayout(*app, "MainPage", "TorrentRow_alpha");
    ShootScreen("drag-out-before");

    // The mouse drags alpha's card out into the target, which receives alpha's .torrent file.
    const WindowBox box = Window();
    ASSERT_TRUE(MouseDrag(box.X + row->CentreX(), box.Y + row->CentreY(), TargetX + 110, TargetY + 150));
    const std::string dropped = AwaitDroppedFile(target);
    ASSERT_FALSE(dropped.empty()) << target.Output() << app->Output();
    EXPECT_EQ(fs::path(dropped).extension(), ".torrent");
    EXPECT_EQ(ReadWholeFile(dropped), ReadWholeFile(alphaFile)) << dropped;
    std::this_thread::sleep_for(milliseconds(500));
    const fs::path after = ShootScreen("drag-out-dropped");
    EXPECT_EQ(PixelColour(after, TargetX + 10, TargetY + 10), "#20C060");  // the target turned green

    // A narrow window: the mobile layout's pivot of filters holds the list.
    ASSERT_TRUE(Resize(460, 760));
    ASSERT_TRUE(app->WaitForLine([&](const std::string& line) {
        const auto parsed = ParseLayoutLine(line);
        return parsed && parsed->Page == "MainPage" && parsed->Name == "MobilePivot" && parsed->Width <= 460;
    }, AppWait(seconds(20)))) << app->Output();
    std::this_thread::sleep_for(milliseconds(600));
    const fs::path pivot = Shoot("list-mobile-pivot-light");
    EXPECT_GE(Colours(pivot), 3);
    EXPECT_EQ(PixelColour(pivot, 200, 740), kLight);
    const auto mobileRow = FindLayout(*app, "MainPage", "TorrentRow_alpha");
    ASSERT_TRUE(mobileRow.has_value());
    EXPECT_LE(mobileRow->Width, 460);
    // A swipe across the pivot's header turns it to the next filter ("Downloading": no row where
    // alpha's progress bar was).
    const auto header = FindLayout(*app, "MainPage", "PivotHeaderSwipe");
    ASSERT_TRUE(header.has_value());
    const int barX = mobileRow->X + 40, barY = mobileRow->Y + 17;
    EXPECT_NE(PixelColour(pivot, barX, barY), kLight);
    ASSERT_TRUE(MouseDrag(box.X + 380, box.Y + header->CentreY(), box.X + 60, box.Y + header->CentreY()));
    std::this_thread::sleep_for(milliseconds(800));
    const fs::path next = Shoot("list-mobile-pivot-next-light");
    EXPECT_EQ(PixelColour(next, barX, barY), kLight);

    // Wide again: the desktop layout, and the app closes as usual.
    ASSERT_TRUE(Resize(1024, 768));
    std::this_thread::sleep_for(milliseconds(800));
    Shoot("list-wide-again-light");
    // The menu button opens the pane; the wide (inline) layout remembers it across a restart.
    ASSERT_TRUE(Click(24, 24));
    std::this_thread::sleep_for(milliseconds(600));
    ASSERT_TRUE(CloseAndAwaitClosing(*app));
    EXPECT_EQ(app->WaitExit(AppWait(seconds(20))), 0) << app->Output();
    target.Signal(SIGTERM);
    const auto local = nlohmann::json::parse(ReadWholeFile(home->LocalFolder() / "settings.json"), nullptr, false);
    ASSERT_TRUE(local.is_object());
    EXPECT_EQ(local["values"]["ShowSplitViewPane"]["value"], nlohmann::json(true)) << local.dump();
    auto again = StartFirst({}, "frame: engine started with 2 entries");
    ASSERT_TRUE(again->WaitForLine([&](const std::string& line) {
        const auto parsed = ParseLayoutLine(line);
        return parsed && parsed->Page == "MainPage" && parsed->Name == "RootSplitView" && parsed->Width >= 200;
    }, AppWait(seconds(20)))) << again->Output();
    std::this_thread::sleep_for(milliseconds(600));
    Shoot("list-pane-remembered-light");
    ASSERT_TRUE(CloseAndAwaitClosing(*again));
    EXPECT_EQ(again->WaitExit(AppWait(seconds(20))), 0) << again->Output();
}

}  // namespace
}  // namespace Rivulo::Testing
