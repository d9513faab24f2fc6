#pragma once

// The platform under the app object: every step of its start-up that touches the toolkit, the
// helper program or the process goes through here, so that tests replace them one by one. The
// defaults are the real Qt-free behaviour; the Qt host (QtAppHost) adds the toolkit's part.

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/Model/SettingsManager.h"
#include "app/shell/IMainFrame.h"
#include "app/shell/theme/ThemeManager.h"
#include "platform/core/Task.h"

namespace Rivulo {

// The platform's suspension of the app (sleep, the end of the session): the time by which the
// app must be at rest, and a deferral that tells the platform the app is done. The host's
// completion runs once, when the deferral taken is completed, or when the handler returned
// without taking one. Thread-safe.
class SuspendingOperation : public std::enable_shared_from_this<SuspendingOperation> {
public:
    class Deferral {
    public:
        explicit Deferral(std::shared_ptr<SuspendingOperation> operation) : operation_(std::move(operation)) {}
        // Idempotent.
        void Complete();

    private:
        std::shared_ptr<SuspendingOperation> operation_;
    };

    SuspendingOperation(std::chrono::system_clock::time_point deadline, std::function<void()> completed);

    std::chrono::system_clock::time_point Deadline() const noexcept { return deadline_; }
    Deferral GetDeferral();
    bool IsDeferred() const;
    // The host's side: completes unless a deferral was taken (then the deferral completes it).
    void HandlerReturned();

private:
    void Complete();

    std::chrono::system_clock::time_point deadline_;
    mutable std::mutex mutex_;
    std::function<void()> completed_;  // under mutex_; run once
    bool deferred_ = false;            // under mutex_
};

class AppHost {
public:
    using FailureHandler = std::function<void(std::exception_ptr)>;

    virtual ~AppHost() = default;

    // The telemetry kit: nothing is collected on this system.
    virtual void StartTelemetry() {}
    // Routes failures that escape a UI event handler to `handler`.
    virtual void HookUnhandledException(FailureHandler handler) { static_cast<void>(handler); }
    // The application's markup (style, QML engine, the resources it declares).
    virtual void LoadMarkup() {}

    // The full-trust contract: the helper program beside this one.
    virtual bool IsFullTrustContractPresent();
    // Starts the helper, with the parameter group as its option (none: its default command line).
    // Fails (std::runtime_error) when it cannot be started.
    virtual Platform::Task<void> LaunchFullTrustProcessAsync(std::optional<std::string> parameterGroup);

    virtual std::unique_ptr<Model::SettingsManager> CreateSettingsManager();
    // Console pointer and sound modes; the device is never a console here.
    virtual void SetRequiresPointerMode(bool whenRequested) { static_cast<void>(whenRequested); }
    virtual void SetElementSoundPlayerAuto() {}

    // Runs on a pool thread.
    virtual void SetPrimaryLanguageOverride(const std::string& language) { static_cast<void>(language); }
    // Store notifications do not exist here: completes at once.
    virtual Platform::Task<void> RegisterNotificationChannelAsync();

    virtual void HookUnobservedFailures(FailureHandler handler);
    // The platform's suspending event (sleep, the end of the session), on the UI thread.
    using SuspendingHandler = std::function<void(std::shared_ptr<SuspendingOperation>)>;
    virtual void HookSuspending(SuspendingHandler handler) { static_cast<void>(handler); }
    // The platform's resuming event (the system woke up), on the UI thread.
    virtual void HookResuming(std::function<void()> handler) { static_cast<void>(handler); }
    // The platform's toasts: App::ShowToast reaches them once hooked; a click on a toast with a
    // launch text comes back as `launched` (UI thread). Unhooked, toasts are logged.
    virtual void HookToasts(std::function<void(const std::string& launch)> launched) { static_cast<void>(launched); }

    // The picker of the user's own background picture; none: choosing one is cancelled at once.
    virtual std::shared_ptr<Model::IPicturePicker> CreatePicturePicker() { return nullptr; }

    // The main frame, created once by the first activation.
    virtual std::unique_ptr<IMainFrame> CreateMainFrame() = 0;

    // The folder of the helper program: this program's own folder unless set (tests).
    static std::filesystem::path HelperFolder();
    static void SetHelperFolder(std::optional<std::filesystem::path> folder);
    // The helper program is an executable file in HelperFolder.
    static bool IsHelperProgramPresent();
};

}  // namespace Rivulo
