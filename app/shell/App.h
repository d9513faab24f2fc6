#pragma once

// The one application object of the process: start-up, activations, the helper program's control
// and the registry of the app's global services.
//
// Threads: the constructor and every activation run on the UI thread. InitializeManagersAsync's
// job runs on the pool. OnBackgroundActivated and OnTaskCanceled arrive on the app-service link's
// threads; the connection slot they write is guarded by a lock, and SendCommandToServiceConnection
// reads it from any thread. TaskScheduler_UnobservedTaskException runs wherever a failure went
// unobserved. Instance() may be read from any thread while the App lives.
//
// Failures: a failing start-up step (telemetry to the first manager job) is reported and ends
// start-up, the constructor rethrowing it; the entry point prints it and exits 1 (RunGuarded).
// Activation, frame creation and handler failures are reported and swallowed.

#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ads/AdsConfig.h"
#include "ads/banners/IBanner.h"
#include "app/Model/SettingsManager.h"
#include "app/shell/AppHost.h"
#include "app/shell/IMainFrame.h"
#include "app/shell/theme/ThemeManager.h"
#include "platform/appmodel/Activation.h"
#include "platform/core/Task.h"
#include "platform/ipc/AppServiceListener.h"
#include "platform/ipc/TendrelConnection.h"

namespace Orvel::UniversalBanner::UWP {
class VideoAdManager;
}

namespace Rivulo {

namespace Model {
class AppLifecycle;
class TorrentsManager;
}
class BackgroundExecutionManager;
class LiveTilesManager;

class App {
public:
    explicit App(AppHost& host);
    ~App();

    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The running app object; null when there is none.
    static App* Instance() noexcept;

    IMainFrame* MainFrame() const noexcept { return mainFrame_.get(); }
    const std::string& Arguments() const noexcept { return arguments_; }
    Model::SettingsManager& SettingsManager() const noexcept { return *settingsManager_; }
    // The theme and background service (also the QML singleton ThemeManager).
    Model::ThemeManager& ThemeManager() const noexcept { return *themeManager_; }
    Model::TorrentsManager* TorrentsManager() const noexcept { return torrentsManager_; }
    void SetTorrentsManager(Model::TorrentsManager* manager) noexcept { torrentsManager_ = manager; }
    // The background execution manager the main frame made once loaded (and owns); none before.
    BackgroundExecutionManager* BackgroundManager() const noexcept { return backgroundManager_; }
    void SetBackgroundManager(BackgroundExecutionManager* manager) noexcept { backgroundManager_ = manager; }
    // The live tile's manager, made on the first read (which sends the logo and what's-new tiles).
    // UI thread.
    Rivulo::LiveTilesManager& LiveTilesManager();
    // The application's lifecycle events the torrent list follows (Resuming after sleep).
    Model::AppLifecycle& Lifecycle() const noexcept { return *lifecycle_; }
    // The build's one advertising switch.
    static constexpr bool IsVideoAdsActive() noexcept { return Ads::kAdsEnabled; }
    // The video-ad manager; none until InitAdvertising has made it.
    Orvel::UniversalBanner::UWP::VideoAdManager* VideoAd() const noexcept { return videoAd_.get(); }
    bool IsBackgroundProcessLaunched() const noexcept { return isBackgroundProcessLaunched_.load(); }
    // The helper program lies beside ours (AppHost::HelperFolder) and can be run.
    static bool IsDesktopBridgeEnabled();

    // One activation of the platform, routed to the callback of its kind.
    void Activate(const Platform::AppModel::Activation& activation);
    void OnLaunched(const std::string& arguments);
    // A protocol activation (a magnet link, or the helper's "launchatstartup:").
    void OnActivated(const std::string& uri);
    void OnFileActivated(const std::vector<std::filesystem::path>& files);
    void CreateMainFrameAndShow(const NavigationParameter& parameter);

    static void CreateAppAnalytics();
    void InitAdvertising();

