// The frame's background work in the real main frame (MainFrame.qml and its list page) over the
// real model and a loopback seeder, offscreen: the display request that keeps the screen on while
// a torrent is active, renewed on each activation of the window, let go when nothing is active,
// and never taken with the option off. The system side is the background managers' fakes.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickWindow>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/Views/ViewRules.h"
#include "app/Views/tests/MainFrameFixture.h"
#include "app/shell/tests/BackgroundFakes.h"
#include "tests/support/app/LoopbackSwarm.h"

namespace Rivulo {
namespace {

using Strings = std::vector<std::string>;

class MainFrameSleepTest : public MainFrameTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        settings.SetIsSkipAddPageEnabled(true);  // straight into the list
        settings.SetIsBackgroundDownloadOnBatteryPowerEnabled(false);  // an extended session, no audio
        settings.SetGlobalMaxDownloadSpeed(256);  // 4 MiB: still downloading for seconds
        system.sessions.Script(std::vector<Platform::ExtendedExecutionResult>(16, Platform::ExtendedExecutionResult::Allowed));
    }

    // The frame over the fakes, started on a seeded torrent; false when it never downloads.
    bool StartDownloading() {
        std::string why;
        file = Seed(swarm, "awake.bin", {{"awake.bin", int64_t{4} << 20}}, 877, &why);
        if (file.empty()) {
            ADD_FAILURE() << why;
            return false;
        }
        FrameBackground::Needs needs;
        needs.Settings = &settings;
        needs.Facilities = system.Facilities();
        Make(std::move(needs));
        frame->Navigate(std::vector<fs::path>{file});
        return WaitForEngine() && frame->Background() != nullptr &&
               QTest::qWaitFor([&] { return frame->ViewModel().Torrents().IsDownloading(); }, 10000);
    }

    // The journal's display-request entries since the last call (the rest is noted in `others`).
    Strings Displays() {
        Strings displays;
        for (std::string& entry : system.journal.Take()) {
            (entry.rfind("display ", 0) == 0 ? displays : others).push_back(std::move(entry));
        }
        return displays;
    }
    // Waits until the display entries since the last call include `entry`; all of them.
    Strings AwaitDisplay(const std::string& entry) {
        Strings seen;
        static_cast<void>(QTest::qWaitFor([&] {
            Strings now = Displays();
            seen.insert(seen.end(), now.begin(), now.end());
            return std::find(seen.begin(), seen.end(), entry) != seen.end();
        }, 10000));
        return seen;
    }
    bool OthersHold(const std::string& prefix) {
        Displays();
        return std::any_of(others.begin(), others.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    }

    // Another window of the app takes the activation, then the frame's window has it again.
    void Deactivate() {
        if (!other) {
            other = std::make_unique<QWindow>();  // after the fixture's application
            other->resize(100, 100);
        }
        other->show();
        other->requestActivate();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Window()->isActive(); }, 5000));
        QCoreApplication::processEvents();
    }
    void Activate() {
        Window()->requestActivate();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Window()->isActive(); }, 5000));
        QCoreApplication::processEvents();
    }

    Testing::LoopbackSwarm swarm{fs::path(std::getenv("RIVULO_HOME")) / "swarm"};
    Testing::FakeBackground system;
    fs::path file;
    Strings others;
    std::unique_ptr<QWindow> other;
};

TEST_F(MainFrameSleepTest, AnActivationWhileATorrentDownloadsReleasesTheDisplayRequestAndMakesANewOne) {
    settings.SetIsPreventSleepEnabled(true);
    ASSERT_TRUE(StartDownloading());
    // The download's start took the request.
    EXPECT_EQ(AwaitDisplay("display 1 active"), Strings{"display 1 active"});

    Deactivate();
    EXPECT_EQ(Displays(), Strings{}) << "a deactivation changes nothing";
    Activate();
    EXPECT_TRUE(frame->ViewModel().Torrents().IsDownloading());
    EXPECT_EQ(Displays(), (Strings{"display 1 release", "display 1 gone", "display 2 active"}));
    EXPECT_TRUE(frame->Background()->Manager().HoldsDisplayRequest());

    // Paused, nothing is active: the request goes and an activation takes none.
    Views::ViewRules::SetModifiersForTesting(Views::Rules::Modifiers{false, false, true});
    QTest::keyClick(Window(), Qt::Key_P, Qt::ControlModifier);
    Views::ViewRules::SetModifiersForTesting(std::nullopt);
    EXPECT_EQ(AwaitDisplay("display 2 gone"), (Strings{"display 2 release", "display 2 gone"}));
    ASSERT_FALSE(frame->ViewModel().Torrents().IsActive());
    Deactivate();
    Activate();
    EXPECT_EQ(Displays(), Strings{});
    EXPECT_FALSE(frame->Background()->Manager().HoldsDisplayRequest());
}

TEST_F(MainFrameSleepTest, WithPreventSleepOffNeitherTheDownloadNorAnActivationTakesADisplayRequest) {
    settings.SetIsPreventSleepEnabled(false);
    ASSERT_TRUE(StartDownloading());
    // The download's start reached the background work: it asked for an extended session.
    ASSERT_TRUE(QTest::qWaitFor([&] { return OthersHold("session 1 request"); }, 10000));
    Deactivate();
    Activate();
    EXPECT_TRUE(frame->ViewModel().Torrents().IsDownloading());
    EXPECT_EQ(Displays(), Strings{});
    EXPECT_FALSE(frame->Background()->Manager().HoldsDisplayRequest());
}

}  // namespace
}  // namespace Rivulo
