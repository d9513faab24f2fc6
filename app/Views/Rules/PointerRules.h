#pragma once

// The list page's, the torrent page's and the shell's pointer rules: what a swipe that ends does to the navigation
// pane, whether focus may jump from the page into the menu (the move-to-hamburger commands), what
// a drag over the page is offered, which rows a drag out carries, and where the list's panel lives
// as the mobile pivot comes and goes.
//
// Qt-free; any thread.

#include <string>
#include <vector>

namespace Rivulo::Views::Rules {

// ---- swipes (velocity in pixels per millisecond, positive to the right)
inline constexpr double SwipeVelocity = 0.1;

enum class SwipeSurface { LeftEdge, OpenMenu };
enum class SwipeAction { None, TogglePane, ClosePane };

// A swipe ending on the left edge strip faster than SwipeVelocity to the right toggles the pane;
// one ending on the open menu faster than that to the left closes it.
SwipeAction SwipeEnded(SwipeSurface surface, double velocityX, bool paneOpen);

// A drag across the pivot's header of `dx` pixels (positive to the right) over a header `width`
// wide: +1 (the next item) for a drag to the left of at least a sixth of the width (40 at least),
// -1 for one to the right, else 0.
int PivotSwipeStep(double dx, double width);

// ---- focus into the navigation menu
// The page's command: the focus lies in the torrent list or the filter box, the pane is closed
// and no sub-pane is open.
bool CanPageMoveToHamburger(bool focusInList, bool focusInFilters, bool paneOpen, bool subPaneOpen);
// The shell's command: the focus lies in a settings pane, the sub-pane or the menu button, and
// the pane is closed.
bool CanShellMoveToHamburger(bool focusInShellParts, bool paneOpen);
// The torrent page's command, by where the focus lies: in the side list or its filter box the
// pane must be closed; in the files, the peers or the panel choice no sub-pane may be open either.
enum class InfoFocus { Elsewhere, Files, Peers, PanelChoice, SideFilters, SideList };
bool CanInfoPageMoveToHamburger(InfoFocus focus, bool paneOpen, bool subPaneOpen);

// ---- drags
struct DragOffer {
    bool Accept = false;
    std::string CaptionKey;  // resource key of the drag caption; empty when none
    bool operator==(const DragOffer&) const = default;
};
// A drag this app started (its brand data equals the brand) is no drop; one carrying files is a
// copy captioned "AddTorrentAppBarButton/Label"; anything else is no drop.
DragOffer DragOver(const std::string& brandData, const std::string& brand, bool hasFiles);

// The rows a drag from `pressed` carries: the selection when the row is part of it, else the row
// alone; none for no row.
std::vector<int> DraggedRows(int pressed, const std::vector<int>& selected);

// ---- the list's panel and the mobile pivot
enum class PanelHome { Container, PivotItem };
enum class PanelMove { Stay, IntoPivotItem, IntoContainer };
struct PanelPlace {
    bool MobileMode = false;
    PanelHome Current = PanelHome::Container;
    bool HasParent = true;          // the panel has a parent panel at all
    bool PivotItemIsPanel = true;   // the selected pivot item's content can take children
    bool IsSelectedPivotItem = true;  // the pivot item asked about is the selected one
};
PanelMove MoveItemsPanel(const PanelPlace& place);

}  // namespace Rivulo::Views::Rules
