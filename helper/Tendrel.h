#pragma once

// Tendrel, the helper program. Started with one option it acts once and ends; with --service it
// connects to the app's service and runs the options the app sends as requests, until the app goes
// away or sends --disablebackgroundv2.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "helper/CommandLine.h"
#include "helper/Console.h"
#include "helper/SystemServices.h"
#include "platform/ipc/PackageNames.h"
#include "platform/ipc/TendrelConnection.h"

namespace Rivulo::Helper {

enum class CommandResult {
    Done,     // the option's action succeeded (or there was nothing to do)
    Failed,   // the action failed; its message was printed
    Service,  // --service: stay and serve the app
};

struct TendrelSettings {
    // Where the app's service listens; its standard socket by default.
    Platform::Ipc::TendrelConnection::Options Connection;
    // A failed connect is tried again for this long before the helper gives up.
    std::chrono::milliseconds ConnectRetryWindow{5000};
    std::chrono::milliseconds ConnectRetryInterval{250};
    std::chrono::milliseconds ExitPollInterval{100};
};

class Tendrel {
public:
    Tendrel(Console& console, IPowerService& power, IAppLauncher& launcher, TendrelSettings settings = {});
    ~Tendrel();

    Tendrel(const Tendrel&) = delete;
    Tendrel& operator=(const Tendrel&) = delete;

    // The program: parses the last argument (none but the program's own name: no option) and returns
    // the exit code: 0 done, 1 failed or no service to connect to, 2 a command line it cannot parse.
    int Main(const std::vector<std::string>& arguments);

    // Runs one command line. Throws CommandLineError when it cannot be parsed.
    CommandResult ProcessCommandLine(const std::string& commandLine);

    // The actions behind the options; false after printing why they failed.
    bool PreventSleep(bool on);
    bool SetBackgroundMode(const std::string& packageFullName, bool enable);
    bool ShutdownDevice();
    bool LaunchApp();

    // Service mode.
    void OpenConnection();
    void OnConnectionOpened(const std::shared_ptr<Platform::Ipc::TendrelConnection>& connection,
                            Platform::Ipc::TendrelConnectionStatus status);
    void OnRequestReceived(Platform::Ipc::TendrelConnection& sender,
                           Platform::Ipc::TendrelRequestReceivedEventArgs& args);
    void OnServiceClosed(Platform::Ipc::TendrelConnection& sender,
                         const Platform::Ipc::TendrelClosedEventArgs& args);
    void CloseConnection();

    bool ExitRequested() const noexcept { return exitRequested_.load(); }

    // "rivulo_<version>".
    static std::string PackageFullName();

private:
    int RunService();

    Console& console_;
    IPowerService& power_;
    IAppLauncher& launcher_;
    const TendrelSettings settings_;

    std::atomic<bool> exitRequested_{false};
    std::atomic<bool> serviceMode_{false};
    std::atomic<int> serviceExitCode_{0};

    std::mutex connectionMutex_;
    std::shared_ptr<Platform::Ipc::TendrelConnection> connection_;  // the open link, until closed
    std::shared_ptr<Platform::Ipc::TendrelConnection> opened_;      // kept to the end, to wait for requests

    std::mutex sleepMutex_;
    std::unique_ptr<IInhibitor> sleepInhibitor_;
};

}  // namespace Rivulo::Helper
