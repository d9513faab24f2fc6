/*
 * Runs BackgroundExecutionManager with the D-Bus clients for the screen saver and the sleep lock,
 * against mock services that record the calls they get. Replies arrive through the Qt event loop,
 * so the tests poll with QTest::qWaitFor for up to 5000 ms instead of draining a dispatcher. The
 * commands and activity flags stay fakes. Each test switches off the option it does not look at,
 * so that only one kind of request goes out.
 */
#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/Model/SettingsManager.h"
#include "app/shell/BackgroundExecutionManager.h"
#include "app/shell/tests/BackgroundFakes.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "lib/utils/bindable/QtDispatcher.h"
#include "platform/power/ExtendedExecution.h"
#include "platform/power/ScreenSaver.h"
#include "tests/support/dbus/PrivateBus.h"

namespace Rivulo {
namespace {

using Strings = std::vector<std::string>;

// Gives the manager a list's identity only; nothing lives at this address, so it may be compared
// but never read through.
const Model::TorrentsManager* const kList = reinterpret_cast<const Model::TorrentsManager*>(0x1);

// The background manager over the real screen saver and logind calls, on a private bus that
// stands for both the session's and the system's.
class BackgroundOnTheBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.IsUp());
        settings.SetIsBackgroundDownloadOnBatteryPowerEnabled(false);
    }
    std::unique_ptr<BackgroundExecutionManager> Make() {
        BackgroundExecutionManager::Facilities facilities = fakes.Facilities();
        facilities.CreateDisplayRequest = [this] { return screenSaver->CreateDisplayRequest(QStringLiteral("Torrents are active")); };
        facilities.CreateSession = [this] { return execution->CreateSession(); };
        return std::make_unique<BackgroundExecutionManager>(ui, nullptr, false, settings, std::move(facilities));
    }
    void StateChanged(BackgroundExecutionManager& manager, bool active) {
        // Set before the call, so that a manager that reads the flags while handling it sees the
        // new activity.
        fakes.active = active;
        fakes.downloading = active;
        manager.OnTorrentsStateChanged(kList, active);
    }
    Strings ScreenSaverCalls() { return bus.CallTexts(Platform::ScreenSaver::Service, Platform::ScreenSaver::Path); }
    size_t Locks() { return bus.LogindInhibitors().size(); }

    // Before the bus fixture, which would make a plain application.
    bool application = (Testing::EnsureApplication(), true);
    Testing::ShellEnvironment environment;
    Testing::PrivateBus bus;
    std::shared_ptr<Orvel::UI::QtDispatcher> ui = std::make_shared<Orvel::UI::QtDispatcher>();
    Platform::ExecutorScope scope{*ui};
    Model::SettingsManager settings;
    Testing::FakeBackground fakes;
    // Declared after bus, whose connection it uses, so it is destroyed before it.
    std::unique_ptr<Platform::ScreenSaver> screenSaver = std::make_unique<Platform::ScreenSaver>(bus.Connection());
    std::unique_ptr<Platform::ExtendedExecution> execution = std::make_unique<Platform::ExtendedExecution>(bus.Connection());
};

const std::string kInhibit = "Inhibit Rivulo Torrents are active";

TEST_F(BackgroundOnTheBusTest, TheScreenStaysOnWhileActiveIsRenewedOnActivationAndGoesWithTheOption) {
    ASSERT_TRUE(bus.StartScreenSaver());
    settings.SetIsBackgroundDownloadEnabled(false);
    auto manager = Make();
    StateChanged(*manager, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenSaver->Held() == 1; }, 5000));
    EXPECT_EQ(ScreenSaverCalls(), Strings{kInhibit});

    manager->RestoreIfNeeded(true);
    // The third call can be recorded before its reply has come, so Held is awaited too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ScreenSaverCalls().size() == 3 && screenSaver->Held() == 1; }, 5000));
    // The old request is released before the new one is taken; 1 is the cookie the first Inhibit
    // returned.
    EXPECT_EQ(ScreenSaverCalls(), (Strings{kInhibit, "UnInhibit 1", kInhibit}));

    settings.SetIsPreventSleepEnabled(false);
    // Still active, so the release below comes from the option and not from the end of activity.
    // Its cookie, 2, belongs to the renewed request.
    StateChanged(*manager, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ScreenSaverCalls().size() == 4; }, 5000));
    EXPECT_EQ(ScreenSaverCalls().back(), "UnInhibit 2");
    EXPECT_EQ(screenSaver->Held(), 0);
}

TEST_F(BackgroundOnTheBusTest, TwoQuickActivityChangesTakeOneSleepLockAndTheEndDropsIt) {
    ASSERT_TRUE(bus.StartMock({"--system", "--template", "logind"}, Platform::ExtendedExecution::Service));
    settings.SetIsPreventSleepEnabled(false);
    auto manager = Make();
    StateChanged(*manager, true);
    // Nothing is awaited between the two calls, so this one comes while the first request is still
    // unanswered.
    StateChanged(*manager, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->Extended()->HasSession(); }, 5000));
    const auto locks = bus.LogindInhibitors();
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].What + " " + locks[0].Who + " " + locks[0].Why + " " + locks[0].Mode,
              "sleep Rivulo Long operation is in progress block");
    StateChanged(*manager, false);
    // logind drops a lock when its file descriptor is closed, which it notices in its own time,
    // hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Locks() == 0; }, 5000));
    EXPECT_FALSE(manager->Extended()->HasSession());
}

TEST_F(BackgroundOnTheBusTest, ADeniedLockLeavesNoSessionAndTheNextActivationWhileDownloadingAsksAgain) {
    const QString service = Platform::ExtendedExecution::Service;
    const QString path = Platform::ExtendedExecution::Path;
    // Started without the logind template, so that the test decides how Inhibit answers.
    ASSERT_TRUE(bus.StartMock({"--system", Platform::ExtendedExecution::Service, Platform::ExtendedExecution::Path,
                               Platform::ExtendedExecution::ManagerInterface},
                              service));
    // Four strings in and a file descriptor out, as logind's own Inhibit; the body raises the
    // refusal.
    ASSERT_TRUE(bus.AddMethod(service, path, QString(), QStringLiteral("Inhibit"), QStringLiteral("ssss"), QStringLiteral("h"),
                              "raise dbus.exceptions.DBusException('no', name='org.freedesktop.DBus.Error.AccessDenied')"));
    settings.SetIsPreventSleepEnabled(false);
    auto manager = Make();
    StateChanged(*manager, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bus.Calls(service, path).size() == 1 && !manager->Extended()->IsRequesting(); }, 5000));
    EXPECT_FALSE(manager->Extended()->HasSession());

    // Allowed from now on.
    ASSERT_TRUE(bus.AddMethod(service, path, QString(), QStringLiteral("Inhibit"), QStringLiteral("ssss"), QStringLiteral("h"),
                              "import os\nret = dbus.types.UnixFd(os.open('/dev/null', os.O_RDONLY))"));
    // The downloading flag is still set from StateChanged, so the activation asks again.
    manager->RestoreIfNeeded(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->Extended()->HasSession(); }, 5000));
    // One refused call and one granted; nothing was retried in between.
    EXPECT_EQ(bus.Calls(service, path).size(), 2u);
}

}  // namespace
}  // namespace Rivulo
