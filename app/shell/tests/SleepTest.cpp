/*
 * Checks how the app behaves around system sleep, using a mock logind on a private D-Bus.
 * Constructing an App hooks the sleep monitor, which takes a delay lock; the tests wait for that
 * lock, emit PrepareForSleep and watch the lock go once the torrent list has been suspended.
 * Analytics calls and toasts are recorded so that a failed suspension or an unwanted notice
 * becomes visible. The waits run the Qt loop because the app's work resumes on this thread.
 */
#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Model/TorrentsManager.h"
#include "app/shell/App.h"
#include "app/shell/QtAppHost.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "lib/utils/bindable/QtDispatcher.h"
#include "platform/power/SleepMonitor.h"
#include "platform/storage/AppFolders.h"
#include "tests/support/dbus/PrivateBus.h"

namespace Rivulo {
namespace {

using Strings = std::vector<std::string>;

// A frame without content, enough for an App whose window plays no part in these tests.
class NoFrame final : public IMainFrame {
public:
    void Navigate(const NavigationParameter&) override {}
    bool HasContent() const override { return false; }
    void Activate() override {}
};

// The app's sleep as the Qt host follows it, on a logind of a private bus.
class LogindHost final : public AppHost {
public:
    explicit LogindHost(Testing::PrivateBus& bus) : monitor(bus.Connection()) {}
    bool IsFullTrustContractPresent() override { return false; }
    void HookSuspending(SuspendingHandler handler) override {
        // The handler is connected before the monitor starts, so a sleep signal cannot arrive with
        // nobody listening.
        QtAppHost::FollowSleep(monitor, handler);
        monitor.Start();
    }
    void HookResuming(std::function<void()> handler) override {
        QObject::connect(&monitor, &Platform::SleepMonitor::resumed, [handler] { handler(); });
    }
    std::unique_ptr<IMainFrame> CreateMainFrame() override { return std::make_unique<NoFrame>(); }

    Platform::SleepMonitor monitor;
};

class SleepTest : public ::testing::Test {
protected:
    // The mock has to own the logind name before a test constructs its App, because that is when
    // the monitor starts. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(bus.IsUp());
        ASSERT_TRUE(bus.StartMock({"--system", "--template", "logind"}, Platform::SleepMonitor::Service));
        analytics = std::make_shared<Testing::RecordingAnalytics>();
        Orvel::Analytics::AppAnalytics::SetCurrent(analytics);
        App::SetToastSink([this](const std::string& xml, std::function<void()>) { toasts.push_back(xml); });
    }
    // The sink captures this fixture, so it has to go before the fixture does.
    void TearDown() override { App::SetToastSink(nullptr); }

    // Logind sends true just before the system sleeps and false after it has woken.
    void PrepareForSleep(bool start) {
        ASSERT_TRUE(bus.EmitSignal(Platform::SleepMonitor::Service, Platform::SleepMonitor::Path,
                                   Platform::SleepMonitor::ManagerInterface, QStringLiteral("PrepareForSleep"),
                                   QStringLiteral("b"), {start}));
    }
    // Counts the inhibitors that the mock holds now: 1 while the app delays sleep, 0 once it has
    // let go.
    size_t Locks() { return bus.LogindInhibitors().size(); }
    // A list over the app's options; its engine started (on a thread of its own: this one is the UI's).
    std::unique_ptr<Model::TorrentsManager> StartedList(App& app, bool failing = false) {
        Model::TorrentsManager::Options options;
        options.ListenHost = "127.0.0.1";
        if (failing) {
            // The factory throws, so the engine's start fails with "no DHT". The failing test
            // relies on the factory being called although the DHT option is switched off below.
            options.Dht.MakeEngine = [](std::shared_ptr<Zelvano::Client::Listener>) -> std::shared_ptr<Zelvano::IDhtEngine> {
                throw std::runtime_error("no DHT");
            };
        }
        options.Engine.LocalPeerDiscovery = false;
        app.SettingsManager().SetIsDhtEnabled(false);
        auto torrents = std::make_unique<Model::TorrentsManager>(app.SettingsManager(), options);
        std::thread([&] {
            try {
                // A failed start is swallowed here on purpose: the list keeps it, and it comes out
                // again when suspension awaits the start. The join means the start has ended, well
                // or badly, before the list is returned.
                torrents->EnsureEngineStartedAsync().Wait();
            } catch (...) {
            }
        }).join();
        return torrents;
    }

    // Comes first because the bus, dispatcher and monitor below are Qt objects that need the
    // application. The host follows the bus whose connection it uses.
    bool application = (Testing::EnsureApplication(), true);
    Testing::ShellEnvironment environment;
    Testing::PrivateBus bus;
    std::shared_ptr<Orvel::UI::QtDispatcher> ui = std::make_shared<Orvel::UI::QtDispatcher>();
    Platform::ExecutorScope scope{*ui};
    LogindHost host{bus};
    std::shared_ptr<Testing::RecordingAnalytics> analytics;
    Strings toasts;
};

TEST_F(SleepTest, TheListRestsBeforeTheDelayLockGoesAndWakingTakesANewOneAndResumes) {
    App app(host);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Locks() == 1; }, 5000));
    auto torrents = StartedList(app);
    app.SetTorrentsManager(torrents.get());
    const auto list = Platform::LocalFolder() / "torrents.data";
    // With the old file gone, finding one after the lock is released proves that the suspension
    // wrote it.
    std::filesystem::remove(list);
    int resumed = 0;
    app.Lifecycle().Resuming.Add([&](Model::AppLifecycle&, const Model::ResumingEventArgs&) { ++resumed; });

    PrepareForSleep(true);
    // The lock goes only once the list has come to rest: its last save is on disk by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Locks() == 0; }, 10000));
    EXPECT_TRUE(std::filesystem::exists(list));
    EXPECT_EQ(analytics->Calls(), Strings{}) << "nothing downloading: no toast, in time";
    EXPECT_TRUE(toasts.empty());

    PrepareForSleep(false);
    // Waits for both effects together, as their order is not fixed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Locks() == 1 && resumed == 1; }, 5000));
    // The list is declared after the app and so is destroyed first; the app must let go of its
    // pointer before that. The list was resumed by the waking, so it is suspended once more, on
    // another thread because Wait would block this one.
    app.SetTorrentsManager(nullptr);
    std::thread([&] { torrents->SuspendAsync().Wait(); }).join();
}

TEST_F(SleepTest, AFailedLastSaveIsReportedAndTheLockStillGoes) {
    App app(host);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Locks() == 1; }, 5000));
    // A start that failed: the suspension's save awaits it and fails with it.
    auto torrents = StartedList(app, true);
    app.SetTorrentsManager(torrents.get());
    PrepareForSleep(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Locks() == 0; }, 10000));
    const Strings calls = analytics->Calls();
    ASSERT_EQ(calls.size(), 1u);
    // The recorder joins the function name and the exception's message, so the text thrown by the
    // factory arrives here unchanged.
    EXPECT_EQ(calls[0], "TrackException OnSuspending: no DHT");
    app.SetTorrentsManager(nullptr);
}

TEST_F(SleepTest, BeforeTheListExistsTheLockStillGoes) {
    App app(host);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Locks() == 1; }, 5000));
    // No list was handed to the app, so there is nothing to suspend, yet the lock must still be
    // released or the system's sleep would be held up.
    PrepareForSleep(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Locks() == 0; }, 10000));
}

}  // namespace
}  // namespace Rivulo
