#pragma once

// What the main frame does for background execution: once its window is shown, it makes the
// BackgroundExecutionManager (the UI dispatcher, the frame's background media element, whether
// the helper was started at start-up), stores it in App::BackgroundManager, brings it up to date
// with the list's IsDownloading, switches the helper's background mode by the option
// "IsBackgroundDownloadEnabled" and follows the list's state changes; each window activation
// calls RestoreIfNeeded; its end detaches everything.
//
// UI thread only.

#include <memory>

#include "app/Model/TorrentsManager.h"
#include "app/shell/BackgroundExecutionManager.h"
#include "app/shell/IMediaElement.h"

namespace Rivulo {

class FrameBackground {
public:
    // facilities: the desktop's unless given (tests).
    explicit FrameBackground(Model::TorrentsManager& torrents,
                             std::optional<BackgroundExecutionManager::Facilities> facilities = std::nullopt);
    ~FrameBackground();

    FrameBackground(const FrameBackground&) = delete;
    FrameBackground& operator=(const FrameBackground&) = delete;

    // The window became active.
    void OnActivated();

    BackgroundExecutionManager& Manager() const { return *manager_; }

private:
    Model::TorrentsManager& torrents_;
    SilentMediaElement mediaElement_;
    std::unique_ptr<BackgroundExecutionManager> manager_;
    Orvel::Utils::Event<Model::TorrentsManager, bool>::Token token_ = 0;
};

}  // namespace Rivulo
