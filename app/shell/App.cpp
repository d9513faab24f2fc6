/*
 * Builds the app's services in a fixed order, then turns each activation into a page of the one
 * main frame. Launch, protocol and file activations share a path: analytics, advertising, then
 * CreateMainFrameAndShow. Analytics comes first so that failures in the later steps can be tracked
 * as well as logged. Pool work reaches the app only through the shared Lifetime, which Retire
 * empties both after a failed constructor and in the destructor.
 */
#include "app/shell/App.h"

#include <ostream>

#include "ads/analytics/AnalyticsServiceFactory.h"
#include "ads/analytics/AppAnalytics.h"
#include "ads/banners/AdsAddresses.h"
#include "ads/videoads/VideoAdManager.h"
#include "app/Model/TorrentsManager.h"
#include "app/shell/BrandLoader.h"
#include "app/shell/LiveTilesManager.h"
#include "app/shell/common/ExceptionSource.h"
#include "lib/utils/uwp/Helper.h"
#include "platform/core/ExceptionText.h"
#include "platform/core/Log.h"
#include "platform/core/WorkerPool.h"

namespace Rivulo {

namespace Analytics = Orvel::Analytics;
using Platform::AppModel::Activation;
using Platform::AppModel::ActivationKind;

namespace {

const Platform::Logger kLog("app");

std::atomic<App*> gInstance{nullptr};

// The log line is written before tracking, so it remains even if the tracking throws.
void Report(const std::exception_ptr& error, const char* operation) {
    kLog.Write("{} failed: {}", operation, Platform::DescribeException(error));
    Analytics::AppAnalytics::TrackException(error, operation);
}

}  // namespace

App::App(AppHost& host)
    : host_(host), lifetime_(std::make_shared<Lifetime>()), lifecycle_(std::make_unique<Model::AppLifecycle>()) {
    // Needs no lock yet, as no job has been given the Lifetime.
    lifetime_->Owner = this;
    gInstance = this;
    // Steps 3 to 9: a failure ends start-up.
    try {
        host_.StartTelemetry();
        host_.HookUnhandledException([this](std::exception_ptr error) { App_UnhandledException(error); });
        host_.LoadMarkup();
        StartHelperService();
        LaunchBackgroundProcess();
        // Comes before the theme manager, which is handed a raw pointer to the settings; the
        // member order also destroys the theme manager first.
        settingsManager_ = host_.CreateSettingsManager();
        themeManager_ = std::make_unique<Model::ThemeManager>(settingsManager_.get());
        themeManager_->SetPicturePicker(host_.CreatePicturePicker());
        Model::ThemeManager::SetCurrent(themeManager_.get());
        if (Orvel::Utils::UWP::Helper::GetDeviceFormFactorType() ==
            Orvel::Utils::UWP::DeviceFamilyType::XBox) {
            host_.SetRequiresPointerMode(settingsManager_->IsGamepadControllerEnabled());
            host_.SetElementSoundPlayerAuto();
        }
        // Needs the settings for the language. Failures inside the job are reported there and do
        // not reach this try block; only a failure to start it ends the constructor.
        InitializeManagersAsync();
    } catch (...) {
        Report(std::current_exception(), ".ctor");
        // A constructor that throws gets no destructor call, so the clean-up is done by hand.
        // Retire copes with a theme manager that was not made yet.
        Retire();
        throw;
    }
    // Steps 11 and 12: a failure is only reported.
    try {
        host_.HookUnobservedFailures(
            [](std::exception_ptr error) { TaskScheduler_UnobservedTaskException(error); });
        host_.HookSuspending([this](std::shared_ptr<SuspendingOperation> operation) { OnSuspending(std::move(operation)); });
        // A click on the suspend warning comes back as a launch with its text.
        host_.HookToasts([this](const std::string& launch) { OnLaunched(launch); });
        // The torrent list follows the resuming itself.
        host_.HookResuming([this] { lifecycle_->Resuming.Raise(*lifecycle_, Model::ResumingEventArgs{}); });
    } catch (...) {
        Report(std::current_exception(), ".ctor");
    }
}

App::~App() {
    SetToastSink(nullptr);
    Retire();
}

// Detaches the app while its members still exist. Taking the lock waits for a job that is inside
// its locked part, and a job arriving later finds no owner and ends.
void App::Retire() {
    {
        std::lock_guard lock(lifetime_->Mutex);
        lifetime_->Owner = nullptr;
    }
    StopHelperService();
    // Clears the global pointer only if it is still this app's manager, leaving one that somebody
    // else has set.
    if (themeManager_ && Model::ThemeManager::Current() == themeManager_.get()) {
        Model::ThemeManager::SetCurrent(nullptr);
    }
    gInstance = nullptr;
}

LiveTilesManager& App::LiveTilesManager() {
    if (!liveTilesManager_) {
        liveTilesManager_ = std::make_unique<Rivulo::LiveTilesManager>();
    }
    return *liveTilesManager_;
}

App* App::Instance() noexcept {
    return gInstance.load();
}

void App::Activate(const Activation& activation) {
    switch (activation.Kind) {
        case ActivationKind::Launch:
            OnLaunched(activation.Arguments);
            break;
        case ActivationKind::Protocol:
            OnActivated(activation.Uri);
            break;
        case ActivationKind::File:
            OnFileActivated(activation.Files);
            break;
    }
}

void App::OnLaunched(const std::string& arguments) {
    kLog.Write("launch activation: {}", arguments);
    // Stored before the frame is shown, because CreateMainFrameAndShow reads it to choose between
    // raising the window and navigating. Protocol and file activations leave it as it was.
    arguments_ = arguments;
    CreateAppAnalytics();
    InitAdvertising();
    CreateMainFrameAndShow(std::monostate{});
}

void App::OnActivated(const std::string& uri) {
    kLog.Write("protocol activation: {}", uri);
    CreateAppAnalytics();
    InitAdvertising();
    // The frame is shown without a parameter first, and the address is navigated to afterwards. A
    // magnet link on a fresh start thus causes two navigations: the default one, then the link.
    CreateMainFrameAndShow(std::monostate{});
    try {
        // The helper sends its start-up launch to an app that may be running already: a window
        // that shows a page (the add page of the file it was started with) is only brought up,
        // not covered by another list page.
        if (mainFrame_ && uri == "launchatstartup:" && mainFrame_->HasContent()) {
            mainFrame_->Activate();
        } else if (mainFrame_) {
            mainFrame_->Navigate(uri);
        }
    } catch (...) {
        Report(std::current_exception(), "OnActivated");
    }
}

void App::OnFileActivated(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        kLog.Write("file activation: {}", file.string());
    }
    NavigationParameter parameter;
    // An empty list leaves the parameter default-constructed instead of passing on an empty set of
    // files.
    if (!files.empty()) {
        parameter = files;
    }
    CreateAppAnalytics();
    InitAdvertising();
    CreateMainFrameAndShow(parameter);
}

