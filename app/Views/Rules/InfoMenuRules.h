#pragma once

// The torrent info page's menus, built afresh from a state record each time one opens: the page
// menu of the file list's background, one file's menu, one folder's menu, the command bar's
// priority menu and the layout menu of the panel shown. Entries are MenuRules' (key, action,
// parameter, enabled, highlighted, whether they carry the clicked node, sub-menu items); hidden
// entries are left out.
//
// Priorities travel as the engine's values (Immediate 32, High 8, Normal 4, Low 2, DoNotDownload
// 0). SetPriority is the command bar's (saved at once), SetItemPriority a context menu's (applied
// without that save, to the clicked node's files or, when it is checked, to the selection).
//
// Qt-free; any thread.

#include <optional>
#include <vector>

#include "app/Views/Rules/MenuRules.h"

namespace Rivulo::Views::Rules {

inline constexpr int ImmediatePriority = 32;
inline constexpr int HighPriority = 8;
inline constexpr int NormalPriority = 4;
inline constexpr int LowPriority = 2;
inline constexpr int DoNotDownloadPriority = 0;

// FilesViewMode and PeersViewMode.
inline constexpr int FilesTableView = 0;
inline constexpr int FilesLargeView = 1;
inline constexpr int FilesTreeView = 2;
inline constexpr int FilesNormalView = 3;
inline constexpr int PeersNormalView = 0;
inline constexpr int PeersTableView = 1;

struct InfoPageMenuState {
    bool IsFilesVisible = true;
    int SelectedCount = 0;
    int FilesCount = 0;
    bool CanStart = false;
    bool CanPause = false;
    bool CanStop = false;
    bool IsXBox = false;
    int FilesViewMode = FilesTreeView;
    int PeersViewMode = PeersNormalView;
    bool MobileMode = false;
};

// None while the peers panel is shown.
std::optional<std::vector<MenuEntry>> InfoPageMenu(const InfoPageMenuState& state);

struct FileMenuState {
    bool IsChecked = false;
    bool Completed = false;
    bool IsStreamable = false;
    bool IsViewFilePossible = false;
    bool IsXBox = false;
};
std::vector<MenuEntry> FileMenu(const FileMenuState& state);

// What a folder's files say, walked in tree order until both are known.
struct FolderFacts {
    bool AnyIncomplete = false;
    bool AnyStreamable = false;
};
template <typename Range, typename Completed, typename Streamable>
FolderFacts FactsOf(const Range& files, Completed&& completed, Streamable&& streamable) {
    FolderFacts facts;
    for (const auto& file : files) {
        facts.AnyIncomplete = facts.AnyIncomplete || !completed(file);
        facts.AnyStreamable = facts.AnyStreamable || streamable(file);
        if (facts.AnyIncomplete && facts.AnyStreamable) {
            break;
        }
    }
    return facts;
}

struct FolderMenuState {
    bool IsChecked = false;
    FolderFacts Facts;
    bool IsXBox = false;
};
std::vector<MenuEntry> FolderMenu(const FolderMenuState& state);

// The command bar's: the streaming entry only for exactly one selected file that streams.
std::vector<MenuEntry> PriorityMenu(int selectedCount, bool selectedIsStreamable);

// The panel's layouts, the current one highlighted; large and table only outside mobile mode.
std::vector<MenuEntry> InfoLayoutMenu(bool isFilesVisible, int filesViewMode, int peersViewMode, bool mobileMode);

}  // namespace Rivulo::Views::Rules
