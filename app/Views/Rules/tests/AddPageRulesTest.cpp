/*
 * Checks the add page's decisions: the file view for a mode, the grid layout, the view menu, key
 * presses, back requests and which confirm text is accepted. The rules are free functions that
 * return plain results, so no page or control is created here. The tests share no state and can
 * run in any order. The table loops stream the row's inputs or label into the failure message,
 * which tells which row broke.
 */
#include <gtest/gtest.h>

#include "app/Views/Rules/AddPageRules.h"

using namespace Rivulo::Views::AddPage;

namespace {

// Grid modes name an item template and change the grid; the tree form leaves both names empty and
// the grid alone. Numbers outside the modes, here 4 and -1, must give the same setup as mode 2 and
// not fail.
TEST(AddPageRulesTest, FilesViewModes) {
    struct Case {
        int32_t mode;
        HierarchyForm form;
        const char* itemTemplate;
        const char* containerStyle;
        bool listLayout;
        bool changesGrid;
        char32_t glyph;
    } cases[] = {
        {0, HierarchyForm::Grid, "LongFileItemTemplate", "", true, true, 0xE14C},
        {1, HierarchyForm::Grid, "TorrentFileLargeItemTemplate", "LargeTileGridViewItemStyle", false, true, 0xE154},
        {2, HierarchyForm::Tree, "", "", false, false, 0xE12F},
        {3, HierarchyForm::Grid, "TorrentFileTemplate", "", false, true, 0xE154},
        {4, HierarchyForm::Tree, "", "", false, false, 0xE12F},   // Last: not a mode, the default
        {-1, HierarchyForm::Tree, "", "", false, false, 0xE12F},
    };
    for (const Case& c : cases) {
        const FilesViewSetup setup = SetupForMode(c.mode);
        EXPECT_EQ(setup.Form, c.form) << c.mode;
        EXPECT_EQ(setup.ItemTemplate, c.itemTemplate) << c.mode;
        EXPECT_EQ(setup.ContainerStyle, c.containerStyle) << c.mode;
        EXPECT_EQ(setup.ListLayout, c.listLayout) << c.mode;
        EXPECT_EQ(setup.ChangesGrid, c.changesGrid) << c.mode;
        // Compared as integers, so a failure reports plain numbers.
        EXPECT_EQ(static_cast<uint32_t>(setup.Glyph), static_cast<uint32_t>(c.glyph)) << c.mode;
    }
}

// A narrow page wins over the other two flags and gets the compact style. When the page is wide,
// the table style with alternate rows needs a list and no mobile mode; a list in mobile mode gets
// the same wrapped layout as no list.
TEST(AddPageRulesTest, GridLayouts) {
    struct Case {
        bool narrow, list, mobile;
        const char* panel;
        const char* style;
        bool alternate;
    } cases[] = {
        {true, true, false, "ItemsStackPanel", "CompactGridViewItemStyle", false},
        {true, false, true, "ItemsStackPanel", "CompactGridViewItemStyle", false},
        {false, true, false, "ItemsStackPanel", "TabledGridViewItemStyle", true},
        {false, true, true, "ItemsWrapPanel", "DetailedGridViewItemStyle", false},
        {false, false, false, "ItemsWrapPanel", "DetailedGridViewItemStyle", false},
    };
    for (const Case& c : cases) {
        const GridLayout layout = ChooseGridLayout(c.narrow, c.list, c.mobile);
        EXPECT_EQ(layout.ItemsPanel, c.panel) << c.narrow << c.list << c.mobile;
        EXPECT_EQ(layout.ContainerStyle, c.style) << c.narrow << c.list << c.mobile;
        EXPECT_EQ(layout.AlternateRows, c.alternate) << c.narrow << c.list << c.mobile;
    }
}

TEST(AddPageRulesTest, ViewModeMenu) {
    const auto desktop = ViewModeMenu(false, 3);
    // ASSERT ends the test on a wrong size, so the loop below can't index past the end.
    ASSERT_EQ(desktop.size(), 4u);
    const char* keys[] = {"LargeView", "MediumView", "TableView", "TreeView"};
    const int32_t modes[] = {1, 3, 0, 2};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(desktop[i].TextKey, keys[i]);
        EXPECT_EQ(desktop[i].Mode, modes[i]);
        EXPECT_TRUE(desktop[i].Enabled);
        // The current mode is 3, so only the entry at index 1, MediumView, is highlighted. Menu
        // position and mode number differ, and the comparison must use the mode.
        EXPECT_EQ(desktop[i].Highlighted, modes[i] == 3) << keys[i];
    }
    // Mobile mode disables entries but keeps them in place, so the indexes still follow the
    // desktop order.
    const auto mobile = ViewModeMenu(true, 2);
    EXPECT_FALSE(mobile[0].Enabled);  // LargeView
    EXPECT_TRUE(mobile[1].Enabled);
    EXPECT_FALSE(mobile[2].Enabled);  // TableView
    EXPECT_TRUE(mobile[3].Enabled);
    EXPECT_TRUE(mobile[3].Highlighted);
}

