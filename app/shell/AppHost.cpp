/*
 * Supplies the default, toolkit-free behaviour under the app object: launching the helper program,
 * building the settings manager and completing a suspension. The presence check and the launch
 * both take their path from one process-wide folder setting, so they look in the same place unless
 * it is changed in between. A suspension holds a one-shot callback, reached either through a
 * deferral or by the handler returning without one.
 */
#include "app/shell/AppHost.h"

#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <utility>

#include "ads/analytics/AppAnalytics.h"
#include "app/shell/BrandLoader.h"
#include "platform/core/WorkerPool.h"
#include "platform/ipc/PackageNames.h"
#include "platform/ipc/ProcessLauncher.h"

namespace Rivulo {

namespace {

std::mutex gFolderMutex;
std::optional<std::filesystem::path> gHelperFolder;

}  // namespace

SuspendingOperation::SuspendingOperation(std::chrono::system_clock::time_point deadline, std::function<void()> completed)
    : deadline_(deadline), completed_(std::move(completed)) {}

// Has to be called before the handler returns, because HandlerReturned tests the flag just once.
// The deferral shares ownership, so the operation must already be held by a shared_ptr.
SuspendingOperation::Deferral SuspendingOperation::GetDeferral() {
    {
        std::lock_guard lock(mutex_);
        deferred_ = true;
    }
    return Deferral(shared_from_this());
}

bool SuspendingOperation::IsDeferred() const {
    std::lock_guard lock(mutex_);
    return deferred_;
}

void SuspendingOperation::HandlerReturned() {
    if (!IsDeferred()) {
        Complete();
    }
}

void SuspendingOperation::Complete() {
    std::function<void()> completed;
    {
        std::lock_guard lock(mutex_);
        // Taking the callback out under the lock leaves nothing for a second call to run; calling
        // it after the lock is released lets it use IsDeferred without deadlocking.
        completed = std::exchange(completed_, nullptr);
    }
    if (completed) {
        completed();
    }
}

void SuspendingOperation::Deferral::Complete() {
    if (auto operation = std::exchange(operation_, nullptr)) {
        operation->Complete();
    }
}

std::filesystem::path AppHost::HelperFolder() {
    {
        std::lock_guard lock(gFolderMutex);
        if (gHelperFolder) {
            return *gHelperFolder;
        }
    }
    return Platform::Ipc::CurrentExecutablePath().parent_path();
}

void AppHost::SetHelperFolder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(gFolderMutex);
    gHelperFolder = std::move(folder);
}

bool AppHost::IsFullTrustContractPresent() { return IsHelperProgramPresent(); }

bool AppHost::IsHelperProgramPresent() {
    std::filesystem::path helper = HelperFolder() / Platform::Ipc::kHelperProgramName;
    // With the error_code overload a missing file or folder gives false instead of an exception.
    std::error_code error;
    return std::filesystem::is_regular_file(helper, error) && ::access(helper.c_str(), X_OK) == 0;
}

Platform::Task<void> AppHost::LaunchFullTrustProcessAsync(std::optional<std::string> parameterGroup) {
    std::vector<std::string> arguments;
    if (parameterGroup) {
        arguments.push_back(*parameterGroup);
    }
    Platform::Ipc::LaunchResult result =
        Platform::Ipc::LaunchProgramIn(HelperFolder(), Platform::Ipc::kHelperProgramName, arguments);
    if (!result.Success) {
        // The failure travels in the task: App::SendCommand, for one, reports it and returns
        // false.
        throw std::runtime_error("the helper program cannot be started: " + result.Error);
    }
    co_return;
}

std::unique_ptr<Model::SettingsManager> AppHost::CreateSettingsManager() {
    Model::SettingsManager::Options options;
    options.BrandString = [](std::string_view key) -> std::optional<std::string> {
        try {
            // A key the brand lacks becomes an absent value; other exceptions pass through to the
            // caller.
            return BrandLoader().GetString(key);
        } catch (const KeyNotFoundException&) {
            return std::nullopt;
        }
    };
    options.TrackEvent = [](const Model::UsageEvent& event) {
        Orvel::Analytics::AppAnalytics::TrackEvent(static_cast<Orvel::Analytics::EventLevel>(event.Level),
                                                   event.Category, event.Action, event.Label);
    };
    return std::make_unique<Model::SettingsManager>(std::move(options));
}

Platform::Task<void> AppHost::RegisterNotificationChannelAsync() {
    co_return;
}

void AppHost::HookUnobservedFailures(FailureHandler handler) {
    Platform::SetUnobservedFailureHandler(std::move(handler));
}

}  // namespace Rivulo
