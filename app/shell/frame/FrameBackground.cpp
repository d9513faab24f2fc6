#include "app/shell/frame/FrameBackground.h"

#include "app/shell/App.h"
#include "platform/core/MainThread.h"

namespace Rivulo {

FrameBackground::FrameBackground(Model::TorrentsManager& torrents,
                                 std::optional<BackgroundExecutionManager::Facilities> facilities)
    : torrents_(torrents) {
    App* app = App::Instance();
    if (app == nullptr) {
        throw std::logic_error("the frame's background work needs the app");
    }
    manager_ = std::make_unique<BackgroundExecutionManager>(
        Platform::MainThreadDispatcher(), &mediaElement_, app->IsBackgroundProcessLaunched(), app->SettingsManager(),
        facilities ? std::move(*facilities) : BackgroundExecutionManager::DesktopFacilities());
    app->SetBackgroundManager(manager_.get());
    manager_->UpdateBackgroundExecution(torrents_.IsDownloading());
    manager_->EnableBackgroundModeViaDesktopBridge(app->SettingsManager().IsBackgroundDownloadEnabled());
    token_ = manager_->Subscribe(torrents_);
}

FrameBackground::~FrameBackground() {
    torrents_.TorrentsStateChanged.Remove(token_);
    manager_->UnubscribeEvents();
    if (App* app = App::Instance(); app != nullptr && app->BackgroundManager() == manager_.get()) {
        app->SetBackgroundManager(nullptr);
    }
}

void FrameBackground::OnActivated() { manager_->RestoreIfNeeded(torrents_.IsDownloading()); }

}  // namespace Rivulo