// Makes the frame on first use and reuses it afterwards. If making it throws, mainFrame_ stays
// null and the next activation tries again; if only the navigation throws, the frame is kept.
void App::CreateMainFrameAndShow(const NavigationParameter& parameter) {
    try {
        if (!mainFrame_) {
            mainFrame_ = host_.CreateMainFrame();
            if (auto service = Analytics::AppAnalytics::Current()) {
                service->OnMainFrameCreated();
            }
        }
        // Three cases: files navigate with their list; a launch without arguments, when a page is
        // already showing, just raises the window; anything else, such as a first launch or one
        // with arguments, navigates to the default page.
        if (!std::holds_alternative<std::monostate>(parameter)) {
            mainFrame_->Navigate(parameter);
        } else if (mainFrame_->HasContent() && arguments_.empty()) {
            mainFrame_->Activate();
        } else {
            mainFrame_->Navigate(std::monostate{});
        }
    } catch (...) {
        Report(std::current_exception(), "CreateMainFrameAndShow");
    }
}

// Called on every activation, but does nothing once a service is current.
void App::CreateAppAnalytics() {
    if (Analytics::AppAnalytics::Current()) {
        return;
    }
    try {
        std::string secret = BrandLoader().GetString("MobileCenterAppSecret");
        std::vector<std::shared_ptr<Analytics::IAnalyticsService>> services;
        services.push_back(
            Analytics::AnalyticsServiceFactory::CreateStoreAnalyticsService(Analytics::EventLevel::Notify));
        // Without a secret the store service is the only one in the group.
        if (!secret.empty()) {
            services.push_back(Analytics::AnalyticsServiceFactory::CreateAppCenterAnalyticsService(
                Analytics::EventLevel::Info, secret, std::nullopt));
        }
        auto multi = Analytics::AnalyticsServiceFactory::CreateMultiAnalyticsService(std::move(services));
        // Made current before Start, so a Start that throws leaves it registered and the next
        // activation builds no second one.
        Analytics::AppAnalytics::SetCurrent(multi);
        multi->Start();
    } catch (...) {
        // There is no service to report to.
        kLog.Write("analytics could not start: {}", Platform::ExceptionMessage(std::current_exception()));
    }
}

