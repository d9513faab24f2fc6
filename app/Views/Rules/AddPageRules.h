#pragma once

// The add-torrent page's decisions: how each files view mode shows the files, the grid's layout,
// the view-mode menu, the page's keys and back request, and the name editor's rule. The page's
// QML applies them. Plain values, any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Rivulo::Views::AddPage {

enum class FilesViewMode : int32_t { TableView = 0, LargeView = 1, TreeView = 2, NormalView = 3, Last = 4 };

enum class HierarchyForm { Grid, Tree };

struct FilesViewSetup {
    HierarchyForm Form = HierarchyForm::Grid;
    std::string ItemTemplate;   // empty: unchanged
    std::string ContainerStyle; // empty: the grid layout's
    bool ListLayout = false;
    bool ChangesGrid = true;    // false: the tree mode leaves the grid as it is
    char32_t Glyph = 0;         // the view-mode button's symbol (a Segoe MDL2 code point)
};
// An unknown mode shows as the tree (the option's default).
FilesViewSetup SetupForMode(int32_t mode);

struct GridLayout {
    std::string ItemsPanel;
    std::string ContainerStyle;
    bool AlternateRows = false;
};
GridLayout ChooseGridLayout(bool narrowView, bool listLayout, bool mobileMode);

struct MenuEntry {
    std::string TextKey;
    int32_t Mode = 0;
    bool Enabled = true;
    bool Highlighted = false;
};
// "LargeView", "MediumView", "TableView", "TreeView", the first and third off in mobile mode.
std::vector<MenuEntry> ViewModeMenu(bool mobileMode, int32_t currentMode);

// The page's keys (not handled yet, not from a text box).
enum class PageKey { A, S, Back, Escape, GoBack, Other };
enum class KeyAction { None, SelectAll, ClearSelection, Start, GoBack };
struct KeyResult {
    KeyAction Action = KeyAction::None;
    bool Handled = false;
};
KeyResult PageKeyDown(PageKey key, bool control, bool shift, bool alt, int64_t selectedCount, int64_t fileCount);

// The system back request.
enum class BackAction { Ignore, StopRename, GoBack };
struct BackResult {
    BackAction Action = BackAction::Ignore;
    bool Handled = false;
};
BackResult BackRequest(bool canGoBack, bool renaming);
// The back button: only once per departure, and only when the frame can go back.
inline bool ShouldLeave(bool canGoBack, bool leavingPage) { return canGoBack && !leavingPage; }

// ConfirmTextRule: a name is taken when it is not empty and not only white space.
bool ConfirmTextRule(std::string_view text);

}  // namespace Rivulo::Views::AddPage
