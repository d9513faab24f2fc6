#pragma once

// The desktop's media overlay and media keys, as the player controller drives them: which buttons
// are enabled, the playback status, what is playing (the display updater) and the buttons pressed.
// This is the state only; the MPRIS service (MprisService.h) shows it on the session bus and turns
// the bus's method calls into ButtonPressed.
//
// Threads: any. State is read and written under the object's lock; Changed and ButtonPressed are
// raised on the thread that made the change or pressed the button, with no lock held.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Rivulo::Platform::MediaControls {

enum class MediaPlaybackStatus { Closed = 0, Changing = 1, Stopped = 2, Playing = 3, Paused = 4 };
enum class MediaPlaybackType { Unknown = 0, Music = 1, Video = 2, Image = 3 };
enum class SystemMediaTransportControlsButton {
    Play = 0, Pause = 1, Stop = 2, Record = 3, FastForward = 4, Rewind = 5, Next = 6, Previous = 7,
    ChannelUp = 8, ChannelDown = 9
};

// What the overlay shows; Update publishes it.
struct DisplayProperties {
    MediaPlaybackType Type = MediaPlaybackType::Unknown;
    std::string Title;
    std::string Artist;
    std::string AlbumTitle;
    std::chrono::microseconds Duration{0};
    bool operator==(const DisplayProperties&) const = default;
};

class SystemMediaTransportControls {
public:
    using Button = SystemMediaTransportControlsButton;
    using ButtonHandler = std::function<void(SystemMediaTransportControls&, Button)>;
    using ChangeHandler = std::function<void()>;

    MediaPlaybackStatus PlaybackStatus() const;
    void SetPlaybackStatus(MediaPlaybackStatus status);

    bool IsEnabled(Button button) const;
    void SetIsEnabled(Button button, bool enabled);

    // The display updater: edit the pending properties, then Update publishes them; ClearAll
    // empties the pending ones.
    DisplayProperties PendingDisplay() const;
    void SetPendingDisplay(DisplayProperties display);
    void ClearAll();
    void Update();
    DisplayProperties Display() const;
    // Counts Update calls, so that a reader tells one track from the next.
    std::uint64_t DisplayVersion() const;

    // One handler each (a later one replaces it; empty removes it).
    void SetButtonPressedHandler(ButtonHandler handler);
    void SetChangedHandler(ChangeHandler handler);

    // A press from the desktop: goes to the handler when the button is enabled.
    void PressButton(Button button);

private:
    void RaiseChanged();

    mutable std::mutex mutex_;
    MediaPlaybackStatus status_ = MediaPlaybackStatus::Closed;
    std::vector<bool> enabled_ = std::vector<bool>(10, false);
    DisplayProperties pending_;
    DisplayProperties display_;
    std::uint64_t displayVersion_ = 0;
    ButtonHandler buttonHandler_;
    ChangeHandler changedHandler_;
};

}  // namespace Rivulo::Platform::MediaControls
