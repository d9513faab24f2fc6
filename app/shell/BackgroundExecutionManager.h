#pragma once

// Keeps downloads running while the window is away and the screen on while torrents are active.
// One of three ways to stay alive in the background: the helper program's background mode (when
// it was started at start-up: nothing else is made), a looping background track (the option
// "IsBackgroundDownloadOnBatteryPowerEnabled"), or an extended-execution session. Only one of the
// last two exists at a time: choosing one stops and drops the other. Independently a display request
// is held while torrents are active and "IsPreventSleepEnabled" is on.
//
// Threads: made, used and destroyed on the UI thread (the dispatcher's). The torrent list's state
// changes come on any thread: OnTorrentsStateChanged (and the handler Subscribe adds) posts all of
// its work to the dispatcher, so the managers and the display request are touched only there.
// Work still queued when the manager goes does nothing. Failures are reported (TrackException
// "OnError") and leave the state as it was; nothing escapes.

#include <functional>
#include <memory>
#include <string>

#include "app/shell/BackgroundPlayerManager.h"
#include "app/shell/ExtendedExecutionManager.h"
#include "lib/utils/Event.h"
#include "platform/core/Executor.h"
#include "platform/core/Task.h"
#include "platform/mediacontrols/SystemMediaTransportControls.h"
#include "platform/power/IDisplayRequest.h"

namespace Rivulo {

namespace Model {
class SettingsManager;
class TorrentsManager;
}  // namespace Model

class BackgroundExecutionManager {
public:
    // What the manager reaches the system and the app through.
    struct Facilities {
        std::function<std::unique_ptr<Platform::IDisplayRequest>()> CreateDisplayRequest;
        ExtendedExecutionManager::SessionFactory CreateSession;
        std::shared_ptr<Platform::MediaControls::SystemMediaTransportControls> MediaControls;
        BackgroundPlayerManager::TrackOpener OpenTrack;
        // App::SendCommand, App::SendCommandToServiceConnection.
        std::function<Platform::Task<bool>(std::string)> SendCommand;
        std::function<Platform::Task<bool>(std::string)> SendCommandToServiceConnection;
        // The torrent list's IsActive and IsDownloading (false without a list).
        std::function<bool()> IsActive;
        std::function<bool()> IsDownloading;
    };
    // The desktop's: the session's screen saver, logind sleep locks, the helper through the App,
    // the App's torrent list. UI thread.
    static Facilities DesktopFacilities();

    static constexpr const char* DisplayReason = "Torrents are active";

    // mediaElement (may be null) outlives the manager.
    BackgroundExecutionManager(std::shared_ptr<Platform::IExecutor> dispatcher, IMediaElement* mediaElement,
                               bool useDesktopBridge, Model::SettingsManager& settings, Facilities facilities);
    ~BackgroundExecutionManager();

    BackgroundExecutionManager(const BackgroundExecutionManager&) = delete;
    BackgroundExecutionManager& operator=(const BackgroundExecutionManager&) = delete;

    void ResetMode();
    bool IsBackgroundDownloadEnabled() const;
    // Any thread, while the manager lives; sender: the torrent list raising it.
    void OnTorrentsStateChanged(const Model::TorrentsManager* sender, bool active);
    // Follows the list's TorrentsStateChanged (safe against raises still running after the
    // manager went); the token removes it again.
    Orvel::Utils::Event<Model::TorrentsManager, bool>::Token Subscribe(Model::TorrentsManager& torrents);
    void UpdateBackgroundExecution(bool active);
    void RestoreIfNeeded(bool active);
    // Fire-and-forget; the helper's mode only.
    void EnableBackgroundModeViaDesktopBridge(bool enable);
    void EnablePreventSleep();
    void DisablePreventSleep();
    void ResetPreventSleep();
    void GrabDisplay();
    void ReleaseDisplay();
    void UnubscribeEvents();

    bool UseDesktopBridge() const noexcept { return useDesktopBridge_; }
    BackgroundPlayerManager* Player() const noexcept { return player_.get(); }
    ExtendedExecutionManager* Extended() const noexcept { return extended_.get(); }
    bool HoldsDisplayRequest() const noexcept { return activeDisplayRequest_ != nullptr; }

private:
    static void Dispatch(const std::shared_ptr<Platform::IExecutor>& dispatcher,
                         std::weak_ptr<BackgroundExecutionManager*> manager, const Model::TorrentsManager* sender,
                         bool active);
    void PreventSleep(const Model::TorrentsManager* sender);
    void Apply(bool active);
    static void OnError(std::exception_ptr error);
    bool ShouldPreventSleep() const;

    std::shared_ptr<Platform::IExecutor> dispatcher_;
    IMediaElement* mediaElement_;
    bool useDesktopBridge_;
    Model::SettingsManager& settings_;
    Facilities facilities_;
    std::unique_ptr<BackgroundPlayerManager> player_;
    std::unique_ptr<ExtendedExecutionManager> extended_;
    std::unique_ptr<Platform::IDisplayRequest> activeDisplayRequest_;
    // Posted work holds it weakly: gone with the manager.
    std::shared_ptr<BackgroundExecutionManager*> self_;
};

}  // namespace Rivulo
