/*
 * Decides what pointer gestures, focus jumps and drags lead to, as functions of their arguments
 * alone. They only return a decision; carrying it out, and reporting the new pane or panel state
 * on the next call, is left to the caller.
 */
#include "app/Views/Rules/PointerRules.h"

#include <algorithm>

namespace Rivulo::Views::Rules {

SwipeAction SwipeEnded(SwipeSurface surface, double velocityX, bool paneOpen) {
    switch (surface) {
    case SwipeSurface::LeftEdge:
        // The comparison is strict, so exactly 0.1 does nothing. The pane's state is not asked
        // here, since a toggle applies either way.
        return velocityX > SwipeVelocity ? SwipeAction::TogglePane : SwipeAction::None;
    case SwipeSurface::OpenMenu:
        return paneOpen && velocityX < -SwipeVelocity ? SwipeAction::ClosePane : SwipeAction::None;
    }
    return SwipeAction::None;
}

int PivotSwipeStep(double dx, double width) {
    // A width of 600 needs 100 pixels; a width of 120 would need only 20, so the floor of 40
    // applies. The floor also keeps a zero width from turning no movement into a step.
    const double needed = std::max(40.0, width / 6);
    if (dx <= -needed) {
        return 1;
    }
    return dx >= needed ? -1 : 0;
}

bool CanPageMoveToHamburger(bool focusInList, bool focusInFilters, bool paneOpen, bool subPaneOpen) {
    return (focusInList || focusInFilters) && !paneOpen && !subPaneOpen;
}

bool CanShellMoveToHamburger(bool focusInShellParts, bool paneOpen) { return focusInShellParts && !paneOpen; }

bool CanInfoPageMoveToHamburger(InfoFocus focus, bool paneOpen, bool subPaneOpen) {
    switch (focus) {
    case InfoFocus::SideFilters:
    case InfoFocus::SideList:
        return !paneOpen;
    case InfoFocus::Files:
    case InfoFocus::Peers:
    case InfoFocus::PanelChoice:
        return !paneOpen && !subPaneOpen;
    case InfoFocus::Elsewhere:
        break;
    }
    return false;
}

DragOffer DragOver(const std::string& brandData, const std::string& brand, bool hasFiles) {
    // Tested before the files, so that a drag of the app's own is refused even when it carries
    // files.
    if (!brandData.empty() && brandData == brand) {
        return {};
    }
    if (!hasFiles) {
        return {};
    }
    return {true, "AddTorrentAppBarButton/Label"};
}

std::vector<int> DraggedRows(int pressed, const std::vector<int>& selected) {
    if (pressed < 0) {
        return {};
    }
    // A selected row brings the whole selection in its given order: with 1 and 3 selected,
    // pressing 3 carries both, pressing 2 carries only 2.
    if (std::find(selected.begin(), selected.end(), pressed) != selected.end()) {
        return selected;
    }
    return {pressed};
}

PanelMove MoveItemsPanel(const PanelPlace& place) {
    if (!place.MobileMode) {
        // Leaving mobile mode: back into the container from wherever it is.
        return place.Current == PanelHome::PivotItem ? PanelMove::IntoContainer : PanelMove::Stay;
    }
    // Current is not consulted in mobile mode, so the answer can be IntoPivotItem for a panel that
    // is already there.
    if (!place.IsSelectedPivotItem || !place.PivotItemIsPanel) {
        return PanelMove::Stay;
    }
    // A panel in neither place (taken out by someone else) is left alone.
    if (!place.HasParent) {
        return PanelMove::Stay;
    }
    return PanelMove::IntoPivotItem;
}

}  // namespace Rivulo::Views::Rules
