/*
 * Turns a command line into one action and reports the outcome as an exit code or as an answer to
 * the app. Main runs a single command line; if that asks for service mode, RunService opens the
 * link on a second thread and polls exitRequested_ on its own. Requests from the link pass a
 * stricter filter in OnRequestReceived and then go through the same ProcessCommandLine. A failed
 * opening, a link closed by the app or the DisableBackgroundV2 option raises exitRequested_, after
 * which RunService joins the thread, closes the link and releases the sleep block. One mutex
 * guards the two link pointers, another the block.
 */
#include "helper/Tendrel.h"

#include "platform/core/Log.h"
#include "platform/core/PackageVersion.h"

namespace Rivulo::Helper {

namespace Ipc = Platform::Ipc;

namespace {

const Platform::Logger kLog("tendrel");

// OpenConnection tries again only for these two statuses; any other failure is final at once.
bool Retryable(Ipc::TendrelConnectionStatus status) {
    return status == Ipc::TendrelConnectionStatus::AppUnavailable ||
           status == Ipc::TendrelConnectionStatus::AppServiceUnavailable;
}

}  // namespace

Tendrel::Tendrel(Console& console, IPowerService& power, IAppLauncher& launcher, TendrelSettings settings)
    : console_(console), power_(power), launcher_(launcher), settings_(std::move(settings)) {}

Tendrel::~Tendrel() = default;

std::string Tendrel::PackageFullName() {
    return std::string(Ipc::kPackageFamilyName) + "_" + Platform::CurrentPackageVersion().ToString();
}

int Tendrel::Main(const std::vector<std::string>& arguments) {
    // Only the last argument counts. Alone, the first is the program's own name and holds no option.
    std::string commandLine = arguments.size() > 1 ? arguments.back() : std::string();
    CommandResult result;
    try {
        result = ProcessCommandLine(commandLine);
    } catch (const CommandLineError& error) {
        console_.WriteLine(ConsoleColour::Red, std::string("Tendrel: ") + error.what());
        return 2;
    }
    switch (result) {
        case CommandResult::Done:
            return 0;
        case CommandResult::Failed:
            return 1;
        // RunService blocks here until the helper is to end, and what it returns becomes the exit
        // code.
        case CommandResult::Service:
            return RunService();
    }
    return 1;
}

// PreventSleep and LaunchApp print their own failure line. ShutdownDevice only logs, so its red
// line is printed here; adding one there as well would show it twice.
CommandResult Tendrel::ProcessCommandLine(const std::string& commandLine) {
    ParsedCommandLine parsed = ParseCommandLine(commandLine);
    switch (parsed.Option) {
        case TendrelOption::Launch:
            return CommandResult::Done;  // the value is read and nothing else is done with it
        case TendrelOption::EnablePreventSleep:
            return PreventSleep(true) ? CommandResult::Done : CommandResult::Failed;
        case TendrelOption::DisablePreventSleep:
            return PreventSleep(false) ? CommandResult::Done : CommandResult::Failed;
        case TendrelOption::Service:
            // Only reported, for Main to act on. When it comes as a request the result is not
            // Done, so the app is answered "fail".
            return CommandResult::Service;
        case TendrelOption::EnableBackground:
            if (!SetBackgroundMode(PackageFullName(), true)) {
                console_.WriteLine(ConsoleColour::Red, "Enable Background Failed");
                return CommandResult::Failed;
            }
            return CommandResult::Done;
        case TendrelOption::DisableBackground:
            if (!SetBackgroundMode(PackageFullName(), false)) {
                console_.WriteLine(ConsoleColour::Red, "Disable Background Failed");
                return CommandResult::Failed;
            }
            return CommandResult::Done;
        case TendrelOption::DisableBackgroundV2:
            // connection_ is still null if the request came before OnConnectionOpened stored it.
            // Nothing is closed here then, and OnRequestReceived closes the link it was given. In
            // a one-shot run there is no link, and the option simply succeeds.
            CloseConnection();
            exitRequested_ = true;
            return CommandResult::Done;
        case TendrelOption::Shutdown:
            if (!ShutdownDevice()) {
                console_.WriteLine(ConsoleColour::Red, "Shutdown Failed");
                return CommandResult::Failed;
            }
            return CommandResult::Done;
        // Unknown options also end up here: "--foo" parses to None and starts the app.
        case TendrelOption::None:
            return LaunchApp() ? CommandResult::Done : CommandResult::Failed;
    }
    return CommandResult::Failed;
}

// Repeating a request does no harm: a second "on" keeps the block already held, and "off" without
// a block succeeds. The mutex covers both the check and the call to power_, so two requests cannot
// each take a block.
bool Tendrel::PreventSleep(bool on) {
    std::lock_guard lock(sleepMutex_);
    // Handled before the service-mode check, so switching off succeeds in a one-shot run too.
    if (!on) {
        if (sleepInhibitor_) {
            sleepInhibitor_.reset();
            kLog.WriteText("sleep is allowed again");
        }
        return true;
    }
    if (!serviceMode_) {
        // The block lasts only while a process holds it: a helper that acts once and ends cannot.
        console_.WriteLine(ConsoleColour::Red, "PreventSleep Failed");
        console_.WriteLine(ConsoleColour::Red, "Prevent sleep needs service mode (--service)");
        return false;
    }
    if (sleepInhibitor_) {
        return true;
    }
    try {
        // If this throws, sleepInhibitor_ stays empty and a later request can try again.
        sleepInhibitor_ = power_.TakeSleepInhibitor();
        return true;
    } catch (const std::exception& error) {
        kLog.Write("prevent sleep: {}", error.what());
        console_.WriteLine(ConsoleColour::Red, "PreventSleep Failed");
        return false;
    }
}

bool Tendrel::SetBackgroundMode(const std::string& packageFullName, bool enable) {
    // Linux does not suspend the app in the background: there is nothing to switch.
    kLog.Write("background mode {} for {}: nothing to switch on Linux", enable ? "on" : "off",
               packageFullName);
    return true;
}

// True means that the request was accepted, not that the machine is already off.
bool Tendrel::ShutdownDevice() {
    try {
        power_.PowerOff();
        return true;
    } catch (const std::exception& error) {
        kLog.Write("shutdown: {}", error.what());
        return false;
    }
}

bool Tendrel::LaunchApp() {
    try {
        launcher_.LaunchApp();
        return true;
    } catch (const std::exception& error) {
        kLog.Write("launch: {}", error.what());
        console_.WriteLine(ConsoleColour::Red, "Launch App Failed");
        return false;
    }
}

int Tendrel::RunService() {
    // Set before the thread starts, because a request may arrive while the link is still being
    // opened and PreventSleep refuses to work without it.
    serviceMode_ = true;
    // Opening can take the whole retry window. This thread meanwhile notices a raised
    // exitRequested_ within about one ExitPollInterval, 100 ms by default.
    std::thread opener([this] { OpenConnection(); });
    while (!exitRequested_) {
        std::this_thread::sleep_for(settings_.ExitPollInterval);
    }
    // The join comes before opened_ is read: until the thread has ended, OnConnectionOpened may
    // still store a link there.
    opener.join();
    std::shared_ptr<Ipc::TendrelConnection> opened;
    {
        std::lock_guard lock(connectionMutex_);
        // Taken under the lock but closed outside it. Close waits for running requests, and one of
        // them may need connectionMutex_ in CloseConnection, so closing under the lock could
        // deadlock.
        opened = std::move(opened_);
        opened_.reset();
    }
    if (opened) {
        opened->Close();  // waits for requests still running
    }
    CloseConnection();
    {
        std::lock_guard lock(sleepMutex_);
        // Comes after the wait for requests, since one still running could take a new block.
        sleepInhibitor_.reset();
    }
    serviceMode_ = false;
    return serviceExitCode_;
}

void Tendrel::OpenConnection() {
    console_.WriteLine(ConsoleColour::Green, "Opening connection...");
    const auto deadline = std::chrono::steady_clock::now() + settings_.ConnectRetryWindow;
    for (;;) {
        // Each attempt gets a new connection with its own handlers; a failed one is dropped.
        auto connection = Ipc::TendrelConnection::Create(settings_.Connection);
        connection->SetPackageFamilyName(Ipc::kPackageFamilyName);
        connection->SetAppServiceName(Ipc::kAppServiceName);
        // Handlers first, so that a request sent at once is not missed.
        connection->SetRequestReceivedHandler(
            [this](Ipc::TendrelConnection& sender, Ipc::TendrelRequestReceivedEventArgs& args) {
                OnRequestReceived(sender, args);
            });
        connection->SetServiceClosedHandler(
            [this](Ipc::TendrelConnection& sender, const Ipc::TendrelClosedEventArgs& args) {
                OnServiceClosed(sender, args);
            });
        auto status = connection->Open();
        // Waits only if the pause would end before the deadline. With 5000 and 250 ms, a failure
        // at 4700 is tried again at 4950, while one at 4750 would reach 5000 and is reported as
        // final.
        if (status != Ipc::TendrelConnectionStatus::Success && Retryable(status) &&
            std::chrono::steady_clock::now() + settings_.ConnectRetryInterval < deadline) {
            std::this_thread::sleep_for(settings_.ConnectRetryInterval);
            continue;
        }
        OnConnectionOpened(connection, status);
        return;
    }
}

void Tendrel::OnConnectionOpened(const std::shared_ptr<Ipc::TendrelConnection>& connection,
                                 Ipc::TendrelConnectionStatus status) {
    if (status == Ipc::TendrelConnectionStatus::Success) {
        {
            std::lock_guard lock(connectionMutex_);
            // CloseConnection gives up connection_ when a request ends the helper. opened_ keeps
            // the same link alive so that RunService can still wait for that request.
            connection_ = connection;
            opened_ = connection;
        }
        console_.WriteLine("Successfully opened connection.");
        return;
    }
    // Nobody to serve: end rather than idle forever.
    kLog.Write("no connection to the app (status {})", static_cast<int>(status));
    console_.WriteLine(ConsoleColour::Red, "Tendrel Unavailable");
    serviceExitCode_ = 1;
    exitRequested_ = true;
}

// The answer is "success" only when the command line ran and returned Done. A missing key, a
// refused option, a failed action and an exception all give "fail". Exceptions from the command
// are caught here and do not reach the connection that called the handler.
void Tendrel::OnRequestReceived(Ipc::TendrelConnection& sender,
                                Ipc::TendrelRequestReceivedEventArgs& args) {
    auto& request = args.Request();
    bool success = false;
    try {
        const auto& message = request.Message();
        auto it = message.find("commandline");
        if (it == message.end()) {
            kLog.WriteText("request without \"commandline\"");
        } else {
            const std::string& commandLine = it->second;
            console_.WriteLine(ConsoleColour::Yellow, commandLine + " - request received",
                               ConsoleColour::Green);
            // Stricter than the parser: "-S" and "--shut" would parse as Shutdown but are refused
            // here.
            if (IsServiceRequestCommandLine(commandLine)) {
                // Remembered so that only a request during which the flag was raised closes its
                // link, not one that runs while the helper is already ending.
                const bool wasEnding = exitRequested_;
                success = ProcessCommandLine(commandLine) == CommandResult::Done;
                if (exitRequested_ && !wasEnding) {
                    // A request that ends the helper closes the link it came on before any
                    // answer, also when it came before the link was recorded as ours.
                    sender.Close();
                }
            } else {
                kLog.WriteText("not an option the app sends; nothing done");
            }
        }
    } catch (const std::exception& error) {
        kLog.Write("request failed: {}", error.what());
        success = false;
    } catch (...) {
        success = false;
    }
    // Has its own try because the link may have been closed just above; a failure to send is
    // logged and goes no further.
    try {
        request.SendResponse({{"response", success ? "success" : "fail"}});
    } catch (const std::exception& error) {
        kLog.Write("cannot answer: {}", error.what());
    }
}

void Tendrel::OnServiceClosed(Ipc::TendrelConnection& /*sender*/, const Ipc::TendrelClosedEventArgs& args) {
    kLog.Write("the app closed the link (status {})", static_cast<int>(args.Status));
    // serviceExitCode_ is left alone, so an app that goes away after a successful opening gives
    // exit code 0.
    exitRequested_ = true;
}

void Tendrel::CloseConnection() {
    std::shared_ptr<Ipc::TendrelConnection> connection;
    {
        std::lock_guard lock(connectionMutex_);
        // The pointer is taken out under the lock, so a second caller finds null and does nothing.
        connection = std::move(connection_);
        connection_.reset();
    }
    if (connection) {
        connection->Close();
    }
}

}  // namespace Rivulo::Helper
