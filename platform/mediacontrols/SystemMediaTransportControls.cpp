/*
 * Holds the state between a player and the desktop: status, enabled buttons and a display that is
 * edited in a pending copy and published by Update. Setters change the state under the mutex,
 * release it and then raise the change handler, so the handler can read the new state back through
 * the getters. Presses travel the other way, through PressButton to the player's handler.
 */
#include "platform/mediacontrols/SystemMediaTransportControls.h"

namespace Rivulo::Platform::MediaControls {

namespace {
std::size_t IndexOf(SystemMediaTransportControlsButton button) { return static_cast<std::size_t>(button); }
}  // namespace

MediaPlaybackStatus SystemMediaTransportControls::PlaybackStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void SystemMediaTransportControls::SetPlaybackStatus(MediaPlaybackStatus status) {
    {
        std::lock_guard lock(mutex_);
        // Setting the same status again raises no change, so callers can repeat it freely.
        if (status_ == status) return;
        status_ = status;
    }
    RaiseChanged();
}

bool SystemMediaTransportControls::IsEnabled(Button button) const {
    std::lock_guard lock(mutex_);
    // A value outside the ten slots, such as a cast 12, reads as disabled and does not index past
    // the vector.
    return IndexOf(button) < enabled_.size() && enabled_[IndexOf(button)];
}

void SystemMediaTransportControls::SetIsEnabled(Button button, bool enabled) {
    {
        std::lock_guard lock(mutex_);
        if (IndexOf(button) >= enabled_.size() || enabled_[IndexOf(button)] == enabled) return;
        enabled_[IndexOf(button)] = enabled;
    }
    RaiseChanged();
}

DisplayProperties SystemMediaTransportControls::PendingDisplay() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

void SystemMediaTransportControls::SetPendingDisplay(DisplayProperties display) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(display);
}

void SystemMediaTransportControls::ClearAll() {
    std::lock_guard lock(mutex_);
    pending_ = DisplayProperties{};
}

void SystemMediaTransportControls::Update() {
    {
        std::lock_guard lock(mutex_);
        display_ = pending_;
        // The version rises and the change is raised even when the pending display equals the
        // published one. The pending copy is kept, so the next edit can start from it.
        ++displayVersion_;
    }
    RaiseChanged();
}

DisplayProperties SystemMediaTransportControls::Display() const {
    std::lock_guard lock(mutex_);
    return display_;
}

std::uint64_t SystemMediaTransportControls::DisplayVersion() const {
    std::lock_guard lock(mutex_);
    return displayVersion_;
}

void SystemMediaTransportControls::SetButtonPressedHandler(ButtonHandler handler) {
    std::lock_guard lock(mutex_);
    buttonHandler_ = std::move(handler);
}

void SystemMediaTransportControls::SetChangedHandler(ChangeHandler handler) {
    std::lock_guard lock(mutex_);
    changedHandler_ = std::move(handler);
}

// The handler is copied under the lock and called after it: the mutex is not recursive, so a
// handler that calls SetPlaybackStatus would otherwise block itself. A handler replaced in between
// may still get this one press.
void SystemMediaTransportControls::PressButton(Button button) {
    ButtonHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (IndexOf(button) >= enabled_.size() || !enabled_[IndexOf(button)]) return;
        handler = buttonHandler_;
    }
    if (handler) handler(*this, button);
}

void SystemMediaTransportControls::RaiseChanged() {
    ChangeHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = changedHandler_;
    }
    // Called from the copy with the lock released, for the same reason as in PressButton.
    if (handler) handler();
}

}  // namespace Rivulo::Platform::MediaControls