// Ctrl+A toggles: 2 of 5 selected selects all, 5 of 5 clears. With no files, 0 of 0 also counts as
// all selected and clears. Adding Shift or Alt turns the shortcut off.
TEST(AddPageRulesTest, Keys) {
    struct Case {
        const char* label;
        PageKey key;
        bool control, shift, alt;
        int64_t selected, files;
        KeyAction action;
        bool handled;
    } cases[] = {
        {"Ctrl+A, some selected", PageKey::A, true, false, false, 2, 5, KeyAction::SelectAll, true},
        {"Ctrl+A, all selected", PageKey::A, true, false, false, 5, 5, KeyAction::ClearSelection, true},
        {"Ctrl+A, no files", PageKey::A, true, false, false, 0, 0, KeyAction::ClearSelection, true},
        {"Ctrl+Shift+A", PageKey::A, true, true, false, 2, 5, KeyAction::None, false},
        {"Ctrl+Alt+A", PageKey::A, true, false, true, 2, 5, KeyAction::None, false},
        {"A alone", PageKey::A, false, false, false, 2, 5, KeyAction::None, false},
        {"Ctrl+S starts, unhandled", PageKey::S, true, false, false, 0, 5, KeyAction::Start, false},
        {"S alone", PageKey::S, false, false, false, 0, 5, KeyAction::None, false},
        {"Backspace", PageKey::Back, false, false, false, 0, 5, KeyAction::GoBack, true},
        {"Escape", PageKey::Escape, false, false, false, 0, 5, KeyAction::GoBack, true},
        {"GoBack", PageKey::GoBack, false, false, false, 0, 5, KeyAction::GoBack, true},
        {"other", PageKey::Other, true, false, false, 0, 5, KeyAction::None, false},
    };
    for (const Case& c : cases) {
        const KeyResult result = PageKeyDown(c.key, c.control, c.shift, c.alt, c.selected, c.files);
        EXPECT_EQ(result.Action, c.action) << c.label;
        // Handled is checked apart from Action because the two can differ: Ctrl+S starts and yet
        // leaves the key unhandled.
        EXPECT_EQ(result.Handled, c.handled) << c.label;
    }
}

// With the first flag false the request is ignored and left unhandled, whatever the second says.
// With it true, a rename in progress is stopped before the page goes back, so one back press never
// does both.
TEST(AddPageRulesTest, BackRequestsAndLeaving) {
    EXPECT_EQ(BackRequest(false, false).Action, BackAction::Ignore);
    EXPECT_FALSE(BackRequest(false, true).Handled);
    EXPECT_EQ(BackRequest(true, true).Action, BackAction::StopRename);
    EXPECT_TRUE(BackRequest(true, true).Handled);
    EXPECT_EQ(BackRequest(true, false).Action, BackAction::GoBack);
    EXPECT_TRUE(ShouldLeave(true, false));
    EXPECT_FALSE(ShouldLeave(true, true));   // the second quick back
    EXPECT_FALSE(ShouldLeave(false, false));
}

// Text needs at least one character that isn't whitespace. Spaces around it don't matter, and a
// letter outside ASCII counts.
TEST(AddPageRulesTest, ConfirmTextRule) {
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {{"", false}, {"   ", false}, {"\t\n", false}, {" a ", true}, {"Ubuntu ISO", true}, {"ä", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(ConfirmTextRule(c.text), c.accepted) << '"' << c.text << '"';
    }
}

}  // namespace
