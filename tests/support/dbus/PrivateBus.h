#pragma once

// A D-Bus of the test's own: a dbus-daemon on a socket in a temporary folder, python-dbusmock
// services started on it (a template, or an empty object to add methods to), and the Mock
// interface's calls (AddMethod, EmitSignal, AddProperty, GetCalls) from the test's side. The desktop's own
// buses are never touched. Needs a QCoreApplication (Application() makes one).

#include <sys/types.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantList>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace Rivulo::Testing {

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool IsUp() const { return connection_ && connection_->isConnected(); }
    const std::string& Address() const noexcept { return address_; }
    QDBusConnection& Connection() const { return *connection_; }

    // python3 -m dbusmock with the arguments (the bus address given to it as both the session's and
    // the system's); waits until `service` is on the bus. False when it does not come.
    bool StartMock(const std::vector<std::string>& arguments, const QString& service);
    // A method call on the mock; the reply (an error reply when it failed).
    QDBusMessage CallMock(const QString& service, const QString& path, const QString& method, const QVariantList& args);
    // Mock.EmitSignal(interface, name, signature, args).
    bool EmitSignal(const QString& service, const QString& path, const QString& interface, const QString& name,
                    const QString& signature, const QVariantList& args);

    // Mock.AddMethod(interface, name, in, out, code) ("" interface: the mock's main one).
    bool AddMethod(const QString& service, const QString& path, const QString& interface, const QString& name,
                   const QString& inSignature, const QString& outSignature, const std::string& code);
    // Mock.GetCalls: the methods called on the mock, oldest first.
    struct Call {
        QString Method;
        QVariantList Args;
    };
    std::vector<Call> Calls(const QString& service, const QString& path);
    // The same as "Method arg arg" texts.
    std::vector<std::string> CallTexts(const QString& service, const QString& path);

    // The session's screen saver (org.freedesktop.ScreenSaver) as two mock methods: Inhibit(ss)
    // answers the cookies 1, 2, 3 ..., UnInhibit(u) does nothing.
    bool StartScreenSaver();

    // ListInhibitors of the logind mock on this bus ("what who why mode" each).
    struct Inhibitor {
        std::string What, Who, Why, Mode;
    };
    std::vector<Inhibitor> LogindInhibitors();

    static void EnsureApplication();

private:
    TempDir dir_{"rivulo-bus"};
    pid_t daemon_ = -1;
    std::vector<pid_t> mocks_;
    std::string address_;
    QString name_;
    std::unique_ptr<QDBusConnection> connection_;
};

}  // namespace Rivulo::Testing
