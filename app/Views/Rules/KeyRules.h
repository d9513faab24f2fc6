#pragma once

// The key tables of the frame, the navigation shell and the two torrent pages, as plain functions:
// a key, the modifiers held at event time, whether it came from a text box and the state the table
// reads go in; what to do and whether the key is taken come out. The views run them from the
// frame's key handler (never a Shortcut, which would skip the text-box rule), in this order: the
// page's table (which offers the key to the shell first), then the frame's own.
//
// Qt-free; any thread.

#include <optional>

#include "lib/utils/UIRules.h"

namespace Rivulo::Views::Rules {

using Modifiers = Orvel::UI::Helper::ModifierKeys;

// The keys the tables know, with the platform's virtual-key values. Back is Backspace, GoBack the
// Back key of keyboards and remotes; the gamepad keys keep their values though no input sends them.
enum class Key : int {
    Other = 0,
    Back = 8,
    Enter = 13,
    Escape = 27,
    Space = 32,
    Left = 37,
    Up = 38,
    Right = 39,
    Down = 40,
    Delete = 46,
    A = 65,
    C = 67,
    F = 70,
    L = 76,
    O = 79,
    P = 80,
    S = 83,
    GoBack = 166,
    GamepadA = 195,
    GamepadY = 198,
    GamepadView = 208,
};

template <typename Action>
struct KeyOutcome {
    Action Do{};
    bool Handled = false;
    bool operator==(const KeyOutcome&) const = default;
};

// ---- the main frame (after the page had the key)
enum class FrameKeyAction { None, GoBack, MoveFocusLeft, MoveFocusUp, MoveFocusRight, MoveFocusDown };

struct FrameKeyState {
    bool FromTextBox = false;
    bool HandledByPage = false;
    bool CanGoBack = false;
};

// GoBack is taken (handled); a focus move is taken only when the search finds a control, which the
// caller decides.
FrameKeyAction FrameKeyDown(Key key, Modifiers modifiers, const FrameKeyState& state);

// The mouse's extra buttons: X1 alone goes back, X2 alone forward, when the frame can.
enum class PointerAction { None, GoBack, GoForward };
PointerAction PointerPressed(bool x1, bool x2, bool canGoBack, bool canGoForward);

// ---- the navigation shell
enum class ShellKeyAction { None, OpenSearchDialog, OpenAddLinkDialog, AddTorrent, ClosePanels };

// ClosePanels is handled only when ClosePanelsIfNeeded(true) closed something (the caller's part);
// the other actions are handled.
ShellKeyAction ShellKeyDown(Key key, Modifiers modifiers, bool fromTextBox);

enum class SplitViewDisplayMode { Overlay = 0, Inline = 1, CompactOverlay = 2, CompactInline = 3 };

struct ClosePanelsOutcome {
    bool Closed = false;                // the result: the sub-pane was closed
    std::optional<bool> RootPaneOpen;   // the root pane's new state, when it changes (mobile mode)
    bool operator==(const ClosePanelsOutcome&) const = default;
};

ClosePanelsOutcome ClosePanelsIfNeeded(bool fromKeyboard, bool mobileMode, bool isSubPaneOpened,
                                       SplitViewDisplayMode rootMode);

// The sub-pane's open length: 308 outside mobile mode; in it, the page root's width less the
// compact pane in CompactOverlay mode, when positive (else unchanged: nullopt).
inline constexpr double DesktopSubPaneLength = 308;
std::optional<double> SubPaneOpenLength(bool mobileMode, double pageRootWidth, SplitViewDisplayMode rootMode,
                                        double compactPaneLength);

// ---- the torrent list page
enum class ListKeyAction {
    None,
    ClearSelection,   // and uncheck the select button
    SelectAll,        // check the select button, select all
    Start,
    StartAll,
    Pause,
    PauseAll,
    Stop,
    StopAll,
    LeaveSelection,   // IsSelectionOn false
    Remove,           // the remove dialog for the selection
    ToggleSelectionMode,
    ToggleNavigation,
};

struct ListKeyState {
    bool FromTextBox = false;
    int SelectedCount = 0;
    int Count = 0;
    bool IsSelectionOn = false;
    bool NoTorrents = true;
};

KeyOutcome<ListKeyAction> MainPageKeyDown(Key key, Modifiers modifiers, const ListKeyState& state);

// ---- the torrent info page
enum class InfoKeyAction {
    None,
    ClearSelection,   // and uncheck the select button
    SelectAll,        // check the select button, select every file
    Copy,
    Pause,
    Start,
    Stop,
    LeaveSelection,
    ClearFilter,
    ToggleSelectionMode,
    ToggleNavigation,
};

struct InfoKeyState {
    bool FromTextBox = false;
    bool IsFilesVisible = true;
    int SelectedCount = 0;
    int FilesCount = 0;
    bool IsCopyAvailable = false;
    bool IsSelectionOn = false;
    bool IsFilterNotEmpty = false;
};

KeyOutcome<InfoKeyAction> InfoPageKeyDown(Key key, Modifiers modifiers, const InfoKeyState& state);

}  // namespace Rivulo::Views::Rules
