#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTest>

#include <string>
#include <vector>

#include "platform/appearance/ColorScheme.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace Rivulo::Platform {
namespace {

// Starts a program with extra environment entries; its first output line (when asked) is returned.
pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& extraEnv, std::string* firstLine) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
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
    close(fds[1]);
    if (firstLine != nullptr) {
        char c = 0;
        while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
            firstLine->push_back(c);
        }
    }
    close(fds[0]);
    return pid;
}

void Stop(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

QCoreApplication& Application() {
    static int argc = 1;
    static char name[] = "platform_appearance_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

// A private session bus of the test, with python-dbusmock as the desktop portal when asked.
class PortalBus : public ::testing::Test {
protected:
    void SetUp() override {
        Application();
        std::string address;
        bus = Spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1",
                     "--address=unix:dir=" + dir.Path().string()},
                    {}, &address);
        ASSERT_GT(bus, 0);
        ASSERT_FALSE(address.empty());
        this->address = address;
        connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("portal-test")));
        ASSERT_TRUE(connection->isConnected());
    }
    void TearDown() override {
        connection.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-test"));
        Stop(mock);
        Stop(bus);
    }
    // The portal, whose Read answers `scheme` and whose SetScheme(u) emits SettingChanged.
    void StartPortal(uint32_t scheme) {
        mock = Spawn({"/usr/bin/python3", "-m", "dbusmock", ColorScheme::PortalService, ColorScheme::PortalPath,
                      ColorScheme::SettingsInterface},
                     {"DBUS_SESSION_BUS_ADDRESS=" + address}, nullptr);
        ASSERT_GT(mock, 0);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return connection->interface()->isServiceRegistered(ColorScheme::PortalService).value(); }, 10000));
        AddMethod("Read", "ss", "v",
                  // As the portal answers: a variant holding a variant of the value.
                  "ret = dbus.UInt32(" + std::to_string(scheme) + " if args[0] == 'org.freedesktop.appearance' and "
                  "args[1] == 'color-scheme' else 0, variant_level=2)");
        AddMethod("SetScheme", "u", "",
                  "self.EmitSignal('org.freedesktop.portal.Settings', 'SettingChanged', 'ssv', "
                  "['org.freedesktop.appearance', 'color-scheme', dbus.UInt32(args[0], variant_level=1)])");
    }
    void AddMethod(const char* name, const char* in, const char* out, const std::string& code) {
        QDBusMessage add = QDBusMessage::createMethodCall(ColorScheme::PortalService, ColorScheme::PortalPath,
                                                          "org.freedesktop.DBus.Mock", "AddMethod");
        add << QString() << QString::fromLatin1(name) << QString::fromLatin1(in) << QString::fromLatin1(out)
            << QString::fromStdString(code);
        QDBusMessage reply = connection->call(add);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
    void SetScheme(uint32_t scheme) {
        QDBusMessage call = QDBusMessage::createMethodCall(ColorScheme::PortalService, ColorScheme::PortalPath,
                                                           ColorScheme::SettingsInterface, "SetScheme");
        call << scheme;
        QDBusMessage reply = connection->call(call);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    Testing::TempDir dir{"rivulo-portal"};
    pid_t bus = -1;
    pid_t mock = -1;
    std::string address;
    std::unique_ptr<QDBusConnection> connection;
};

TEST_F(PortalBus, DarkFromThePortalThenLightWhenItChanges) {
    StartPortal(1);
    ColorScheme scheme(*connection);
    std::vector<bool> changes;
    QObject::connect(&scheme, &ColorScheme::changed, [&](bool dark) { changes.push_back(dark); });
    scheme.Start();
    EXPECT_TRUE(scheme.IsDark());
    EXPECT_EQ(changes, std::vector<bool>{true});
    SetScheme(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() == 2; }, 5000));
    EXPECT_FALSE(scheme.IsDark());
    EXPECT_EQ(scheme.Value(), 2u);
    SetScheme(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() == 3; }, 5000));
    EXPECT_TRUE(scheme.IsDark());
}

TEST_F(PortalBus, NoPreferenceAndNoPortalAreLight) {
    ColorScheme none(*connection);
    none.Start();  // nobody owns the portal's name
    EXPECT_FALSE(none.IsDark());
    StartPortal(0);
    ColorScheme scheme(*connection);
    scheme.Start();
    EXPECT_FALSE(scheme.IsDark());
    EXPECT_EQ(scheme.Value(), 0u);
}

}  // namespace
}  // namespace Rivulo::Platform
