#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTest>

#include <string>
#include <vector>

#include "platform/power/SleepMonitor.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace Rivulo::Platform {
namespace {

using namespace std::chrono_literals;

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
    static char name[] = "platform_power_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

// A private bus with python-dbusmock's logind on it, when asked.
class LogindBus : public ::testing::Test {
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
            QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("logind-test")));
        ASSERT_TRUE(connection->isConnected());
    }
    void TearDown() override {
        connection.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("logind-test"));
        Stop(mock);
        Stop(bus);
    }
    void StartLogind(uint64_t delayMicroseconds) {
        mock = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"},
                     {"DBUS_SYSTEM_BUS_ADDRESS=" + address}, nullptr);
        ASSERT_GT(mock, 0);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return connection->interface()->isServiceRegistered(SleepMonitor::Service).value(); }, 10000));
        if (delayMicroseconds > 0) {
            QDBusMessage add = QDBusMessage::createMethodCall(SleepMonitor::Service, SleepMonitor::Path,
                                                              "org.freedesktop.DBus.Mock", "AddProperty");
            add << QString::fromLatin1(SleepMonitor::ManagerInterface) << QStringLiteral("InhibitDelayMaxUSec")
                << QVariant::fromValue(QDBusVariant(QVariant::fromValue(qulonglong(delayMicroseconds))));
            QDBusMessage reply = connection->call(add);
            ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        }
    }
    // The held inhibitors as "what who mode" texts.
    std::vector<std::string> Inhibitors() {
        QDBusMessage call = QDBusMessage::createMethodCall(SleepMonitor::Service, SleepMonitor::Path,
                                                           SleepMonitor::ManagerInterface, "ListInhibitors");
        QDBusMessage reply = connection->call(call);
        std::vector<std::string> held;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return held;
        }
        const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            list.beginStructure();
            list >> what >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            held.push_back((what + " " + who + " " + mode).toStdString());
        }
        list.endArray();
        return held;
    }
    void PrepareForSleep(bool start) {
        QDBusMessage signal = QDBusMessage::createMethodCall(SleepMonitor::Service, SleepMonitor::Path,
                                                           "org.freedesktop.DBus.Mock", "EmitSignal");
        signal << QString::fromLatin1(SleepMonitor::ManagerInterface) << QStringLiteral("PrepareForSleep")
             << QStringLiteral("b") << QVariantList{start};
        QDBusMessage reply = connection->call(signal);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    Testing::TempDir dir{"rivulo-logind"};
    pid_t bus = -1;
    pid_t mock = -1;
    std::string address;
    std::unique_ptr<QDBusConnection> connection;
};

TEST_F(LogindBus, TheDelayInhibitorIsHeldUntilReleasedAndTakenAgainOnResume) {
    StartLogind(100000);
    SleepMonitor monitor(*connection);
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
    EXPECT_GE(sleeps[0], before + 100ms);
    EXPECT_LE(sleeps[0], std::chrono::system_clock::now() + 100ms);
    // Held until the app says it is at rest.
    EXPECT_EQ(Inhibitors().size(), 1u);
    monitor.Release();
    EXPECT_FALSE(monitor.HoldsInhibitor());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Inhibitors().empty(); }, 5000));

    PrepareForSleep(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return resumes == 1; }, 5000));
    EXPECT_TRUE(monitor.HoldsInhibitor());
    EXPECT_EQ(Inhibitors(), std::vector<std::string>{"sleep Rivulo delay"});
}

TEST_F(LogindBus, WithoutADelaySettingTheDeadlineIsFiveSeconds) {
    StartLogind(0);
    SleepMonitor monitor(*connection);
    ASSERT_TRUE(monitor.Start());
    EXPECT_EQ(monitor.InhibitDelayMax(), SleepMonitor::DefaultDelay);
}

TEST_F(LogindBus, WithoutLogindTheFeatureIsOff) {
    SleepMonitor monitor(*connection);
    EXPECT_FALSE(monitor.Start());
    EXPECT_FALSE(monitor.HoldsInhibitor());
    SleepMonitor offBus(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none")));
    EXPECT_FALSE(offBus.Start());
}

}  // namespace
}  // namespace Rivulo::Platform
