/*
 * Ties a BackgroundExecutionManager to one torrent list for as long as this object lives. FromApp
 * collects what the manager needs from the running app; the constructor makes the manager,
 * publishes it, sets it to the list's present state and only then subscribes it to state changes.
 * The destructor detaches it from its events before the owner is told that it is going.
 * Activations pass through OnActivated, which reads the list afresh each time.
 */
#include "app/shell/frame/FrameBackground.h"

#include <stdexcept>

#include "app/shell/App.h"
#include "platform/core/MainThread.h"

namespace Rivulo {

std::optional<FrameBackground::Needs> FrameBackground::FromApp() {
    App* app = App::Instance();
    if (app == nullptr) {
        return std::nullopt;
    }
    Needs needs;
    needs.Settings = &app->SettingsManager();
    needs.BackgroundProcessLaunched = app->IsBackgroundProcessLaunched();
    needs.Published = [](BackgroundExecutionManager* manager) {
        if (App* now = App::Instance()) {
            now->SetBackgroundManager(manager);
        }
    };
    needs.Withdrawn = [](BackgroundExecutionManager* manager) {
        // The slot is cleared only while it still holds this manager, so a late withdrawal cannot
        // wipe out one published since.
        if (App* now = App::Instance(); now != nullptr && now->BackgroundManager() == manager) {
            now->SetBackgroundManager(nullptr);
        }
    };
    return needs;
}

FrameBackground::FrameBackground(Model::TorrentsManager& torrents, Needs needs)
    : torrents_(torrents), withdrawn_(std::move(needs.Withdrawn)) {
    if (needs.Settings == nullptr) {
        throw std::invalid_argument("the frame's background work needs the settings");
    }
    // Needs' own facilities are moved out when given. The two activity callbacks are then
    // overwritten in either case, so a caller's versions of them are never used.
    BackgroundExecutionManager::Facilities facilities =
        needs.Facilities ? std::move(*needs.Facilities) : BackgroundExecutionManager::DesktopFacilities();
    // The manager lives inside this object, which goes before the list.
    facilities.IsActive = [&torrents] { return torrents.IsActive(); };
    facilities.IsDownloading = [&torrents] { return torrents.IsDownloading(); };
    manager_ = std::make_unique<BackgroundExecutionManager>(Platform::MainThreadDispatcher(), &mediaElement_,
                                                            needs.BackgroundProcessLaunched, *needs.Settings,
                                                            std::move(facilities));
    if (needs.Published) {
        needs.Published(manager_.get());
    }
    // A subscription reports only later changes, so a download already running has to be passed on
    // here.
    manager_->UpdateBackgroundExecution(torrents_.IsDownloading());
    manager_->EnableBackgroundModeViaDesktopBridge(needs.Settings->IsBackgroundDownloadEnabled());
    token_ = manager_->Subscribe(torrents_);
}

// The list outlives this object, so its handler must go first; the manager itself is still alive
// when withdrawn_ receives its address.
FrameBackground::~FrameBackground() {
    torrents_.TorrentsStateChanged.Remove(token_);
    manager_->UnubscribeEvents();
    if (withdrawn_) {
        withdrawn_(manager_.get());
    }
}

void FrameBackground::OnActivated() { manager_->RestoreIfNeeded(torrents_.IsDownloading()); }

}  // namespace Rivulo
