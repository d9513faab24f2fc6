/*
 * Display requests are checked by the calls that reach a mocked screen saver on a private bus, and
 * by the count of cookies held. Calls are sent without waiting for their answers, so the tests
 * wait in the Qt event loop until a cookie or a number of calls has arrived. The numbered cookies
 * let an UnInhibit be matched to its Inhibit.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QTest>

#include <string>
#include <vector>

#include "platform/power/ScreenSaver.h"
#include "tests/support/dbus/PrivateBus.h"

namespace Rivulo::Platform {
namespace {

// A private bus with a screen saver made of two mock methods: Inhibit answers 1, 2, 3 ...
class ScreenSaverBus : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.IsUp()); }

    void StartScreenSaver() { ASSERT_TRUE(bus.StartScreenSaver()); }
    std::vector<std::string> Calls() { return bus.CallTexts(ScreenSaver::Service, ScreenSaver::Path); }
    bool CallsReach(size_t count) {
        return QTest::qWaitFor([&] { return Calls().size() >= count; }, 5000);
    }

    Testing::PrivateBus bus;
};

TEST_F(ScreenSaverBus, OneInhibitStandsForEveryActivationUntilTheLastRelease) {
    StartScreenSaver();
    ScreenSaver screenSaver(bus.Connection());
    auto request = screenSaver.CreateDisplayRequest(QStringLiteral("Torrents are active"));
    request->RequestActive();
    request->RequestActive();
    // Held rises when the cookie arrives, not when Inhibit is sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenSaver.Held() == 1; }, 5000));
    request->RequestRelease();
    // The activation count went from 2 to 1, so the cookie stays.
    EXPECT_EQ(screenSaver.Held(), 1);
    request->RequestRelease();
    // Held falls as UnInhibit is sent, so it is checked at once; only the mock's record of the
    // call needs a wait.
    EXPECT_EQ(screenSaver.Held(), 0);
    ASSERT_TRUE(CallsReach(2));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Inhibit Rivulo Torrents are active", "UnInhibit 1"}));
    // Too many releases change nothing; a new activation inhibits again.
    request->RequestRelease();
    // The surplus release left the count at 0 and not -1, so this single activation brings it to 1
    // and sends Inhibit.
    request->RequestActive();
    ASSERT_TRUE(CallsReach(3));
    EXPECT_EQ(Calls().back(), "Inhibit Rivulo Torrents are active");
    EXPECT_FALSE(screenSaver.IsOff());
}

TEST_F(ScreenSaverBus, ARequestReleasedOrGoneBeforeItsCookieCameGivesTheCookieBack) {
    StartScreenSaver();
    ScreenSaver screenSaver(bus.Connection());
    auto released = screenSaver.CreateDisplayRequest(QStringLiteral("a"));
    released->RequestActive();
    // The answer is not handled until the loop runs, so this release finds the Inhibit still
    // pending.
    released->RequestRelease();
    ASSERT_TRUE(CallsReach(2));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Inhibit Rivulo a", "UnInhibit 1"}));
    EXPECT_EQ(screenSaver.Held(), 0);

    auto gone = screenSaver.CreateDisplayRequest(QStringLiteral("b"));
    gone->RequestActive();
    gone.reset();
    ASSERT_TRUE(CallsReach(4));
    // The first request's pair fills places 0 and 1, and the second Inhibit was answered with
    // cookie 2.
    EXPECT_EQ(Calls()[2], "Inhibit Rivulo b");
    EXPECT_EQ(Calls()[3], "UnInhibit 2");
}

TEST_F(ScreenSaverBus, AHeldRequestThatGoesUninhibits) {
    StartScreenSaver();
    ScreenSaver screenSaver(bus.Connection());
    auto request = screenSaver.CreateDisplayRequest(QStringLiteral("c"));
    request->RequestActive();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenSaver.Held() == 1; }, 5000));
    request.reset();
    EXPECT_EQ(screenSaver.Held(), 0);
    ASSERT_TRUE(CallsReach(2));
    EXPECT_EQ(Calls()[1], "UnInhibit 1");
}

TEST_F(ScreenSaverBus, WithoutAScreenSaverOrABusTheFeatureIsOff) {
    ScreenSaver none(bus.Connection());
    auto request = none.CreateDisplayRequest(QStringLiteral("d"));
    request->RequestActive();
    // The missing service shows only once the Inhibit is answered with an error.
    ASSERT_TRUE(QTest::qWaitFor([&] { return none.IsOff(); }, 5000));
    request->RequestRelease();
    request->RequestActive();  // off: nothing is asked

    ScreenSaver offBus(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus")));
    EXPECT_TRUE(offBus.IsOff());
    offBus.CreateDisplayRequest(QStringLiteral("e"))->RequestActive();
}

}  // namespace
}  // namespace Rivulo::Platform