void App::InitAdvertising() {
    // Once the manager exists, later activations stop here, so the handlers are not added again
    // and the list is not loaded twice.
    if (!IsVideoAdsActive() || videoAd_) {
        return;
    }
    namespace Ads = Orvel::UniversalBanner::UWP;
    try {
        VideoAdErrorHandler.Add([this](App&, const VideoAdError& e) { App_VideoAdErrorHandler(e); });
        VideoAdAnalyticsHandler.Add([this](App&, const VideoAdEvent& e) { App_VideoAdAnalyticsHandler(e); });
        // The relay raises the app's own events instead of calling the handlers directly, so other
        // subscribers hear of them too. It captures this, hence the manager must not outlive the
        // app.
        auto relay = std::make_shared<Ads::Analytics>(
            [this](const VideoAdError& e) { VideoAdErrorHandler.Raise(*this, e); },
            [this](const VideoAdEvent& e) { VideoAdAnalyticsHandler.Raise(*this, e); });
        videoAd_ = std::make_unique<Ads::VideoAdManager>(relay, Ads::AdsAddresses::AdDuplexAppKey(),
                                                         Ads::DownloaderEnvironment::Default(),
                                                         Ads::VideoAdKits::Default(), Ads::AdsAddresses::VastPageUrl());
        videoAd_->Load(Ads::AdsAddresses::VideoListUrl(), false);
    } catch (...) {
        Report(std::current_exception(), "InitAdvertising");
    }
}

void App::App_VideoAdAnalyticsHandler(const VideoAdEvent& e) {
    if (Analytics::AppAnalytics::Current()) {
        Analytics::AppAnalytics::TrackEvent(Analytics::EventLevel::Info, "VideoAd", e.Title, e.Info);
    }
}

void App::App_VideoAdErrorHandler(const VideoAdError& e) {
    if (Analytics::AppAnalytics::Current()) {
        Analytics::AppAnalytics::TrackException(e.Ex, "App_VideoAdErrorHandler");
    }
}

// The last stop for a failure: one thrown while reporting is dropped, so that it does not escape
// into the hook's caller.
void App::App_UnhandledException(std::exception_ptr error) {
    try {
        Report(error, "App_UnhandledException");
    } catch (...) {
    }
}

void App::TaskScheduler_UnobservedTaskException(std::exception_ptr error) {
    try {
        // Failures marked as coming from advertising are dropped before anything is logged.
        if (Common::SourceOf(error) == Common::kAdvertisingSource) {
            return;
        }
        // Without an analytics service nothing is written to the log either, since Report does
        // both.
        if (Analytics::AppAnalytics::Current()) {
            Report(error, "TaskScheduler_UnobservedTaskException");
        }
    } catch (...) {
    }
}

void App::InitializeManagersAsync() {
    // The lambda captures nothing and takes its data as parameters. Parameters are copied into the
    // coroutine's frame, while captures would live in the temporary lambda, which is gone once
    // this statement ends, long before the pool resumes the job.
    Platform::FireAndForget(
        [](std::shared_ptr<Lifetime> lifetime, std::string language) -> Platform::Task<void> {
            try {
                co_await Platform::ResumeOn(Platform::PoolExecutor());
                Platform::Task<void> registered;
                {
                    // Held while the host is used, so Retire cannot finish and let the app go in
                    // the middle of these calls.
                    std::lock_guard lock(lifetime->Mutex);
                    if (lifetime->Owner == nullptr) {
                        co_return;
                    }
                    lifetime->Owner->host_.SetPrimaryLanguageOverride(language);
                    registered = lifetime->Owner->host_.RegisterNotificationChannelAsync();
                }
                // Awaited after the lock is released: the coroutine may resume on another thread,
                // which must not unlock this mutex, and Retire would otherwise block for the whole
                // registration.
                co_await registered;
            } catch (...) {
                Report(std::current_exception(), "InitializeManagersAsync");
            }
        }(lifetime_, settingsManager_->Language()));
}

// Catching here also guarantees unwinding, so the instance lock and the app are destroyed before
// the process exits. For example, RunApp's missing-window error ends as one printed line and exit
// code 1, while a normal return passes the body's code through.
int RunGuarded(const std::function<int()>& body, std::ostream& errors) {
    try {
        return body();
    } catch (...) {
        errors << "rivulo: start-up failed: " << Platform::ExceptionMessage(std::current_exception())
               << std::endl;
        return 1;
    }
}

}  // namespace Rivulo
