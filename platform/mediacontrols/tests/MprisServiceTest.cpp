/*
 * Runs MprisService against a private D-Bus daemon and drives it from outside with the playerctl
 * command, so both directions are checked through a real client. The test thread owns the service
 * and has to keep processing Qt events while a command runs, which Playerctl arranges with a
 * second thread. The last test gives the service a connection that failed and expects it to stay
 * passive.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "platform/mediacontrols/MprisService.h"

using namespace Rivulo::Platform::MediaControls;
using Button = SystemMediaTransportControlsButton;

namespace {

// QCoreApplication keeps references to argc and argv, so they need to outlive each application
// object made in the tests.
int argc = 1;
char name[] = "platform_mediacontrols_tests";
char* argv[] = {name, nullptr};

// Blocks until the command has closed its output. Line breaks at the end are cut so that results
// compare with plain texts; a command that cannot be started gives an empty string, and the exit
// status is not looked at.
std::string Capture(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
    ::pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

// A session bus of the test's own.
class PrivateBus {
public:
    PrivateBus() {
        // The daemon prints its address on one line and its process id on the next. Capture trims
        // the last line break, so one that is still found lies between the two. Without it the
        // address stays empty, which the test asserts against.
        std::string out = Capture("dbus-daemon --session --fork --print-address=1 --print-pid=1");
        auto newline = out.find('\n');
        if (newline == std::string::npos) return;
        address_ = out.substr(0, newline);
        pid_ = std::atoi(out.c_str() + newline + 1);
    }
    ~PrivateBus() {
        // The daemon has forked into the background and would outlive the test. The check matters
        // because kill with -1 signals every process the user may signal.
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    const std::string& Address() const { return address_; }

private:
    std::string address_;
    pid_t pid_ = -1;
};

// Runs playerctl against the bus while this thread answers the bus's calls.
std::string Playerctl(const std::string& bus, const std::string& args) {
    std::atomic<bool> done{false};
    std::string out;
    std::thread run([&] {
        // Error output is merged in, so a failing playerctl shows its message in the failed
        // comparison. The command gets its own thread because the service answers from the event
        // loop below; waiting here instead would leave the two waiting for each other.
        out = Capture("DBUS_SESSION_BUS_ADDRESS='" + bus + "' playerctl -p rivulo " + args + " 2>&1");
        done = true;
    });
    while (!done.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    run.join();
    return out;
}

TEST(MprisServiceTest, PlayerctlSeesTheStateAndItsCommandsArriveAsButtons) {
    PrivateBus daemon;
    ASSERT_FALSE(daemon.Address().empty());
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(daemon.Address()), "rivulo-test");
    ASSERT_TRUE(bus.isConnected());

    SystemMediaTransportControls controls;
    // Stop is not in this list, so the stop command further down must not reach the handler.
    for (auto b : {Button::FastForward, Button::Next, Button::Pause, Button::Play, Button::Previous, Button::Rewind}) {
        controls.SetIsEnabled(b, true);
    }
    std::vector<Button> pressed;
    controls.SetButtonPressedHandler([&](SystemMediaTransportControls&, Button b) { pressed.push_back(b); });
    // Status and display are set before the service exists, so the first queries test what it
    // reads at the start and not what it is told later.
    controls.SetPlaybackStatus(MediaPlaybackStatus::Playing);
    controls.SetPendingDisplay({MediaPlaybackType::Music, "Song", "The Band", "Record", std::chrono::seconds(4)});
    controls.Update();

    MprisService service(controls, bus);
    ASSERT_TRUE(service.IsRegistered());
    const std::string& address = daemon.Address();
    EXPECT_EQ(Playerctl(address, "status"), "Playing");
    EXPECT_EQ(Playerctl(address, "metadata --format '{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|{{mpris:length}}'"),
              "Song|The Band|Record|4000000");

    // The state follows the controls.
    controls.SetPlaybackStatus(MediaPlaybackStatus::Paused);
    EXPECT_EQ(Playerctl(address, "status"), "Paused");
    controls.SetPendingDisplay({MediaPlaybackType::Video, "Movie", "", "", std::chrono::seconds(6)});
    controls.Update();
    EXPECT_EQ(Playerctl(address, "metadata --format '{{xesam:title}}|{{mpris:length}}'"), "Movie|6000000");

    // Commands become buttons; PlayPause follows the status; a disabled button is not pressed.
    Playerctl(address, "next");
    // The status is Paused at this point, so play-pause means Play; after the change to Playing
    // the same command means Pause.
    Playerctl(address, "play-pause");
    controls.SetPlaybackStatus(MediaPlaybackStatus::Playing);
    Playerctl(address, "play-pause");
    Playerctl(address, "position 10+");
    Playerctl(address, "position 10-");
    Playerctl(address, "stop");
    // Six commands give five presses, since Stop was left disabled.
    EXPECT_EQ(pressed, (std::vector<Button>{Button::Next, Button::Play, Button::Pause, Button::FastForward, Button::Rewind}));

    controls.SetPlaybackStatus(MediaPlaybackStatus::Closed);
    EXPECT_EQ(Playerctl(address, "status"), "Stopped");
}

TEST(MprisServiceTest, WithoutABusNothingIsOffered) {
    QCoreApplication app(argc, argv);
    QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "rivulo-none");
    SystemMediaTransportControls controls;
    MprisService service(controls, none);
    EXPECT_FALSE(service.IsRegistered());
    // The constructor returned before setting a change handler, so this change must pass without
    // one, and the event loop has nothing of the service's to run.
    controls.SetPlaybackStatus(MediaPlaybackStatus::Playing);
    QCoreApplication::processEvents();
}

}  // namespace
