#pragma once

// What the viewer control does with a key, the wheel and Escape, decided from a snapshot of its
// state: the control reads its flags, asks here, and carries the action out. Keys keep the
// platform's virtual-key numbers (the navigation and gamepad ones stay in the table; no Linux input
// sends them). Pure functions; any thread.

#include <cstdint>
#include <optional>

namespace Orvel::UI::Viewer::Rules {

enum class ViewerKey : std::uint32_t {
    None = 0,
    Back = 8,
    Enter = 13,
    Escape = 27,
    Space = 32,
    Left = 37,
    Up = 38,
    Right = 39,
    Down = 40,
    Delete = 46,
    B = 66,
    F = 70,
    P = 80,
    NavigationUp = 138,
    NavigationDown = 139,
    NavigationLeft = 140,
    NavigationRight = 141,
    GoBack = 166,
    GamepadDPadUp = 203,
    GamepadDPadDown = 204,
    GamepadDPadLeft = 205,
    GamepadDPadRight = 206,
    GamepadView = 208,
    GamepadLeftThumbstickUp = 211,
    GamepadLeftThumbstickDown = 212,
    GamepadLeftThumbstickRight = 213,
    GamepadLeftThumbstickLeft = 214,
    Other = 0xFFFF,
};

struct KeyModifiers {
    bool Control = false;
    bool Alt = false;  // the Menu key
    bool Shift = false;
};

enum class FocusDirection { None, Up, Down, Left, Right };
// Arrow, navigation, D-pad and left-thumbstick keys; None for any other key.
FocusDirection FocusDirectionOf(ViewerKey key);

// The control's state when a key arrives.
struct ViewerKeyState {
    bool FromTextInput = false;  // the key started in a text field
    bool HasSelectedItem = false;
    bool IsInfoVisible = false;
    bool IsDoc = false;
    bool IsNotAudioOrVideo = true;  // pictures, documents and data step rather than seek
    bool IsImageItem = false;
    bool IsPlayerViewer = false;
    bool IsPlaylistPopupOpen = false;
};

enum class KeyAction {
    None,
    SelectPrevious,
    SelectNext,
    Rewind,
    Forward,
    PrintImage,
    PrintDocument,
    TogglePlay,
    Escape,            // Handled = the result of OnEscape
    ToggleFullScreen,
    ToggleInfo,
    MoveFocus,         // restart the hide timer; Handled = the focus move succeeded
    Delete,
};

struct KeyDecision {
    KeyAction Action = KeyAction::None;
    bool Handled = false;
    FocusDirection Direction = FocusDirection::None;
    bool operator==(const KeyDecision&) const = default;
};

// Key down. `repeat`: the key was already down (auto-repeat). Left and Right seek or step also
// when repeated; every other repeat is handled without action.
KeyDecision DoKeyDown(ViewerKey key, KeyModifiers modifiers, bool repeat, const ViewerKeyState& state);
// Key up: a key from a text field is handled; Delete deletes (not handled).
KeyDecision DoKeyUp(ViewerKey key, bool fromTextInput);

// Escape and Back, first match wins; the resume position is saved after every one of them.
struct EscapeState {
    bool IsPlaylistVisible = false;
    bool IsInfoVisible = false;
    bool IsOldMode = true;
    bool IsAudioItem = false;
    bool IsMiniMode = false;
};
enum class EscapeAction { ClosePlaylist, HideInfo, ExitMiniMode, ExitFullScreen };
// ExitFullScreen is handled when the view was in full screen (the caller's result).
EscapeAction OnEscape(const EscapeState& state);

// Volume by the wheel: none (not handled) without an item or for non-media items; otherwise the
// volume moved by delta / 1200 (one notch of 120 is 0.1), kept within 0 … 1.
std::optional<double> VolumeByWheel(bool hasSelectedItem, bool isNotAudioOrVideo, double volume, double delta);
// Seek by the wheel over the audio and video views: Forward up, Rewind down, None for 0; handled
// (also for 0) unless there is no item or it is no media.
KeyDecision SeekByWheel(bool hasSelectedItem, bool isNotAudioOrVideo, double delta);

}  // namespace Orvel::UI::Viewer::Rules
