/*
 * Runs a dbus-daemon and python-dbusmock processes as children and talks to them through a named
 * Qt connection. The constructor spawns the daemon, reads its address from the first line it
 * prints and connects to it; StartMock hands that same address to the mocks, so a successful
 * constructor must come first. CallMock carries the requests of EmitSignal, AddMethod and Calls,
 * while LogindInhibitors builds its own message. The calls use connection_ without a check, so a
 * test has to see IsUp() true before it makes them. The destructor disconnects first and then
 * kills the mocks and the daemon.
 */
#include "tests/support/dbus/PrivateBus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QTest>

#include <atomic>

extern char** environ;

namespace Rivulo::Testing {

namespace {

// Starts a program found through PATH and returns its pid, or -1 when the pipe or the spawn fails.
// With firstLine the call blocks until the child has printed a newline or closed its output;
// without it the child's output is dropped. The caller owns the child and has to pass its pid to
// Stop.
pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& extraEnv, std::string* firstLine) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // The extra variables go ahead of the inherited ones because getenv returns the first match: a
    // DBUS_SESSION_BUS_ADDRESS given here wins over the desktop's. The copy also provides the
    // writable strings that env points into until the spawn is done.
    std::vector<std::string> envStrings(extraEnv);
    std::vector<char*> env;
    for (auto& e : envStrings) {
        env.push_back(e.data());
    }
    for (char** e = environ; *e != nullptr; ++e) {
        env.push_back(*e);
    }
    env.push_back(nullptr);
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the duplicate made as its
    // descriptor 1 does not inherit the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (firstLine != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or a child that exits without printing
    // a line would never show up as end of file.
    close(fds[1]);
    if (firstLine != nullptr) {
        char c = 0;
        // One byte at a time, so that the read stops at the newline and does not wait for more
        // from a daemon that keeps running.
        while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
            firstLine->push_back(c);
        }
    }
    close(fds[0]);
    return pid;
}

// The guard matters: kill with pid -1 would signal every process the user may signal. The waitpid
// after it reaps the child, so no zombie stays behind.
void Stop(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// Makes the connection names unique within the process, as Qt hands back an existing connection
// when a name is used again.
std::atomic<int> gCount{0};

}  // namespace

// QCoreApplication keeps references to argc and argv, so they are static and outlive this call. An
// existing application is left as it is, and one made here is never deleted.
void PrivateBus::EnsureApplication() {
    static int argc = 1;
    static char name[] = "rivulo_bus_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        new QCoreApplication(argc, argv);
    }
}

PrivateBus::PrivateBus() {
    EnsureApplication();
    daemon_ = Spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1",
                     "--address=unix:dir=" + dir_.Path().string()},
                    {}, &address_);
    // Without an address connection_ stays null and name_ empty, so IsUp() is false and the
    // destructor skips the disconnect.
    if (daemon_ <= 0 || address_.empty()) {
        return;
    }
    name_ = QStringLiteral("private-bus-%1").arg(++gCount);
    connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QString::fromStdString(address_), name_));
}

PrivateBus::~PrivateBus() {
    // Our handle goes before the name is disconnected, since Qt keeps a named connection open
    // while it is registered. The daemon is stopped last, after everything that was connected to
    // it.
    connection_.reset();
    if (!name_.isEmpty()) {
        QDBusConnection::disconnectFromBus(name_);
    }
    for (pid_t mock : mocks_) {
        Stop(mock);
    }
    Stop(daemon_);
}

bool PrivateBus::StartMock(const std::vector<std::string>& arguments, const QString& service) {
    if (!IsUp()) {
        return false;
    }
    std::vector<std::string> command{"/usr/bin/python3", "-m", "dbusmock"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    pid_t mock = Spawn(command, {"DBUS_SESSION_BUS_ADDRESS=" + address_, "DBUS_SYSTEM_BUS_ADDRESS=" + address_}, nullptr);
    if (mock <= 0) {
        return false;
    }
    // Recorded before the wait, so that the destructor also ends a mock whose service never
    // appears.
    mocks_.push_back(mock);
    // qWaitFor processes Qt events between its checks and gives up after 10 seconds.
    return QTest::qWaitFor([&] { return connection_->interface()->isServiceRegistered(service).value(); }, 10000);
}

QDBusMessage PrivateBus::CallMock(const QString& service, const QString& path, const QString& method,
                                  const QVariantList& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Mock"), method);
    call.setArguments(args);
    // Blocks until the reply or Qt's default timeout; a failure comes back as an error message,
    // which callers tell apart by its type.
    return connection_->call(call);
}

bool PrivateBus::EmitSignal(const QString& service, const QString& path, const QString& interface, const QString& name,
                            const QString& signature, const QVariantList& args) {
    QDBusMessage reply = CallMock(service, path, QStringLiteral("EmitSignal"),
                                  {interface, name, signature, QVariant::fromValue(args)});
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool PrivateBus::AddMethod(const QString& service, const QString& path, const QString& interface, const QString& name,
                           const QString& inSignature, const QString& outSignature, const std::string& code) {
    QDBusMessage reply = CallMock(service, path, QStringLiteral("AddMethod"),
                                  {interface, name, inSignature, outSignature, QString::fromStdString(code)});
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Unpacks an array of structures of time, method name and argument list. The time is read just to
// get past it, since fields must be taken in order. An error reply gives an empty list, the same
// as no calls.
std::vector<PrivateBus::Call> PrivateBus::Calls(const QString& service, const QString& path) {
    std::vector<Call> calls;
    QDBusMessage reply = CallMock(service, path, QStringLiteral("GetCalls"), {});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return calls;
    }
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        qulonglong time = 0;
        Call call;
        list.beginStructure();
        list >> time >> call.Method >> call.Args;
        list.endStructure();
        calls.push_back(std::move(call));
    }
    list.endArray();
    return calls;
}

// A call of Inhibit with "player" and "video" becomes "Inhibit player video". An argument that has
// no string form adds just its space.
std::vector<std::string> PrivateBus::CallTexts(const QString& service, const QString& path) {
    std::vector<std::string> texts;
    for (const Call& call : Calls(service, path)) {
        QString text = call.Method;
        for (const QVariant& arg : call.Args) {
            text += QLatin1Char(' ') + arg.toString();
        }
        texts.push_back(text.toStdString());
    }
    return texts;
}

bool PrivateBus::StartScreenSaver() {
    const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
    const QString path = QStringLiteral("/org/freedesktop/ScreenSaver");
    return StartMock({service.toStdString(), path.toStdString(), "org.freedesktop.ScreenSaver"}, service) &&
           AddMethod(service, path, QString(), QStringLiteral("Inhibit"), QStringLiteral("ss"), QStringLiteral("u"),
                     "self.cookie = getattr(self, 'cookie', 0) + 1\nret = dbus.UInt32(self.cookie)") &&
           AddMethod(service, path, QString(), QStringLiteral("UnInhibit"), QStringLiteral("u"), QString(), "");
}

std::vector<PrivateBus::Inhibitor> PrivateBus::LogindInhibitors() {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("ListInhibitors"));
    QDBusMessage reply = connection_->call(call);
    std::vector<Inhibitor> held;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return held;
    }
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        // The user and process ids are not kept but have to be read, in this order, to match the
        // structure's six fields.
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        held.push_back({what.toStdString(), who.toStdString(), why.toStdString(), mode.toStdString()});
    }
    list.endArray();
    return held;
}

}  // namespace Rivulo::Testing
