#pragma once

// What the main frame does for background execution: once its window is shown, it makes the
// BackgroundExecutionManager (the UI dispatcher, the frame's background media element, whether
// the helper was started at start-up), publishes it (App::BackgroundManager), brings it up to
// date with the list's IsDownloading, switches the helper's background mode by the option
// "IsBackgroundDownloadEnabled" and follows the list's state changes; each window activation
// calls RestoreIfNeeded (the display request renewed, an extended session restored); its end
// detaches everything.
//
// The manager reads activity from the frame's own list; what it needs beyond that (the settings,
// the helper's flag, the system's facilities, where it is published) comes in Needs: the app's in
// the program (FromApp), a test's fakes otherwise.
//
// UI thread only.

#include <functional>
#include <memory>
#include <optional>

#include "app/Model/TorrentsManager.h"
#include "app/shell/BackgroundExecutionManager.h"
#include "app/shell/IMediaElement.h"

namespace Rivulo {

class FrameBackground {
public:
    struct Needs {
        // Holds "IsPreventSleepEnabled" and the background options; outlives the frame's background.
        Model::SettingsManager* Settings = nullptr;
        bool BackgroundProcessLaunched = false;
        // The desktop's when empty. IsActive and IsDownloading are replaced by the list's.
        std::optional<BackgroundExecutionManager::Facilities> Facilities;
        // Told of the manager once made, and of its end (both may be empty).
        std::function<void(BackgroundExecutionManager*)> Published;
        std::function<void(BackgroundExecutionManager*)> Withdrawn;
    };
    // The app's settings, helper flag and BackgroundManager slot; none without an app object.
    static std::optional<Needs> FromApp();

    FrameBackground(Model::TorrentsManager& torrents, Needs needs);
    ~FrameBackground();

    FrameBackground(const FrameBackground&) = delete;
    FrameBackground& operator=(const FrameBackground&) = delete;

    // The window became active.
    void OnActivated();

    BackgroundExecutionManager& Manager() const { return *manager_; }

private:
    Model::TorrentsManager& torrents_;
    SilentMediaElement mediaElement_;
    std::function<void(BackgroundExecutionManager*)> withdrawn_;
    std::unique_ptr<BackgroundExecutionManager> manager_;
    Orvel::Utils::Event<Model::TorrentsManager, bool>::Token token_ = 0;
};

}  // namespace Rivulo
