#pragma once

// Keeps the app alive in the background by playing a packaged track in a loop on the main
// frame's media element while torrents are active, with the system media controls showing and
// controlling that playback: Play starts it, Pause pauses it, Stop stops it; the element's state
// is mirrored into the controls' playback status; the track's end starts it again. The track is
// opened once and kept; the manager's end stops it.
//
// Threads: every operation posts its work to the UI dispatcher, where the element and the
// controls are touched; a button press may come on any thread. Failures go to OnError
// (TrackException "OnError") and leave playback as it was. Work still queued when the manager goes
// does nothing.

#include <functional>
#include <istream>
#include <memory>
#include <string>

#include "app/shell/IMediaElement.h"
#include "platform/core/Executor.h"
#include "platform/core/Task.h"
#include "platform/mediacontrols/SystemMediaTransportControls.h"

namespace Rivulo {

class BackgroundPlayerManager {
public:
    static constexpr const char* TrackUri = "ms-appx:///Assets/back.mp3";

    struct Track {
        std::shared_ptr<std::istream> Stream;
        std::string ContentType;
    };
    // Opens the packaged track for reading (its address given).
    using TrackOpener = std::function<Platform::Task<Track>(const std::string& uri)>;

    // mediaElement may be null: nothing plays, the controls are still attached. Both outlive the
    // manager.
    BackgroundPlayerManager(std::shared_ptr<Platform::IExecutor> dispatcher, IMediaElement* mediaElement,
                            Platform::MediaControls::SystemMediaTransportControls& mediaControls, TrackOpener openTrack);
    ~BackgroundPlayerManager();

    BackgroundPlayerManager(const BackgroundPlayerManager&) = delete;
    BackgroundPlayerManager& operator=(const BackgroundPlayerManager&) = delete;

    void StartPlayback();
    void StopPlayback();
    void PausePlayback();
    Platform::Task<void> LoadSourceAsync();
    void SubscribeEvents();
    void UnsubscribeEvents();

    void SystemMediaControls_ButtonPressed(Platform::MediaControls::SystemMediaTransportControlsButton button);

    struct State;

private:
    static void OnUi(const std::weak_ptr<State>& state, std::function<void(const std::shared_ptr<State>&)> work);
    static void Start(const std::weak_ptr<State>& state);
    static void Stop(const std::weak_ptr<State>& state);
    static void Pause(const std::weak_ptr<State>& state);
    static void Pressed(const std::weak_ptr<State>& state, Platform::MediaControls::SystemMediaTransportControlsButton button);
    static void MirrorState(State& state);
    static Platform::Task<void> LoadAsync(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

}  // namespace Rivulo
