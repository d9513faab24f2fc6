// The screen kept on by the real rivulo under the test's Xvfb: the program's session bus is a
// private one with a screen saver of the test's (python-dbusmock), whose calls show the display
// request. While a torrent downloads from a loopback seeder the screen saver is inhibited; an
// activation of the window (the keyboard focus taken away and given back, as a window manager
// does) renews the request; Control+P pauses the torrent and lets it go; an activation then takes
// none; a resumed torrent takes it again and holds it while it seeds. Shots in shots/.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/AppBinaryFixture.h"
#include "tests/support/app/XWindows.h"
#include "tests/support/dbus/PrivateBus.h"

namespace Rivulo::Testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using Strings = std::vector<std::string>;

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const std::string kInhibit = "Inhibit Rivulo Torrents are active";

size_t Count(const ChildProcess& app, const std::string& line) {
    const Strings lines = app.Lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

bool AwaitCount(ChildProcess& app, const std::string& line, size_t count) {
    size_t seen = 0;
    return app
        .WaitForLine([&](const std::string& each) { return each == line && ++seen >= count; }, AppWait(seconds(10)))
        .has_value();
}

class SleepWalkTest : public AppBinaryTest {
protected:
    void SetUp() override {
        AppBinaryTest::SetUp();
        PrivateBus::EnsureApplication();
        bus = std::make_unique<PrivateBus>();
        ASSERT_TRUE(bus->IsUp());
        ASSERT_TRUE(bus->StartScreenSaver());
        extraEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus->Address();
    }

    Strings Calls() { return bus->CallTexts(kService, kPath); }
    // Waits (10 s, scaled) until the screen saver has had exactly these calls.
    bool AwaitCalls(const Strings& expected) {
        const auto end = std::chrono::steady_clock::now() + AppWait(seconds(10));
        while (Calls() != expected) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            Settle(std::chrono::milliseconds(100));
        }
        return true;
    }
    // The window loses the keyboard focus and gets it back: one deactivation, one activation.
    void Reactivate(ChildProcess& app) {
        const size_t deactivated = Count(app, "frame: deactivated");
        const size_t activated = Count(app, "frame: activated");
        ASSERT_TRUE(FocusWindowNamed(""));
        ASSERT_TRUE(AwaitCount(app, "frame: deactivated", deactivated + 1)) << app.Output();
        ASSERT_TRUE(FocusWindowNamed(RIVULO_WINDOW_NAME, app.Pid()));
        ASSERT_TRUE(AwaitCount(app, "frame: activated", activated + 1)) << app.Output();
    }

    std::unique_ptr<PrivateBus> bus;
};

TEST_F(SleepWalkTest, TheScreenSaverIsHeldOffWhileATorrentIsActiveRenewedOnActivationAndLetGoWhenPaused) {
    LoopbackSwarm swarm(dir->Path() / "swarm");
    const fs::path file = Seed(swarm, TorrentOf("awake", {{"awake.bin", int64_t{3} << 20}}, 887));
    ASSERT_FALSE(file.empty());
    home->StoreLocal("IsPreventSleepEnabled", true);
    // 3 MiB at 256 KiB/s: downloading for about 12 s.
    auto app = StartWalk({file.string()}, WalkStart("SilverTheme").SkippingAddPage().LimitingDownload(256));
    ASSERT_TRUE(app->WaitForLine("frame: state: awake: Downloading", AppWait(seconds(20)))) << app->Output();

    // The download took the display request.
    ASSERT_TRUE(AwaitCalls({kInhibit})) << testing::PrintToString(Calls());
    ASSERT_TRUE(AwaitLayout(*app, "MainPage", "TorrentRow_awake")) << app->Output();
    Settle();
    const fs::path downloading = Shoot("sleep-downloading-light");
    EXPECT_GE(Colours(downloading), 3) << downloading;

    // An activation while it downloads: released and taken again.
    Reactivate(*app);
    ASSERT_TRUE(AwaitCalls({kInhibit, "UnInhibit 1", kInhibit})) << testing::PrintToString(Calls());
    EXPECT_EQ(Count(*app, "frame: state: awake: Seeding"), 0u) << "it was still downloading";

    // Paused: nothing is active, the screen saver may run again; an activation takes nothing.
    ASSERT_TRUE(Keys("ctrl+p"));
    ASSERT_TRUE(app->WaitForLine("frame: state: awake: Paused", AppWait(seconds(10)))) << app->Output();
    ASSERT_TRUE(AwaitCalls({kInhibit, "UnInhibit 1", kInhibit, "UnInhibit 2"})) << testing::PrintToString(Calls());
    Reactivate(*app);
    Settle();
    EXPECT_EQ(Calls().size(), 4u) << testing::PrintToString(Calls());
    const fs::path paused = Shoot("sleep-paused-light");
    EXPECT_GE(Colours(paused), 3) << paused;

    // Started again it takes a new request, and seeding is still activity: it keeps it.
    ASSERT_TRUE(Keys("ctrl+s"));
    ASSERT_TRUE(AwaitCalls({kInhibit, "UnInhibit 1", kInhibit, "UnInhibit 2", kInhibit})) << testing::PrintToString(Calls());
    ASSERT_TRUE(app->WaitForLine("frame: state: awake: Seeding", AppWait(seconds(60)))) << app->Output();
    Settle();
    EXPECT_EQ(Calls().size(), 5u) << testing::PrintToString(Calls());
    const fs::path seeding = Shoot("sleep-seeding-light");
    EXPECT_GE(Colours(seeding), 3) << seeding;
    CloseAndExpectExit(*app);
}

}  // namespace
}  // namespace Rivulo::Testing
