/*
 * Builds each menu as a list of entries in display order from the state passed in, and keeps
 * nothing between calls. Entry and NodeEntry make the single items, and the menu functions combine
 * them with separators and sub-menus. PriorityEntries and InfoLayoutMenu each serve two places: a
 * menu of their own and a sub-menu inside another. An entry that can't be used is either disabled
 * or left out, depending on the menu.
 */
#include "app/Views/Rules/InfoMenuRules.h"

#include <string>

namespace Rivulo::Views::Rules {

namespace {

// The default parameter is -1 because 0 is a real value here: DoNotDownloadPriority,
// FilesTableView and PeersNormalView are all 0.
MenuEntry Entry(std::string key, MenuAction action, bool enabled = true, int parameter = -1) {
    MenuEntry entry;
    entry.Key = std::move(key);
    entry.Action = action;
    entry.Enabled = enabled;
    entry.Parameter = parameter;
    return entry;
}

// Differs from Entry only in CarriesItem, which marks an action meant for the clicked node. Use
// Entry where the menu has no such node, as in InfoPageMenu.
MenuEntry NodeEntry(std::string key, MenuAction action, bool enabled = true, int parameter = -1) {
    MenuEntry entry = Entry(std::move(key), action, enabled, parameter);
    entry.CarriesItem = true;
    return entry;
}

// A separator is simply a default-constructed entry, so a change to MenuEntry's defaults changes
// the separators as well.
MenuEntry Separator() { return MenuEntry{}; }

std::vector<MenuEntry> PriorityEntries(MenuAction action, bool streaming, bool carriesNode) {
    struct Row {
        const char* Key;
        int Priority;
    };
    // The row order is the menu order, from the highest priority value down to 0.
    static constexpr Row rows[] = {
        {"StreamingPriorityItem/Text", ImmediatePriority}, {"HighPriorityItem/Text", HighPriority},
        {"NormalPriorityItem/Text", NormalPriority},       {"LowPriorityItem/Text", LowPriority},
        {"DontDownloadPriorityItem/Text", DoNotDownloadPriority},
    };
    std::vector<MenuEntry> entries;
    for (const Row& row : rows) {
        // Without streaming the immediate row is skipped and four entries remain instead of five.
        if (row.Priority == ImmediatePriority && !streaming) {
            continue;
        }
        entries.push_back(carriesNode ? NodeEntry(row.Key, action, true, row.Priority) : Entry(row.Key, action, true, row.Priority));
    }
    return entries;
}

MenuEntry SelectEntry(bool isChecked) {
    return isChecked ? NodeEntry("ClearSelectionMenuItem/Text", MenuAction::UnSelect)
                     : NodeEntry("SelectMenuItem/Text", MenuAction::Select);
}

MenuEntry PrioritySubMenu(bool streaming) {
    // The parent entry has no action of its own; the choices in Items carry SetItemPriority and
    // the priority value.
    MenuEntry sub = NodeEntry("PriorityMenuItem/Text", MenuAction::None);
    sub.Items = PriorityEntries(MenuAction::SetItemPriority, streaming, true);
    return sub;
}

}  // namespace

std::optional<std::vector<MenuEntry>> InfoPageMenu(const InfoPageMenuState& state) {
    if (!state.IsFilesVisible) {
        return std::nullopt;
    }
    // Select all is off once the counts match, which includes an empty list (0 of 0). Clear
    // selection needs at least one selected file, so with 2 of 5 selected both are on.
    std::vector<MenuEntry> menu{
        Entry("SelectAllAppBarButton/Label", MenuAction::SelectAll, state.SelectedCount != state.FilesCount),
        Entry("ClearSelectionAppBarButton/Label", MenuAction::ClearSelection, state.SelectedCount > 0),
        Separator(),
        Entry("StartMenuItem/Text", MenuAction::Start, state.CanStart),
        Entry("PauseMenuItem/Text", MenuAction::Pause, state.CanPause),
        Entry("StopMenuItem/Text", MenuAction::Stop, state.CanStop),
        Separator(),
    };
    if (!state.IsXBox) {
        menu.push_back(Entry("OpenFolderAppBarButton/Label", MenuAction::OpenTargetFolder));
        // No node: the selection, or without one the torrent, is shared.
        menu.push_back(Entry("ShareAllAppBarButton/Label", MenuAction::Share));
    }
    MenuEntry view = Entry("ChangeViewButton/Content", MenuAction::None);
    // The files panel is certain here because the peers case has already returned, hence the
    // literal true; PeersViewMode therefore has no effect on this sub-menu.
    view.Items = InfoLayoutMenu(true, state.FilesViewMode, state.PeersViewMode, state.MobileMode);
    menu.push_back(std::move(view));
    return menu;
}

std::vector<MenuEntry> FileMenu(const FileMenuState& state) {
    std::vector<MenuEntry> menu{SelectEntry(state.IsChecked), Separator()};
    // A completed file gets no priority sub-menu, and the same flag enables "open with" further
    // down.
    if (!state.Completed) {
        menu.push_back(PrioritySubMenu(state.IsStreamable));
    }
    menu.push_back(NodeEntry("ViewMenuItem/Text", MenuAction::View, state.IsViewFilePossible));
    menu.push_back(NodeEntry("OpenWithMenuItem/Text", MenuAction::OpenWith, state.Completed));
    menu.push_back(Separator());
    menu.push_back(NodeEntry("OpenFolderAppBarButton/Label", MenuAction::OpenFolder));
    if (!state.IsXBox) {
        menu.push_back(NodeEntry("ShareAllAppBarButton/Label", MenuAction::Share));
    }
    return menu;
}

std::vector<MenuEntry> FolderMenu(const FolderMenuState& state) {
    std::vector<MenuEntry> menu{SelectEntry(state.IsChecked), Separator()};
    // One incomplete file is enough for the sub-menu, and one streamable file for its streaming
    // entry; they need not be the same file.
    if (state.Facts.AnyIncomplete) {
        menu.push_back(PrioritySubMenu(state.Facts.AnyStreamable));
    }
    menu.push_back(NodeEntry("ViewMenuItem/Text", MenuAction::View));
    // Shown but disabled, with no action and no node, so a folder's menu keeps this entry in the
    // same place as a file's.
    menu.push_back(Entry("OpenWithMenuItem/Text", MenuAction::None, false));
    if (state.IsXBox) {
        menu.push_back(Separator());
        menu.push_back(Entry("OpenFolderAppBarButton/Label", MenuAction::None, false));
    }
    return menu;
}

std::vector<MenuEntry> PriorityMenu(int selectedCount, bool selectedIsStreamable) {
    // The streamable flag counts only for a single selection: two selected files give the four
    // ordinary priorities even when the flag is true.
    return PriorityEntries(MenuAction::SetPriority, selectedCount == 1 && selectedIsStreamable, false);
}

std::vector<MenuEntry> InfoLayoutMenu(bool isFilesVisible, int filesViewMode, int peersViewMode, bool mobileMode) {
    struct Row {
        const char* Key;
        int Mode;
        bool DesktopOnly;
    };
    // The two tables number their layouts differently: mode 0 is the table for files but the
    // medium view for peers. A mode is therefore only meaningful together with its action,
    // SetFilesView or SetPeersView.
    static constexpr Row files[] = {
        {"LargeView", FilesLargeView, true},
        {"MediumView", FilesNormalView, false},
        {"TableView", FilesTableView, true},
        {"TreeView", FilesTreeView, false},
    };
    static constexpr Row peers[] = {
        {"MediumView", PeersNormalView, false},
        {"TableView", PeersTableView, true},
    };
    std::vector<MenuEntry> menu;
    auto add = [&](const Row& row, MenuAction action, int current) {
        // A desktop-only layout is disabled in mobile mode, not removed, so the number of entries
        // stays the same. It can still be highlighted when it is the current one.
        MenuEntry entry = Entry(row.Key, action, !(row.DesktopOnly && mobileMode), row.Mode);
        entry.Highlighted = row.Mode == current;
        entry.MinimumWidth150 = true;
        menu.push_back(std::move(entry));
    };
    if (isFilesVisible) {
        for (const Row& row : files) {
            add(row, MenuAction::SetFilesView, filesViewMode);
        }
    } else {
        for (const Row& row : peers) {
            add(row, MenuAction::SetPeersView, peersViewMode);
        }
    }
    return menu;
}

}  // namespace Rivulo::Views::Rules
