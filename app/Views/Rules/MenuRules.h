#pragma once

// The torrent list page's menus, built afresh from a state record each time one opens: the page
// menu, one torrent's menu, the sort menu and the layout menu. An entry has its resource key (the
// text), whether it is enabled and highlighted, the action it runs with its parameter, whether it
// carries the clicked torrent, and the entries of a sub-menu. Hidden entries are left out.
//
// The torrent menu's first entry ("ClearSelectionMenuItem/Text") carries its torrent like the
// others, so that its handler always knows which torrent to take out of the selection.
//
// Qt-free; any thread.

#include <string>
#include <vector>

namespace Rivulo::Views::Rules {

enum class MenuAction {
    None,
    SelectAll,
    ClearSelection,
    StartAll,
    PauseAll,
    StopAll,
    UnSelect,
    Select,
    Start,
    Pause,
    Stop,
    Remove,
    MoveUpQueue,
    MoveDownQueue,
    OpenFolder,
    Share,
    CopyMagnetLink,
    SetView,   // Parameter: the view mode
    Sort,      // Parameter: the sort type's index
    // The info page's (InfoMenuRules.h).
    SetPriority,      // Parameter: the priority; the selection, saved
    SetItemPriority,  // Parameter: the priority; the clicked node's files, not saved
    View,
    OpenWith,
    OpenTargetFolder,
    SetFilesView,  // Parameter: the FilesViewMode
    SetPeersView,  // Parameter: the PeersViewMode
};

struct MenuEntry {
    std::string Key;  // empty for a separator
    MenuAction Action = MenuAction::None;
    int Parameter = -1;
    bool Enabled = true;
    bool Highlighted = false;
    bool CarriesItem = false;
    bool MinimumWidth150 = false;
    std::string Tag;  // the sort direction glyph (UTF-8), or empty
    std::vector<MenuEntry> Items;

    bool IsSeparator() const { return Key.empty(); }
    bool IsSubMenu() const { return !Items.empty(); }
};

inline constexpr int TableViewMode = 0;
inline constexpr int NormalViewMode = 1;
inline constexpr int LargeViewMode = 2;

struct ListMenuState {
    int SelectedCount = 0;
    int Count = 0;
    bool AnyCanStart = false;
    bool AnyCanPause = false;
    bool AnyCanStop = false;
    int ViewMode = LargeViewMode;
    bool MobileMode = false;
};

std::vector<MenuEntry> MainPageMenu(const ListMenuState& state);

struct TorrentMenuState {
    // The grid's selection mode is not None and the torrent's container is selected.
    bool IsSelected = false;
    bool CanStart = false;
    bool CanPause = false;
    bool CanStop = false;
    int Order = -1;  // the queue position, -1 for none
    int SelectedCount = 0;
    bool IsXBox = false;
};

std::vector<MenuEntry> TorrentMenu(const TorrentMenuState& state);

// The layout entries (each 150 wide at least): large and table only outside mobile mode.
std::vector<MenuEntry> LayoutMenu(int viewMode, bool mobileMode);

// One entry per sort type, the selected one highlighted and tagged with its direction.
inline constexpr const char* AscendingGlyph = "\xee\x80\x98";   // U+E018
inline constexpr const char* DescendingGlyph = "\xee\x80\x99";  // U+E019
std::vector<MenuEntry> SortMenu(const std::vector<std::string>& labels, int selectedSortingType, bool ascending);

// Choosing sort type `index`: the same type again flips the direction (and sorts), another selects it.
struct SortChoice {
    int SelectedSortingType = 0;
    bool Ascending = true;
    bool FlipOnly = false;
    bool operator==(const SortChoice&) const = default;
};
SortChoice ChooseSort(int selectedSortingType, bool ascending, int index);

}  // namespace Rivulo::Views::Rules