    // What the video-ad manager's relay reports; the app's own handlers are attached by InitAdvertising.
    using VideoAdError = Orvel::UniversalBanner::UWP::Analytics::ErrorEventArgs;
    using VideoAdEvent = Orvel::UniversalBanner::UWP::Analytics::AnalyticsEventArgs;
    Orvel::Utils::Event<App, VideoAdError> VideoAdErrorHandler;
    Orvel::Utils::Event<App, VideoAdEvent> VideoAdAnalyticsHandler;
    void App_VideoAdErrorHandler(const VideoAdError& e);
    void App_VideoAdAnalyticsHandler(const VideoAdEvent& e);

    // The platform suspends the app: the torrent list comes to rest, the user is warned while
    // downloads ran, and the deferral is completed in every case. UI thread.
    void OnSuspending(std::shared_ptr<SuspendingOperation> operation);
    static void ShowSuspendToast();
    // Where toasts go (the toast markup, and what a click on it runs: nothing for a toast whose
    // launch text comes back as a launch); until set, they are logged. Any thread.
    using ToastSink = std::function<void(const std::string& toastXml, std::function<void()> onClick)>;
    static void SetToastSink(ToastSink sink);
    static void ShowToast(const std::string& toastXml, std::function<void()> onClick = {});

    void App_UnhandledException(std::exception_ptr error);
    static void TaskScheduler_UnobservedTaskException(std::exception_ptr error);

    // Helper program control.
    void LaunchBackgroundProcess();
    // Starts the helper with the parameter group; true when it started.
    static Platform::Task<bool> SendCommand(std::string parameterGroup);
    // Sends {"commandline": option} to the helper's connection; true when it answered "success".
    static Platform::Task<bool> SendCommandToServiceConnection(std::string option);
    // The helper opened its connection (the app service "CommunicationService").
    void OnBackgroundActivated(const std::shared_ptr<Platform::Ipc::TendrelConnection>& connection);
    // The connection ended: the slot is cleared when it still holds that connection.
    static void OnTaskCanceled(Platform::Ipc::TendrelConnection& connection);
    static std::shared_ptr<Platform::Ipc::TendrelConnection> Connection();

private:
    void InitializeManagersAsync();
    Platform::Task<void> OnSuspendingAsync(std::shared_ptr<SuspendingOperation> operation);
    // Ends what the app started (helper service, background jobs' access); the destructor's work.
    void Retire();
    Platform::Task<void> LaunchBackgroundProcessAsync();
    void StartHelperService();
    // Stops listening and lets the helper's connection go.
    void StopHelperService();

    // What the app's own background jobs reach it through: cleared (under its lock) when the app
    // goes, so that a job running late touches neither it nor its host.
    struct Lifetime {
        std::mutex Mutex;
        App* Owner = nullptr;
    };

    AppHost& host_;
    std::shared_ptr<Lifetime> lifetime_;
    // Before the frame: the torrent list the frame owns follows it until it goes.
    std::unique_ptr<Model::AppLifecycle> lifecycle_;
    std::unique_ptr<Model::SettingsManager> settingsManager_;
    std::unique_ptr<Model::ThemeManager> themeManager_;
    std::unique_ptr<IMainFrame> mainFrame_;
    std::string arguments_;
    Model::TorrentsManager* torrentsManager_ = nullptr;
    BackgroundExecutionManager* backgroundManager_ = nullptr;
    std::unique_ptr<Rivulo::LiveTilesManager> liveTilesManager_;
    std::atomic<bool> isBackgroundProcessLaunched_{false};
    std::unique_ptr<Platform::Ipc::AppServiceListener> helperService_;
    // Last: it goes first, before the handler lists its relay raises.
    std::unique_ptr<Orvel::UniversalBanner::UWP::VideoAdManager> videoAd_;
};

// Runs the program's body; a failure that escapes it is printed to standard error and gives 1.
int RunGuarded(const std::function<int()>& body, std::ostream& errors);

}  // namespace Rivulo
