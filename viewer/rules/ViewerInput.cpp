/*
 * Turns a key or wheel event, together with the viewer's flags, into a decision value and keeps
 * nothing between calls. DoKeyDown is a chain of tests where the first match returns, so their
 * order is the priority of the keys. It asks FocusDirectionOf about focus moves and reports Escape
 * only as an action; what Escape closes is OnEscape's separate choice. The wheel has two
 * independent answers, a new volume or a seek.
 */
#include "viewer/rules/ViewerInput.h"

#include <algorithm>

namespace Orvel::UI::Viewer::Rules {

FocusDirection FocusDirectionOf(ViewerKey key) {
    switch (key) {
    case ViewerKey::Up:
    case ViewerKey::NavigationUp:
    case ViewerKey::GamepadDPadUp:
    case ViewerKey::GamepadLeftThumbstickUp:
        return FocusDirection::Up;
    case ViewerKey::Down:
    case ViewerKey::NavigationDown:
    case ViewerKey::GamepadDPadDown:
    case ViewerKey::GamepadLeftThumbstickDown:
        return FocusDirection::Down;
    case ViewerKey::Left:
    case ViewerKey::NavigationLeft:
    case ViewerKey::GamepadDPadLeft:
    case ViewerKey::GamepadLeftThumbstickLeft:
        return FocusDirection::Left;
    case ViewerKey::Right:
    case ViewerKey::NavigationRight:
    case ViewerKey::GamepadDPadRight:
    case ViewerKey::GamepadLeftThumbstickRight:
        return FocusDirection::Right;
    default:
        return FocusDirection::None;
    }
}

KeyDecision DoKeyDown(ViewerKey key, KeyModifiers modifiers, bool repeat, const ViewerKeyState& state) {
    // This test precedes all others, so even Escape is left unhandled while the key belongs to a
    // text field or no item is selected.
    if (state.FromTextInput || !state.HasSelectedItem) return {};

    // Must stay before the repeat test, so that holding Left or Right keeps seeking. With the
    // information shown the arrows skip this block and can move the focus at the end instead.
    if (!state.IsInfoVisible && !state.IsDoc) {
        // On a video, Left rewinds and Control+Left selects the previous item; on a picture both
        // select. Alt and Shift make no difference here.
        const bool step = modifiers.Control || state.IsNotAudioOrVideo;
        if (key == ViewerKey::Left) return {step ? KeyAction::SelectPrevious : KeyAction::Rewind, true};
        if (key == ViewerKey::Right) return {step ? KeyAction::SelectNext : KeyAction::Forward, true};
    }
    // Swallows auto-repeat, so a held Space toggles play once instead of flickering between play
    // and pause.
    if (repeat) return {KeyAction::None, true};

    // Control has to be alone: Control+Shift+P passes this block and ends as not handled at the
    // modifier test below.
    if (modifiers.Control && !modifiers.Shift && !modifiers.Alt) {
        if (key == ViewerKey::B) return {state.IsDoc ? KeyAction::None : KeyAction::SelectPrevious, false};
        if (key == ViewerKey::F) return {state.IsDoc ? KeyAction::None : KeyAction::SelectNext, false};
        if (key == ViewerKey::P) {
            if (state.IsImageItem) return {KeyAction::PrintImage, false};
            return {state.IsDoc ? KeyAction::PrintDocument : KeyAction::TogglePlay, false};
        }
    }

    switch (key) {
    case ViewerKey::Back:
    case ViewerKey::Escape:
    case ViewerKey::GoBack:
        // Handled is OnEscape's answer; when it is false the key goes on and finds nothing below.
        return {KeyAction::Escape, true};
    case ViewerKey::Enter:
        // Has to come before the general modifier test, which would drop Alt+Enter. Plain Enter
        // leaves the switch and toggles the information.
        if (modifiers.Alt) return {KeyAction::ToggleFullScreen, false};
        break;
    case ViewerKey::Space:
        // With the popup open, Space matches nothing further down and returns not handled.
        if (state.IsPlaylistPopupOpen) break;
        if (state.IsPlayerViewer) return {KeyAction::TogglePlay, true};
        break;
    default:
        break;
    }

    if (modifiers.Alt || modifiers.Control || modifiers.Shift || state.IsDoc) return {};
    if (key == ViewerKey::GamepadView || key == ViewerKey::Enter) return {KeyAction::ToggleInfo, true};

    const FocusDirection direction = FocusDirectionOf(key);
    if (direction == FocusDirection::None || !state.IsInfoVisible) return {};
    return {KeyAction::MoveFocus, true, direction};
}

KeyDecision DoKeyUp(ViewerKey key, bool fromTextInput) {
    if (fromTextInput) return {KeyAction::None, true};
    if (key == ViewerKey::Delete) return {KeyAction::Delete, false};
    return {};
}

EscapeAction OnEscape(const EscapeState& state) {
    if (state.IsPlaylistVisible) return EscapeAction::ClosePlaylist;
    // Outside old mode an audio item's information is not something Escape hides, so the choice
    // falls through to mini mode or full screen.
    if (state.IsInfoVisible && (state.IsOldMode || !state.IsAudioItem)) return EscapeAction::HideInfo;
    if (state.IsMiniMode) return EscapeAction::ExitMiniMode;
    return EscapeAction::ExitFullScreen;
}

std::optional<double> VolumeByWheel(bool hasSelectedItem, bool isNotAudioOrVideo, double volume, double delta) {
    if (!hasSelectedItem || isNotAudioOrVideo) return std::nullopt;
    // At volume 0.95 a notch of 120 gives 1.05, which is cut to 1.
    return std::clamp(volume + delta / 1200.0, 0.0, 1.0);
}

KeyDecision SeekByWheel(bool hasSelectedItem, bool isNotAudioOrVideo, double delta) {
    if (!hasSelectedItem || isNotAudioOrVideo) return {};
    // Only the sign of delta counts: 30 and 120 both give one Forward.
    if (delta > 0) return {KeyAction::Forward, true};
    if (delta < 0) return {KeyAction::Rewind, true};
    return {KeyAction::None, true};
}

}  // namespace Orvel::UI::Viewer::Rules
