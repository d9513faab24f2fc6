// The desktop's file handling against python-dbusmock services on a private bus: ShowItems once
// per call with the files' addresses, the portal's chooser asked with "ask", and false where no
// service answers.

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QTest>

#include <fstream>

#include "platform/desktop/DesktopFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/dbus/PrivateBus.h"

namespace Rivulo::Platform::Desktop {
namespace {

// Runs the Qt event loop while it waits, because the D-Bus replies that complete the task are
// delivered through that loop.
template <typename T>
T Await(Task<T> task) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return task.IsCompleted(); }, 10000));
    return task.Get();
}

// GoogleTest builds a new fixture for each test, so each one starts with its own bus object and
// directory and adds just the mocks it needs.
class DesktopBus : public ::testing::Test {
protected:
    void SetUp() override {
        Testing::PrivateBus::EnsureApplication();
        ASSERT_TRUE(bus.IsUp());
    }

    // Starts a mock service and adds one method to it. `in` and `out` are D-Bus signatures and
    // `code` is the Python body, which sets `ret` when there is something to return. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    void StartMock(const char* service, const char* path, const char* interface, const char* method, const char* in,
                   const char* out, const char* code) {
        ASSERT_TRUE(bus.StartMock({service, path, interface}, QString::fromLatin1(service)));
        QDBusMessage reply = bus.CallMock(QString::fromLatin1(service), QString::fromLatin1(path), QStringLiteral("AddMethod"),
                                          {QString(), QString::fromLatin1(method), QString::fromLatin1(in),
                                           QString::fromLatin1(out), QString::fromLatin1(code)});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    // The arguments of each call of the method.
    std::vector<QVariantList> Calls(const char* service, const char* path, const char* method) {
        QDBusMessage reply = bus.CallMock(QString::fromLatin1(service), QString::fromLatin1(path), QStringLiteral("GetMethodCalls"),
                                          {QString::fromLatin1(method)});
        std::vector<QVariantList> calls;
        // An error reply gives an empty list, which the size checks in the tests then report.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return calls;
        }
        const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            qulonglong time = 0;
            QVariantList args;
            list.beginStructure();
            // Each entry is a structure of a timestamp and the argument list. The time is read
            // only to get past it, as the fields must be taken in order.
            list >> time >> args;
            list.endStructure();
            calls.push_back(args);
        }
        list.endArray();
        return calls;
    }

    Testing::PrivateBus bus;
    Testing::TempDir dir{"rivulo-desktop"};
};

TEST_F(DesktopBus, ShowItemsIsOneCallPerWindowWithTheFilesAddresses) {
    DesktopFiles desktop(bus.Connection());
    const std::filesystem::path a = dir.Path() / "Show" / "a b.mkv";
    EXPECT_FALSE(Await(desktop.ShowItemsAsync({a})));  // no file manager yet

    StartMock(DesktopFiles::FileManagerService, DesktopFiles::FileManagerPath, DesktopFiles::FileManagerInterface, "ShowItems",
              "ass", "", "");
    EXPECT_TRUE(Await(desktop.ShowItemsAsync({a, dir.Path() / "Show" / "c.srt"})));
    EXPECT_TRUE(Await(desktop.ShowItemsAsync({dir.Path() / "top.txt"})));
    EXPECT_FALSE(Await(desktop.ShowItemsAsync({})));
    // Two calls are expected from four requests: the first was made before the mock existed, and
    // the empty list returns false without a message.
    const auto calls = Calls(DesktopFiles::FileManagerService, DesktopFiles::FileManagerPath, "ShowItems");
    ASSERT_EQ(calls.size(), 2u);
    const QStringList first = calls[0][0].toStringList();
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0], QUrl::fromLocalFile(QString::fromStdString(a.string())).toString(QUrl::FullyEncoded));
    EXPECT_TRUE(first[0].endsWith(QStringLiteral("/Show/a%20b.mkv"))) << first[0].toStdString();
    EXPECT_EQ(calls[1][0].toStringList().size(), 1);
}

TEST_F(DesktopBus, OpenWithAsksThePortalsChooser) {
    DesktopFiles desktop(bus.Connection());
    const std::filesystem::path file = dir.Path() / "notes.txt";
    // The file must exist before the first request, or false would come from the failed open and
    // not from the absent portal.
    std::ofstream(file) << "notes";
    EXPECT_FALSE(Await(desktop.OpenWithAsync(file)));  // no portal

    // The method takes a string, a descriptor and an options map, and returns an object path.
    StartMock(DesktopFiles::PortalService, DesktopFiles::PortalPath, DesktopFiles::OpenUriInterface, "OpenFile", "sha{sv}", "o",
              "ret = dbus.ObjectPath('/org/freedesktop/portal/desktop/request/1')");
    EXPECT_TRUE(Await(desktop.OpenWithAsync(file)));
    EXPECT_FALSE(Await(desktop.OpenWithAsync(dir.Path() / "missing.txt")));
    const auto calls = Calls(DesktopFiles::PortalService, DesktopFiles::PortalPath, "OpenFile");
    // The missing file fails at open, so only one request reaches the portal.
    ASSERT_EQ(calls.size(), 1u);
    // The options are the third argument; a map nested in the logged arguments arrives still
    // marshalled and needs the cast.
    const QVariantMap options = qdbus_cast<QVariantMap>(calls[0][2].value<QDBusArgument>());
    EXPECT_TRUE(options.value(QStringLiteral("ask")).toBool());
}

}  // namespace
}  // namespace Rivulo::Platform::Desktop
