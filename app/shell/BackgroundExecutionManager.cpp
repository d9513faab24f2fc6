/*
 * Turns the torrent list's active state into two effects: a background keep-alive and a held
 * display request. State changes are posted to the dispatcher, where PreventSleep settles the
 * display request and Apply starts or stops whichever keep-alive object ResetMode made. With the
 * desktop bridge ResetMode makes neither, so Apply has nothing to drive and the helper is
 * commanded separately. After a settings change UpdateBackgroundExecution stops the current kind,
 * chooses again and reapplies the state.
 */
#include "app/shell/BackgroundExecutionManager.h"

#include <sstream>

#include "ads/analytics/AppAnalytics.h"
#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentsManager.h"
#include "app/shell/App.h"
#include "platform/core/ExceptionText.h"
#include "platform/core/Log.h"
#include "platform/power/ExtendedExecution.h"
#include "platform/power/ScreenSaver.h"

namespace Rivulo {

namespace {

const Platform::Logger kLog("background");

// Looks the app and its list up on each call, so the answer is false before the list exists or
// after it has gone, and no pointer is kept between calls.
bool WithTorrents(bool (Model::TorrentsManager::*read)() const) {
    App* app = App::Instance();
    Model::TorrentsManager* torrents = app != nullptr ? app->TorrentsManager() : nullptr;
    return torrents != nullptr && (torrents->*read)();
}

}  // namespace

BackgroundExecutionManager::Facilities BackgroundExecutionManager::DesktopFacilities() {
    Facilities facilities;
    // Shared because std::function needs copyable captures and Facilities itself is copied; the
    // copies then all use the same screen saver object.
    auto screenSaver = std::make_shared<Platform::ScreenSaver>();
    facilities.CreateDisplayRequest = [screenSaver] {
        return screenSaver->CreateDisplayRequest(QString::fromLatin1(DisplayReason));
    };
    auto execution = std::make_shared<Platform::ExtendedExecution>();
    facilities.CreateSession = [execution] { return execution->CreateSession(); };
    facilities.MediaControls = std::make_shared<Platform::MediaControls::SystemMediaTransportControls>();
    // The app's element plays nothing: the track is named, not read.
    facilities.OpenTrack = [](const std::string&) -> Platform::Task<BackgroundPlayerManager::Track> {
        // The stream is empty but not null: the player's LoadAsync takes a null stream to mean
        // that the track has not been opened, and would ask for it again at the next start.
        return Platform::FromResult(BackgroundPlayerManager::Track{std::make_shared<std::istringstream>(), "audio/mpeg"});
    };
    facilities.SendCommand = [](std::string group) { return App::SendCommand(std::move(group)); };
    facilities.SendCommandToServiceConnection = [](std::string option) {
        return App::SendCommandToServiceConnection(std::move(option));
    };
    facilities.IsActive = [] { return WithTorrents(&Model::TorrentsManager::IsActive); };
    facilities.IsDownloading = [] { return WithTorrents(&Model::TorrentsManager::IsDownloading); };
    return facilities;
}

BackgroundExecutionManager::BackgroundExecutionManager(std::shared_ptr<Platform::IExecutor> dispatcher,
                                                       IMediaElement* mediaElement, bool useDesktopBridge,
                                                       Model::SettingsManager& settings, Facilities facilities)
    : dispatcher_(std::move(dispatcher)),
      mediaElement_(mediaElement),
      useDesktopBridge_(useDesktopBridge),
      settings_(settings),
      facilities_(std::move(facilities)),
      self_(std::make_shared<BackgroundExecutionManager*>(this)) {
    if (!facilities_.MediaControls) {
        facilities_.MediaControls = std::make_shared<Platform::MediaControls::SystemMediaTransportControls>();
    }
    ResetMode();
}

BackgroundExecutionManager::~BackgroundExecutionManager() {
    // Goes first so that work still queued on the dispatcher can no longer lock its weak pointer
    // and reach members that are being torn down.
    self_.reset();
    player_.reset();
    extended_.reset();
    activeDisplayRequest_.reset();
}

void BackgroundExecutionManager::OnError(std::exception_ptr error) {
    kLog.Write("background: {}", Platform::DescribeException(error));
    Orvel::Analytics::AppAnalytics::TrackException(error, "OnError");
}

bool BackgroundExecutionManager::IsBackgroundDownloadEnabled() const { return settings_.IsBackgroundDownloadEnabled(); }

void BackgroundExecutionManager::ResetMode() {
    if (useDesktopBridge_) {
        return;
    }
    // One kind at a time: audio and an extended session never both run.
    if (settings_.IsBackgroundDownloadOnBatteryPowerEnabled()) {
        extended_.reset();
        player_ = std::make_unique<BackgroundPlayerManager>(dispatcher_, mediaElement_, *facilities_.MediaControls,
                                                            facilities_.OpenTrack);
    } else {
        player_.reset();
        extended_ = std::make_unique<ExtendedExecutionManager>(dispatcher_, facilities_.CreateSession,
                                                               facilities_.IsDownloading);
    }
}

void BackgroundExecutionManager::Apply(bool active) {
    // The setting blocks only starting. With downloads in the background switched off, active =
    // true returns here, while active = false goes on and still stops whatever was running.
    if (!IsBackgroundDownloadEnabled() && active) {
        return;
    }
    if (player_) {
        if (active) {
            player_->StartPlayback();
        } else {
            player_->StopPlayback();
        }
    }
    if (extended_) {
        extended_->UpdateExtendedExecution(active);
    }
}

// Static, and given only a weak handle, so that it can be called from a thread on which the
// manager may already be gone. The lock and the use of the manager share one dispatcher turn, and
// the manager is destroyed on that same thread, so it cannot vanish between them. The sender is
// only compared with null, not dereferenced.
void BackgroundExecutionManager::Dispatch(const std::shared_ptr<Platform::IExecutor>& dispatcher,
                                          std::weak_ptr<BackgroundExecutionManager*> manager,
                                          const Model::TorrentsManager* sender, bool active) {
    // Only the dispatcher's thread reads the manager.
    dispatcher->Post([manager = std::move(manager), sender, active] {
        if (auto self = manager.lock()) {
            (*self)->PreventSleep(sender);
            (*self)->Apply(active);
        }
    });
}

void BackgroundExecutionManager::OnTorrentsStateChanged(const Model::TorrentsManager* sender, bool active) {
    Dispatch(dispatcher_, self_, sender, active);
}

Orvel::Utils::Event<Model::TorrentsManager, bool>::Token BackgroundExecutionManager::Subscribe(
    Model::TorrentsManager& torrents) {
    // Captures the dispatcher and the weak handle instead of this, since a raise may still be
    // running on another thread while the manager is destroyed.
    return torrents.TorrentsStateChanged.Add(
        [dispatcher = dispatcher_, weak = std::weak_ptr<BackgroundExecutionManager*>(self_)](
            Model::TorrentsManager& sender, bool active) { Dispatch(dispatcher, weak, &sender, active); });
}

void BackgroundExecutionManager::UpdateBackgroundExecution(bool active) {
    if (player_) {
        player_->StopPlayback();
    }
    if (extended_) {
        extended_->UpdateExtendedExecution(false);
    }
    ResetMode();
    ResetPreventSleep();
    // Comes after ResetMode so that it acts on the newly chosen kind, not on the one just stopped.
    Apply(active);
}

void BackgroundExecutionManager::RestoreIfNeeded(bool active) {
    ResetPreventSleep();
    // An inactive state always passes, an active one only while background download is enabled.
    // The background track has no restore step, so in that mode just the display request is
    // renewed.
    if ((IsBackgroundDownloadEnabled() || !active) && extended_) {
        extended_->RestoreExtendedExecutionIfNeeded(active);
    }
}

void BackgroundExecutionManager::EnableBackgroundModeViaDesktopBridge(bool enable) {
    if (!useDesktopBridge_) {
        return;
    }
    // The lambda has no captures: the facilities and the flag are parameters, which are copied
    // into the coroutine's frame and outlive both the temporary lambda and this manager. The
    // commands run in order, and their bool results are ignored, so a first command that returns
    // false does not hold back the second.
    Platform::FireAndForget(
        [](Facilities facilities, bool enable) -> Platform::Task<void> {
            co_await facilities.SendCommand(enable ? "--enablebackground" : "--disablebackground");
            if (enable) {
                co_await facilities.SendCommand("--service");
            } else {
                co_await facilities.SendCommandToServiceConnection("--disablebackgroundv2");
            }
        }(facilities_, enable),
        OnError);
}

bool BackgroundExecutionManager::ShouldPreventSleep() const {
    return facilities_.IsActive && facilities_.IsActive() && settings_.IsPreventSleepEnabled();
}

// Asks the torrent list afresh instead of using the posted flag, so the display request follows
// the state at the time the work runs.
void BackgroundExecutionManager::PreventSleep(const Model::TorrentsManager* sender) {
    if (sender == nullptr) {
        return;
    }
    try {
        if (ShouldPreventSleep()) {
            EnablePreventSleep();
        } else {
            DisablePreventSleep();
        }
    } catch (...) {
        OnError(std::current_exception());
    }
}

void BackgroundExecutionManager::EnablePreventSleep() {
    try {
        GrabDisplay();
    } catch (...) {
        OnError(std::current_exception());
    }
}

void BackgroundExecutionManager::DisablePreventSleep() {
    try {
        ReleaseDisplay();
    } catch (...) {
        OnError(std::current_exception());
    }
}

// Only renews a request already held, by releasing it and taking a new one; it neither takes a
// first request nor drops one that is no longer wanted.
void BackgroundExecutionManager::ResetPreventSleep() {
    try {
        if (ShouldPreventSleep() && activeDisplayRequest_) {
            ReleaseDisplay();
            GrabDisplay();
        }
    } catch (...) {
        OnError(std::current_exception());
    }
}

void BackgroundExecutionManager::GrabDisplay() {
    if (activeDisplayRequest_) {
        return;
    }
    std::unique_ptr<Platform::IDisplayRequest> request = facilities_.CreateDisplayRequest();
    request->RequestActive();
    // Stored only once RequestActive has succeeded. If that throws, the member stays null and the
    // next state change tries again.
    activeDisplayRequest_ = std::move(request);
}

void BackgroundExecutionManager::ReleaseDisplay() {
    if (activeDisplayRequest_) {
        // If this throws, the request is kept and HoldsDisplayRequest stays true, so a later
        // release can try again.
        activeDisplayRequest_->RequestRelease();
        activeDisplayRequest_.reset();
    }
}

void BackgroundExecutionManager::UnubscribeEvents() {
    try {
        if (player_) {
            player_->UnsubscribeEvents();
        }
    } catch (...) {
        OnError(std::current_exception());
    }
}

}  // namespace Rivulo
