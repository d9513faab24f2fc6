// The app's side of the helper program: the start-up launch, launches with a parameter group, and
// the connection the helper opens back in service mode.

#include "app/shell/App.h"

#include "ads/analytics/AppAnalytics.h"
#include "platform/core/ExceptionText.h"
#include "platform/core/Log.h"
#include "platform/ipc/PackageNames.h"

namespace Rivulo {

namespace Ipc = Platform::Ipc;

namespace {

const Platform::Logger kLog("app");

// One slot for the whole process, written on the link's threads and read on the caller's.
std::mutex gConnectionMutex;
std::shared_ptr<Ipc::TendrelConnection> gConnection;

}  // namespace

void App::StartHelperService() {
    try {
        std::filesystem::path socket =
            Ipc::AppServiceListener::PrepareServiceSocket(Ipc::kPackageFamilyName, Ipc::kAppServiceName);
        helperService_ = std::make_unique<Ipc::AppServiceListener>(
            socket, [this](const std::shared_ptr<Ipc::TendrelConnection>& connection) {
                OnBackgroundActivated(connection);
            });
        helperService_->Start();
    } catch (const std::exception& error) {
        // Without it the helper's service mode has nobody to talk to; the app itself runs on.
        helperService_.reset();
        kLog.Write("the helper's service cannot listen: {}", error.what());
    }
}

void App::LaunchBackgroundProcess() {
    Platform::FireAndForget(LaunchBackgroundProcessAsync());
}

Platform::Task<void> App::LaunchBackgroundProcessAsync() {
    std::shared_ptr<Lifetime> lifetime = lifetime_;
    try {
        if (!host_.IsFullTrustContractPresent()) {
            co_return;
        }
        co_await host_.LaunchFullTrustProcessAsync(std::nullopt);
        std::lock_guard lock(lifetime->Mutex);
        if (lifetime->Owner != nullptr) {
            lifetime->Owner->isBackgroundProcessLaunched_ = true;
        }
    } catch (...) {
        // Swallowed without a report: the flag stays false.
        kLog.Write("the helper did not start: {}", Platform::ExceptionMessage(std::current_exception()));
    }
}

Platform::Task<bool> App::SendCommand(std::string parameterGroup) {
    try {
        App* app = Instance();
        if (app == nullptr) {
            throw std::logic_error("there is no app to start the helper");
        }
        co_await app->host_.LaunchFullTrustProcessAsync(parameterGroup);
        co_return true;
    } catch (...) {
        Orvel::Analytics::AppAnalytics::TrackException(std::current_exception(), "SendCommand");
        co_return false;
    }
}

Platform::Task<bool> App::SendCommandToServiceConnection(std::string option) {
    std::shared_ptr<Ipc::TendrelConnection> connection = Connection();
    if (!connection) {
        co_return false;
    }
    try {
        Platform::TaskCompletionSource<Ipc::TendrelResponse> answered;
        Platform::Task<Ipc::TendrelResponse> answer = answered.GetTask();
        connection->SendMessageAsync({{"commandline", option}},
                                     [answered](Ipc::TendrelResponse response) mutable {
                                         answered.TrySetResult(std::move(response));
                                     });
        Ipc::TendrelResponse response = co_await answer;
        auto it = response.Message.find("response");
        co_return it != response.Message.end() && it->second == "success";
    } catch (...) {
        co_return false;
    }
}

void App::OnBackgroundActivated(const std::shared_ptr<Ipc::TendrelConnection>& connection) {
    connection->SetServiceClosedHandler(
        [](Ipc::TendrelConnection& sender, const Ipc::TendrelClosedEventArgs&) { OnTaskCanceled(sender); });
    std::shared_ptr<Ipc::TendrelConnection> replaced;
    {
        std::lock_guard lock(gConnectionMutex);
        replaced = std::exchange(gConnection, connection);
    }
    kLog.WriteText("the helper connected");
    // A newer connection replaces the older one, which is let go here, off the lock.
    static_cast<void>(replaced);
}

void App::OnTaskCanceled(Ipc::TendrelConnection& connection) {
    std::shared_ptr<Ipc::TendrelConnection> cleared;
    {
        std::lock_guard lock(gConnectionMutex);
        if (gConnection.get() == &connection) {
            cleared = std::move(gConnection);
            gConnection.reset();
        }
    }
    if (cleared) {
        kLog.WriteText("the helper's connection ended");
    }
    // `cleared` may hold the last reference: the link's reader lets go of itself safely.
}

void App::StopHelperService() {
    if (helperService_) {
        helperService_->Stop();
    }
    std::shared_ptr<Ipc::TendrelConnection> connection;
    {
        std::lock_guard lock(gConnectionMutex);
        connection = std::move(gConnection);
        gConnection.reset();
    }
    if (connection) {
        connection->Close();
    }
}

std::shared_ptr<Ipc::TendrelConnection> App::Connection() {
    std::lock_guard lock(gConnectionMutex);
    return gConnection;
}

bool App::IsDesktopBridgeEnabled() {
    App* app = Instance();
    return app != nullptr ? app->host_.IsFullTrustContractPresent() : AppHost::IsHelperProgramPresent();
}

}  // namespace Rivulo
