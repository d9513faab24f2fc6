/*
 * Maps plain inputs (mode numbers, modifier flags, counts) to small result records and keeps no
 * state between calls. The ListLayout flag that SetupForMode gives a mode matches the listLayout
 * input of ChooseGridLayout, which then picks the panel and row style. Key and back results pair
 * an action with a Handled flag, and a default KeyResult means no action and an unhandled key.
 */
#include "app/Views/Rules/AddPageRules.h"

#include <algorithm>

namespace Rivulo::Views::AddPage {

// The enum has a fixed underlying type, so casting any int32_t is well defined; numbers without a
// case, such as Last (4) or -1, reach the default label and share the tree setup.
FilesViewSetup SetupForMode(int32_t mode) {
    switch (static_cast<FilesViewMode>(mode)) {
        case FilesViewMode::TableView:
            return {HierarchyForm::Grid, "LongFileItemTemplate", "", true, true, 0xE14C};
        case FilesViewMode::LargeView:
            return {HierarchyForm::Grid, "TorrentFileLargeItemTemplate", "LargeTileGridViewItemStyle", false, true,
                    0xE154};
        case FilesViewMode::NormalView:
            return {HierarchyForm::Grid, "TorrentFileTemplate", "", false, true, 0xE154};
        case FilesViewMode::TreeView:
        default:
            return {HierarchyForm::Tree, "", "", false, false, 0xE12F};
    }
}

GridLayout ChooseGridLayout(bool narrowView, bool listLayout, bool mobileMode) {
    // Narrow is tested first and wins over the list layout: narrow with listLayout true still
    // gives the compact style without alternate rows.
    if (narrowView) {
        return {"ItemsStackPanel", "CompactGridViewItemStyle", false};
    }
    if (listLayout && !mobileMode) {
        return {"ItemsStackPanel", "TabledGridViewItemStyle", true};
    }
    return {"ItemsWrapPanel", "DetailedGridViewItemStyle", false};
}

std::vector<MenuEntry> ViewModeMenu(bool mobileMode, int32_t currentMode) {
    std::vector<MenuEntry> entries{{"LargeView", 1, !mobileMode},
                                   {"MediumView", 3, true},
                                   {"TableView", 0, !mobileMode},
                                   {"TreeView", 2, true}};
    // Highlighting ignores Enabled, so in mobile mode a current mode of 0 still marks the disabled
    // TableView entry. A mode that no entry has leaves all four unmarked.
    for (MenuEntry& entry : entries) {
        entry.Highlighted = entry.Mode == currentMode;
    }
    return entries;
}

KeyResult PageKeyDown(PageKey key, bool control, bool shift, bool alt, int64_t selectedCount, int64_t fileCount) {
    switch (key) {
        case PageKey::A:
            if (control && !shift && !alt) {
                // Equal counts mean everything is selected, so the same key toggles. An empty list
                // (0 == 0) also yields ClearSelection.
                return {selectedCount == fileCount ? KeyAction::ClearSelection : KeyAction::SelectAll, true};
            }
            return {};
        case PageKey::S:
            return control ? KeyResult{KeyAction::Start, false} : KeyResult{};
        case PageKey::Back:
        case PageKey::Escape:
        case PageKey::GoBack:
            return {KeyAction::GoBack, true};
        case PageKey::Other:
            break;
    }
    return {};
}

BackResult BackRequest(bool canGoBack, bool renaming) {
    // Tested before renaming: when the page can't go back, a running rename is not stopped either
    // and the request stays unhandled.
    if (!canGoBack) {
        return {BackAction::Ignore, false};
    }
    return {renaming ? BackAction::StopRename : BackAction::GoBack, true};
}

bool ConfirmTextRule(std::string_view text) {
    // An empty text has no character to match, so any_of returns false and the name is refused; "
    // a " passes because of its one letter.
    return std::any_of(text.begin(), text.end(), [](unsigned char c) {
        return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f');
    });
}

}  // namespace Rivulo::Views::AddPage
