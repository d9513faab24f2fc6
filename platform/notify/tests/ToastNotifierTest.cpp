/*
 * Runs ToastNotifier against a mock notification server on a private bus, so no real desktop is
 * involved. StartServer picks the server's capabilities, Show sends the toast, NotifyCalls reads
 * back what the server received, and Click emits the signal a real server would send. Clicks
 * arrive through the Qt event loop, so tests wait with qWaitFor before checking their effect.
 */
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QTest>

#include <string>

#include "platform/notify/ToastNotifier.h"
#include "tests/support/dbus/PrivateBus.h"

namespace Rivulo::Platform {
namespace {

// Once the XML is decoded, the second text holds all five characters that EscapeMarkup replaces.
const char* kToast =
    "<toast launch='SuspendNotificationLaunch'><visual><binding template='ToastText04'><text id='1'>Head</text>"
    "<text id='2'>&lt;b&gt;&amp;&quot;&apos;x</text><text id='3'>Two</text></binding></visual></toast>";

// A private bus with python-dbusmock's notification server on it.
class NotificationBus : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running without a bus.
    void SetUp() override { ASSERT_TRUE(bus.IsUp()); }

    void StartServer(const std::string& capabilities) {
        std::vector<std::string> arguments{"--template", "notification_daemon"};
        // An empty string leaves the mock's default capabilities in place, which the first test
        // expects to include body-markup. Other text goes into the JSON unescaped, so it must not
        // contain quotes.
        if (!capabilities.empty()) {
            arguments.insert(arguments.end(), {"--parameters", "{\"capabilities\": \"" + capabilities + "\"}"});
        }
        ASSERT_TRUE(bus.StartMock(arguments, ToastNotifier::Service));
    }
    // The arguments of each Notify call the server received.
    std::vector<QVariantList> NotifyCalls() {
        QDBusMessage reply = bus.CallMock(ToastNotifier::Service, ToastNotifier::Path, QStringLiteral("GetMethodCalls"),
                                          {QStringLiteral("Notify")});
        std::vector<QVariantList> calls;
        // An error reply gives an empty list, which the callers' size checks then report.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return calls;
        }
        const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            qulonglong time = 0;
            QVariantList args;
            list.beginStructure();
            // Each entry is a structure of a timestamp and the argument list, and has to be read
            // in that order; the time is not used.
            list >> time >> args;
            list.endStructure();
            calls.push_back(args);
        }
        list.endArray();
        return calls;
    }
    void Click(uint32_t id) {
        // The type string "us" stands for an unsigned id and a string, matching the slot's
        // arguments.
        ASSERT_TRUE(bus.EmitSignal(ToastNotifier::Service, ToastNotifier::Path, ToastNotifier::Interface,
                                   QStringLiteral("ActionInvoked"), QStringLiteral("us"), {id, QStringLiteral("default")}));
    }

    Testing::PrivateBus bus;
};

TEST_F(NotificationBus, TheToastsTextsBecomeSummaryAndEscapedBodyAndItsClickLaunches) {
    StartServer("");
    ToastNotifier notifier(bus.Connection());
    ASSERT_TRUE(notifier.Start());
    EXPECT_TRUE(notifier.HasBodyMarkup());
    std::vector<QString> launches;
    QObject::connect(&notifier, &ToastNotifier::launched, [&](const QString& text) { launches.push_back(text); });
    const std::optional<uint32_t> id = notifier.Show(kToast);
    ASSERT_TRUE(id);
    const auto calls = NotifyCalls();
    ASSERT_EQ(calls.size(), 1u);
    const QVariantList& args = calls[0];
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[0].toString(), QStringLiteral("Rivulo"));
    EXPECT_EQ(args[3].toString(), QStringLiteral("Head"));
    // The server reads markup: the name's characters are entities, so they show as they are.
    EXPECT_EQ(args[4].toString(), QStringLiteral("&lt;b&gt;&amp;&quot;&apos;x\nTwo"));
    EXPECT_EQ(args[5].toStringList(), (QStringList{QStringLiteral("default"), QString()}));
    // The hints arrive as a nested D-Bus value that Qt leaves undecoded, so they need an explicit
    // cast.
    const QVariantMap hints = qdbus_cast<QVariantMap>(args[6].value<QDBusArgument>());
    EXPECT_EQ(hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("rivulo"));

    // Sent ahead of the real click: if it were wrongly accepted, its launch would come first and
    // the comparison of the whole list would fail.
    Click(*id + 100);  // not ours
    Click(*id);
    // Runs the event loop, without which the signal would never reach the notifier.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !launches.empty(); }, 5000));
    EXPECT_EQ(launches, std::vector<QString>{QStringLiteral("SuspendNotificationLaunch")});
}

TEST_F(NotificationBus, WithoutBodyMarkupTheTextGoesRawAndAClickRunsTheToastsHandler) {
    StartServer("body");
    ToastNotifier notifier(bus.Connection());
    ASSERT_TRUE(notifier.Start());
    EXPECT_FALSE(notifier.HasBodyMarkup());
    int clicks = 0;
    const std::optional<uint32_t> id = notifier.Show(
        "<toast><visual><binding template='ToastText04'><text id='1'>Done</text><text id='2'>&lt;b&gt;&amp;x</text>"
        "</binding></visual></toast>",
        [&] { ++clicks; });
    ASSERT_TRUE(id);
    const auto calls = NotifyCalls();
    ASSERT_EQ(calls.size(), 1u);
    // The entities in the toast are decoded once by the XML parser and not added again, since this
    // server does not read markup.
    EXPECT_EQ(calls[0][4].toString(), QStringLiteral("<b>&x"));
    Click(*id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicks == 1; }, 5000));
}

TEST_F(NotificationBus, WithoutAServerToastsAreOffAndBadMarkupFails) {
    ToastNotifier notifier(bus.Connection());
    EXPECT_FALSE(notifier.Start());
    // Being off is not an error for a toast that reads, but bad markup still throws, as the next
    // check shows.
    EXPECT_EQ(notifier.Show(kToast), std::nullopt);
    EXPECT_THROW(notifier.Show("<toast"), std::runtime_error);
    EXPECT_THROW(ToastNotifier::Parse("<other/>"), std::runtime_error);
    // The ids run against the document order, so a result of a, b can only come from sorting.
    const auto parsed = ToastNotifier::Parse(
        "<toast><visual><binding><text id='2'>b</text><text id='1'>a</text></binding></visual></toast>");
    EXPECT_EQ(parsed.Texts, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(parsed.Launch, "");
}

}  // namespace
}  // namespace Rivulo::Platform
