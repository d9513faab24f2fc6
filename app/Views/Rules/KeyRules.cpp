/*
 * Decides what keys and mouse buttons do at three levels: the frame, the shell and the single
 * pages. Each function first drops input from a text box, where it is told of one, then sorts by
 * modifiers, then by key. A page's outcome carries a handled flag, and FrameKeyDown stays idle
 * when its state says that the page took the key. The pane functions work out what closing or
 * opening a side pane means for the layout. No state is kept between calls.
 */
#include "app/Views/Rules/KeyRules.h"

namespace Rivulo::Views::Rules {

namespace {

// These three tests are exact and exclude each other: a further modifier makes them fail, so
// Control+Alt+S matches none of them.
bool None(Modifiers m) { return !m.Alt && !m.Shift && !m.Control; }
bool ControlOnly(Modifiers m) { return m.Control && !m.Shift && !m.Alt; }
bool ControlShift(Modifiers m) { return m.Control && m.Shift && !m.Alt; }

}  // namespace

FrameKeyAction FrameKeyDown(Key key, Modifiers modifiers, const FrameKeyState& state) {
    if (state.FromTextBox || state.HandledByPage || !None(modifiers)) {
        return FrameKeyAction::None;
    }
    switch (key) {
        case Key::Back:
        case Key::GoBack:
            return state.CanGoBack ? FrameKeyAction::GoBack : FrameKeyAction::None;
        case Key::Left:
            return FrameKeyAction::MoveFocusLeft;
        case Key::Up:
            return FrameKeyAction::MoveFocusUp;
        case Key::Right:
            return FrameKeyAction::MoveFocusRight;
        case Key::Down:
            return FrameKeyAction::MoveFocusDown;
        default:
            return FrameKeyAction::None;
    }
}

PointerAction PointerPressed(bool x1, bool x2, bool canGoBack, bool canGoForward) {
    // Equal flags mean that neither or both of the extra buttons are down; both cases are ignored,
    // so below exactly one is pressed.
    if (x1 == x2) {
        return PointerAction::None;
    }
    if (x1) {
        return canGoBack ? PointerAction::GoBack : PointerAction::None;
    }
    return canGoForward ? PointerAction::GoForward : PointerAction::None;
}

ShellKeyAction ShellKeyDown(Key key, Modifiers modifiers, bool fromTextBox) {
    if (fromTextBox || modifiers.Shift || modifiers.Alt) {
        return ShellKeyAction::None;
    }
    // This branch returns for every key, so Control+Escape never reaches the panel-closing keys
    // below.
    if (modifiers.Control) {
        switch (key) {
            case Key::F:
                return ShellKeyAction::OpenSearchDialog;
            case Key::L:
                return ShellKeyAction::OpenAddLinkDialog;
            case Key::O:
                return ShellKeyAction::AddTorrent;
            default:
                return ShellKeyAction::None;
        }
    }
    switch (key) {
        case Key::Back:
        case Key::Escape:
        case Key::GoBack:
            return ShellKeyAction::ClosePanels;
        default:
            return ShellKeyAction::None;
    }
}

ClosePanelsOutcome ClosePanelsIfNeeded(bool fromKeyboard, bool mobileMode, bool isSubPaneOpened,
                                       SplitViewDisplayMode rootMode) {
    // Outside mobile mode only a keyboard request closes the pane; in mobile mode any request
    // does.
    if (!fromKeyboard && !mobileMode) {
        return {};
    }
    if (!isSubPaneOpened) {
        return {};
    }
    ClosePanelsOutcome outcome;
    outcome.Closed = true;
    // Only mobile mode sets RootPaneOpen, to true for Overlay and false for the other display
    // modes; otherwise the outcome keeps its default.
    if (mobileMode) {
        outcome.RootPaneOpen = rootMode == SplitViewDisplayMode::Overlay;
    }
    return outcome;
}

std::optional<double> SubPaneOpenLength(bool mobileMode, double pageRootWidth, SplitViewDisplayMode rootMode,
                                        double compactPaneLength) {
    if (!mobileMode) {
        return DesktopSubPaneLength;
    }
    // In mobile mode the pane fills the page, less the strip that a compact root pane keeps: 360
    // wide with a compact length of 48 leaves 312.
    const double length =
        pageRootWidth - (rootMode == SplitViewDisplayMode::CompactOverlay ? compactPaneLength : 0.0);
    // A page narrower than the strip would give a negative length, for example 40 - 48 = -8, so no
    // length is returned.
    if (length > 0) {
        return length;
    }
    return std::nullopt;
}

KeyOutcome<ListKeyAction> MainPageKeyDown(Key key, Modifiers modifiers, const ListKeyState& state) {
    using A = ListKeyAction;
    if (state.FromTextBox) {
        return {};
    }
    // Decides between the command for the selection and its counterpart for all torrents.
    const bool any = state.SelectedCount > 0;
    if (ControlOnly(modifiers)) {
        switch (key) {
            case Key::A:
                // Equal counts turn select-all into clear, also for an empty list (0 == 0).
                return {state.SelectedCount == state.Count ? A::ClearSelection : A::SelectAll, true};
            case Key::S:
                // The start, pause and stop keys return an action but report the key as not
                // handled, unlike the other keys here.
                return {any ? A::Start : A::StartAll, false};
            case Key::P:
                return {any ? A::Pause : A::PauseAll, false};
            default:
                return {};
        }
    }
    if (ControlShift(modifiers)) {
        return key == Key::S ? KeyOutcome<A>{any ? A::Stop : A::StopAll, false} : KeyOutcome<A>{};
    }
    // Drops what is left, such as Shift alone or any combination with Alt, so the keys below act
    // only without modifiers.
    if (!None(modifiers)) {
        return {};
    }
    switch (key) {
        case Key::Escape:
            return state.IsSelectionOn ? KeyOutcome<A>{A::LeaveSelection, true} : KeyOutcome<A>{};
        case Key::Delete:
            return {A::Remove, true};
        case Key::GamepadY:
            return !state.NoTorrents ? KeyOutcome<A>{A::ToggleSelectionMode, true} : KeyOutcome<A>{};
        case Key::GamepadView:
            return {A::ToggleNavigation, true};
        default:
            return {};
    }
}

KeyOutcome<InfoKeyAction> InfoPageKeyDown(Key key, Modifiers modifiers, const InfoKeyState& state) {
    using A = InfoKeyAction;
    if (state.FromTextBox) {
        return {};
    }
    if (ControlOnly(modifiers)) {
        switch (key) {
            case Key::A:
                // With the peers panel shown there are no files to select, yet the key is reported
                // as handled with no action.
                if (!state.IsFilesVisible) {
                    return {A::None, true};
                }
                return {state.SelectedCount == state.FilesCount ? A::ClearSelection : A::SelectAll, true};
            case Key::C:
                // With nothing to copy the key stays unhandled instead of being taken without
                // effect.
                return state.IsCopyAvailable ? KeyOutcome<A>{A::Copy, true} : KeyOutcome<A>{};
            case Key::P:
                return {A::Pause, false};
            case Key::S:
                return {A::Start, false};
            default:
                return {};
        }
    }
    if (ControlShift(modifiers)) {
        return key == Key::S ? KeyOutcome<A>{A::Stop, false} : KeyOutcome<A>{};
    }
    if (!None(modifiers)) {
        return {};
    }
    switch (key) {
        case Key::Escape:
            // Selection goes before the filter: with both active, Escape leaves the selection, and
            // only an Escape pressed with selection off clears the filter.
            if (state.IsSelectionOn) {
                return {A::LeaveSelection, true};
            }
            return state.IsFilterNotEmpty ? KeyOutcome<A>{A::ClearFilter, true} : KeyOutcome<A>{};
        case Key::Back:
        case Key::GoBack:
            // Back is taken only to clear a filter. Without one it stays unhandled, so
            // FrameKeyDown can still answer it with GoBack.
            return state.IsFilterNotEmpty ? KeyOutcome<A>{A::ClearFilter, true} : KeyOutcome<A>{};
        case Key::GamepadY:
            return state.IsFilesVisible ? KeyOutcome<A>{A::ToggleSelectionMode, true} : KeyOutcome<A>{};
        case Key::GamepadView:
            return {A::ToggleNavigation, true};
        default:
            return {};
    }
}

}  // namespace Rivulo::Views::Rules
