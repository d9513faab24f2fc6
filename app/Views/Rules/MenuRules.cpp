/*
 * Builds the list page's menus as plain vectors of entries, in display order. Small helpers fill
 * the entries, and the page menu nests the layout menu as a sub-menu. Nothing is kept between
 * calls: the type and direction that ChooseSort returns are what SortMenu takes to mark the
 * current choice, so the caller has to store them.
 */
#include "app/Views/Rules/MenuRules.h"

namespace Rivulo::Views::Rules {

namespace {

// The key must not be empty, because an empty key is what makes an entry a separator.
MenuEntry Entry(std::string key, MenuAction action, bool enabled = true) {
    MenuEntry entry;
    entry.Key = std::move(key);
    entry.Action = action;
    entry.Enabled = enabled;
    return entry;
}

MenuEntry ItemEntry(std::string key, MenuAction action, bool enabled = true) {
    MenuEntry entry = Entry(std::move(key), action, enabled);
    entry.CarriesItem = true;
    return entry;
}

MenuEntry Separator() { return MenuEntry{}; }

}  // namespace

std::vector<MenuEntry> MainPageMenu(const ListMenuState& state) {
    MenuEntry view = Entry("ChangeViewButton/Content", MenuAction::None);
    // Filling Items is what turns this entry into a sub-menu; its own action stays None.
    view.Items = LayoutMenu(state.ViewMode, state.MobileMode);
    // On an empty list both counts are 0, so select all and clear selection are both disabled.
    return {
        Entry("SelectAllAppBarButton/Label", MenuAction::SelectAll, state.SelectedCount != state.Count),
        Entry("ClearSelectionAppBarButton/Label", MenuAction::ClearSelection, state.SelectedCount > 0),
        Separator(),
        Entry("StartAllAppBarButton/Label", MenuAction::StartAll, state.AnyCanStart),
        Entry("PauseAllAppBarButton/Label", MenuAction::PauseAll, state.AnyCanPause),
        Entry("StopAllAppBarButton/Label", MenuAction::StopAll, state.AnyCanStop),
        Separator(),
        std::move(view),
    };
}

std::vector<MenuEntry> TorrentMenu(const TorrentMenuState& state) {
    std::vector<MenuEntry> menu;
    menu.push_back(state.IsSelected ? ItemEntry("ClearSelectionMenuItem/Text", MenuAction::UnSelect)
                                    : ItemEntry("SelectMenuItem/Text", MenuAction::Select));
    menu.push_back(Separator());
    menu.push_back(ItemEntry("StartMenuItem/Text", MenuAction::Start, state.CanStart));
    menu.push_back(ItemEntry("PauseMenuItem/Text", MenuAction::Pause, state.CanPause));
    menu.push_back(ItemEntry("StopMenuItem/Text", MenuAction::Stop, state.CanStop));
    menu.push_back(ItemEntry("RemoveMenuItem/Text", MenuAction::Remove));
    // The queue moves are left out, not disabled, for a torrent without a queue position or when
    // several are selected. Order 3 with one selected shows both; with two selected it shows
    // neither.
    if (state.Order != -1 && state.SelectedCount <= 1) {
        menu.push_back(ItemEntry("MoveUpQueueMenuItem/Text", MenuAction::MoveUpQueue));
        menu.push_back(ItemEntry("MoveDownQueueMenuItem/Text", MenuAction::MoveDownQueue));
    }
    // The magnet link entry is added on every platform, so this separator is never the last entry.
    menu.push_back(Separator());
    if (!state.IsXBox) {
        menu.push_back(ItemEntry("OpenFolderAppBarButton/Label", MenuAction::OpenFolder));
        menu.push_back(ItemEntry("ShareAllAppBarButton/Label", MenuAction::Share));
    }
    menu.push_back(ItemEntry("CopyMagnetLinkAppBarButton/Label", MenuAction::CopyMagnetLink));
    return menu;
}

std::vector<MenuEntry> LayoutMenu(int viewMode, bool mobileMode) {
    struct Row {
        const char* Key;
        int Mode;
        bool DesktopOnly;
    };
    static constexpr Row rows[] = {
        {"LargeView", LargeViewMode, true},
        {"MediumView", NormalViewMode, false},
        {"TableView", TableViewMode, true},
    };
    std::vector<MenuEntry> menu;
    for (const Row& row : rows) {
        // A desktop-only row stays in the menu in mobile mode but is disabled. The highlight is
        // set separately, so a stored large view is then shown highlighted and disabled at once.
        MenuEntry entry = Entry(row.Key, MenuAction::SetView, !(row.DesktopOnly && mobileMode));
        // The parameter is the mode, not the row's position: the rows run 2, 1, 0.
        entry.Parameter = row.Mode;
        entry.Highlighted = viewMode == row.Mode;
        entry.MinimumWidth150 = true;
        menu.push_back(std::move(entry));
    }
    return menu;
}

std::vector<MenuEntry> SortMenu(const std::vector<std::string>& labels, int selectedSortingType, bool ascending) {
    std::vector<MenuEntry> menu;
    for (size_t i = 0; i < labels.size(); ++i) {
        MenuEntry entry = Entry(labels[i], MenuAction::Sort);
        // The position in `labels` is the sort type, so the labels must come in the order of the
        // type numbers. A selected type outside the range, such as -1, leaves all entries
        // unmarked.
        entry.Parameter = static_cast<int>(i);
        if (static_cast<int>(i) == selectedSortingType) {
            entry.Highlighted = true;
            entry.Tag = ascending ? AscendingGlyph : DescendingGlyph;
        }
        menu.push_back(std::move(entry));
    }
    return menu;
}

// A new type keeps the current direction. From type 2 ascending, choosing 2 gives type 2
// descending with FlipOnly set, while choosing 0 gives type 0 still ascending. The index is not
// checked against the number of types.
SortChoice ChooseSort(int selectedSortingType, bool ascending, int index) {
    if (index == selectedSortingType) {
        return {selectedSortingType, !ascending, true};
    }
    return {index, ascending, false};
}

}  // namespace Rivulo::Views::Rules
