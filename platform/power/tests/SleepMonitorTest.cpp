/*
 * A SleepMonitor is run through a sleep and a resume against a mocked logind, whose list of
 * inhibitors shows whether the lock is really held. Start uses blocking calls, so its outcome is
 * checked at once, while the sleep signals need the Qt event loop and are waited for. The delay
 * property is set on the mock, or left alone to see the default.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTest>

#include <string>
#include <vector>

#include "platform/power/SleepMonitor.h"
#include "tests/support/dbus/PrivateBus.h"

namespace Rivulo::Platform {
namespace {

using namespace std::chrono_literals;

// A private bus with python-dbusmock's logind on it, when asked.
class LogindBus : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.IsUp()); }

    void StartLogind(uint64_t delayMicroseconds) {
        ASSERT_TRUE(bus.StartMock({"--system", "--template", "logind"}, SleepMonitor::Service));
        // Zero sets no property, which leaves the monitor with its default.
        if (delayMicroseconds > 0) {
            QDBusMessage reply = bus.CallMock(
                SleepMonitor::Service, SleepMonitor::Path, QStringLiteral("AddProperty"),
                {QString::fromLatin1(SleepMonitor::ManagerInterface), QStringLiteral("InhibitDelayMaxUSec"),
                 QVariant::fromValue(QDBusVariant(QVariant::fromValue(qulonglong(delayMicroseconds))))});
            ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        }
    }
    // The held inhibitors as "what who mode" texts.
    std::vector<std::string> Inhibitors() {
        std::vector<std::string> held;
        for (const auto& i : bus.LogindInhibitors()) {
            held.push_back(i.What + " " + i.Who + " " + i.Mode);
        }
        return held;
    }
    // Sends logind's signal from the mock; the monitor handles it only when the event loop runs.
    void PrepareForSleep(bool start) {
        ASSERT_TRUE(bus.EmitSignal(SleepMonitor::Service, SleepMonitor::Path, SleepMonitor::ManagerInterface,
                                   QStringLiteral("PrepareForSleep"), QStringLiteral("b"), {start}));
    }

    Testing::PrivateBus bus;
};

TEST_F(LogindBus, TheDelayInhibitorIsHeldUntilReleasedAndTakenAgainOnResume) {
    // 100000 microseconds is 100 ms, unlike the 5 s default, so a match below shows that the value
    // came from the bus.
    StartLogind(100000);
    SleepMonitor monitor(bus.Connection());
    std::vector<std::chrono::system_clock::time_point> sleeps;
    int resumes = 0;
    QObject::connect(&monitor, &SleepMonitor::sleeping, [&](auto deadline) { sleeps.push_back(deadline); });
    QObject::connect(&monitor, &SleepMonitor::resumed, [&] { ++resumes; });
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(monitor.Start());
    EXPECT_EQ(monitor.InhibitDelayMax(), 100ms);
    EXPECT_EQ(Inhibitors(), std::vector<std::string>{"sleep Rivulo delay"});

    PrepareForSleep(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sleeps.size() == 1; }, 5000));
    // The deadline is the moment the signal was handled plus 100 ms, and that moment lies between
    // before and now.
    EXPECT_GE(sleeps[0], before + 100ms);
    EXPECT_LE(sleeps[0], std::chrono::system_clock::now() + 100ms);
    // Held until the app says it is at rest.
    EXPECT_EQ(Inhibitors().size(), 1u);
    monitor.Release();
    // The monitor's own view changes at once, the mock's list only after it sees the descriptor
    // close.
    EXPECT_FALSE(monitor.HoldsInhibitor());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Inhibitors().empty(); }, 5000));

    PrepareForSleep(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return resumes == 1; }, 5000));
    // The lock is taken before resumed is emitted, so it is already in place once the count is 1.
    EXPECT_TRUE(monitor.HoldsInhibitor());
    EXPECT_EQ(Inhibitors(), std::vector<std::string>{"sleep Rivulo delay"});
}

TEST_F(LogindBus, WithoutADelaySettingTheDeadlineIsFiveSeconds) {
    StartLogind(0);
    SleepMonitor monitor(bus.Connection());
    ASSERT_TRUE(monitor.Start());
    EXPECT_EQ(monitor.InhibitDelayMax(), SleepMonitor::DefaultDelay);
}

TEST_F(LogindBus, WithoutLogindTheFeatureIsOff) {
    SleepMonitor monitor(bus.Connection());
    // The property call is answered with an unknown service, so Start gives up before it
    // subscribes.
    EXPECT_FALSE(monitor.Start());
    EXPECT_FALSE(monitor.HoldsInhibitor());
    SleepMonitor offBus(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none")));
    // Here the connection check fails first, and no call is made.
    EXPECT_FALSE(offBus.Start());
}

}  // namespace
}  // namespace Rivulo::Platform
