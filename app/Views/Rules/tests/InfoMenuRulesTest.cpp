/*
 * Checks the menus of the info page: the page's own, those of a file and of a folder, the command
 * bar's priorities and the layout choice. Each test fills a plain state, builds the menu and
 * compares its keys in order, then looks at single entries for enabled state, action and
 * parameter. Sub-menus hang in an entry's Items and are compared apart. FactsOf gathers what a
 * folder's menu needs to know about its files, and its early stop is checked by counting calls.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/Views/Rules/InfoMenuRules.h"

namespace Rivulo::Views::Rules {
namespace {

using Keys = std::vector<std::string>;

// Reduces a menu to its keys, with "-" for a separator, so one comparison covers both order and
// grouping. Sub-menu entries are not included; callers pass Items separately.
Keys KeysOf(const std::vector<MenuEntry>& menu) {
    Keys keys;
    for (const MenuEntry& entry : menu) {
        keys.push_back(entry.IsSeparator() ? "-" : entry.Key);
    }
    return keys;
}

// Looks at the top level only and returns the first match, or null when the key is absent. The
// pointer leads into the given menu, so that menu must outlive it.
const MenuEntry* Find(const std::vector<MenuEntry>& menu, const std::string& key) {
    for (const MenuEntry& entry : menu) {
        if (entry.Key == key) {
            return &entry;
        }
    }
    return nullptr;
}

// The order matters, as the menus are compared entry by entry.
const Keys kPriorities{"HighPriorityItem/Text", "NormalPriorityItem/Text", "LowPriorityItem/Text",
                       "DontDownloadPriorityItem/Text"};
// Streaming goes in front of the usual four priorities.
Keys WithStreaming() {
    Keys keys{"StreamingPriorityItem/Text"};
    keys.insert(keys.end(), kPriorities.begin(), kPriorities.end());
    return keys;
}

TEST(InfoMenuRulesTest, ThePageMenuIsNotOfferedOverThePeersAndEnablesItsSelectionEntriesByTheFiles) {
    InfoPageMenuState peers;
    peers.IsFilesVisible = false;
    EXPECT_FALSE(InfoPageMenu(peers).has_value());

    struct Row {
        int selected, files;
        bool selectAll, clear;
    };
    // Select all is offered while selected and files differ, clear while something is selected. So
    // 3 of 3 leaves only clear, 0 of 3 only select all, and 1 of 3 both.
    for (const Row& row : {Row{3, 3, false, true}, Row{0, 3, true, false}, Row{1, 3, true, true}}) {
        InfoPageMenuState state;
        state.SelectedCount = row.selected;
        state.FilesCount = row.files;
        // Only pausing is allowed, so start and stop must stay in the menu but be disabled.
        state.CanPause = true;
        const auto menu = InfoPageMenu(state);
        // The menu is optional, and ASSERT stops before an empty one is dereferenced.
        ASSERT_TRUE(menu);
        EXPECT_EQ(KeysOf(*menu), (Keys{"SelectAllAppBarButton/Label", "ClearSelectionAppBarButton/Label", "-", "StartMenuItem/Text",
                                       "PauseMenuItem/Text", "StopMenuItem/Text", "-", "OpenFolderAppBarButton/Label",
                                       "ShareAllAppBarButton/Label", "ChangeViewButton/Content"}));
        EXPECT_EQ(Find(*menu, "SelectAllAppBarButton/Label")->Enabled, row.selectAll) << row.selected;
        EXPECT_EQ(Find(*menu, "ClearSelectionAppBarButton/Label")->Enabled, row.clear) << row.selected;
        EXPECT_FALSE(Find(*menu, "StartMenuItem/Text")->Enabled);
        EXPECT_TRUE(Find(*menu, "PauseMenuItem/Text")->Enabled);
        EXPECT_FALSE(Find(*menu, "StopMenuItem/Text")->Enabled);
        // The share entry has no node: the selection or the torrent goes.
        EXPECT_FALSE(Find(*menu, "ShareAllAppBarButton/Label")->CarriesItem);
        EXPECT_EQ(Find(*menu, "OpenFolderAppBarButton/Label")->Action, MenuAction::OpenTargetFolder);
        EXPECT_EQ(KeysOf(Find(*menu, "ChangeViewButton/Content")->Items), (Keys{"LargeView", "MediumView", "TableView", "TreeView"}));
    }
    // The other fields keep their defaults, which must offer the menu. On Xbox the folder and
    // share entries are left out rather than disabled, while the separator before the view entry
    // stays.
    InfoPageMenuState xbox;
    xbox.IsXBox = true;
    EXPECT_EQ(KeysOf(*InfoPageMenu(xbox)), (Keys{"SelectAllAppBarButton/Label", "ClearSelectionAppBarButton/Label", "-",
                                                  "StartMenuItem/Text", "PauseMenuItem/Text", "StopMenuItem/Text", "-",
                                                  "ChangeViewButton/Content"}));
}

TEST(InfoMenuRulesTest, AFilesMenuFollowsItsDownloadItsStreamingAndTheDevice) {
    struct Row {
        const char* name;
        // Filled by position in the rows below, so reordering the struct's fields would change
        // their meaning without a compile error.
        FileMenuState state;
        Keys keys;
        Keys priorities;  // empty: no priority sub-menu
        bool openWith;
    };
    const Keys tail{"ViewMenuItem/Text", "OpenWithMenuItem/Text", "-", "OpenFolderAppBarButton/Label", "ShareAllAppBarButton/Label"};
    // Takes the head by value, so it can be extended and returned while the common tail stays as
    // it is.
    auto with = [](Keys head, const Keys& rest) {
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    };
    const Row rows[] = {
        {"complete", {false, true, true, true, false}, with({"SelectMenuItem/Text", "-"}, tail), {}, true},
        {"incomplete video", {false, false, true, true, false},
         with({"SelectMenuItem/Text", "-", "PriorityMenuItem/Text"}, tail), WithStreaming(), false},
        {"incomplete text, checked", {true, false, false, false, false},
         with({"ClearSelectionMenuItem/Text", "-", "PriorityMenuItem/Text"}, tail), kPriorities, false},
        {"xbox", {false, true, false, true, true},
         {"SelectMenuItem/Text", "-", "ViewMenuItem/Text", "OpenWithMenuItem/Text", "-", "OpenFolderAppBarButton/Label"}, {}, true},
    };
    for (const Row& row : rows) {
        const auto menu = FileMenu(row.state);
        EXPECT_EQ(KeysOf(menu), row.keys) << row.name;
        const MenuEntry* priority = Find(menu, "PriorityMenuItem/Text");
        // A missing priority entry counts as an empty list, which lets complete files share this
        // check with the others.
        EXPECT_EQ(priority ? KeysOf(priority->Items) : Keys{}, row.priorities) << row.name;
        EXPECT_EQ(Find(menu, "OpenWithMenuItem/Text")->Enabled, row.openWith) << row.name;
        EXPECT_EQ(Find(menu, "ViewMenuItem/Text")->Enabled, row.state.IsViewFilePossible) << row.name;
        // Every entry carries the node, and the context menu's priorities are not saved.
        for (const MenuEntry& entry : menu) {
            EXPECT_TRUE(entry.IsSeparator() || entry.CarriesItem) << row.name << " " << entry.Key;
        }
        if (priority) {
            for (const MenuEntry& entry : priority->Items) {
                EXPECT_EQ(entry.Action, MenuAction::SetItemPriority);
                EXPECT_TRUE(entry.CarriesItem);
            }
        }
    }
    // The same state as the incomplete video above, whose keys are already checked, so the values
    // line up with them: streaming 32, high 8, normal 4, low 2 and don't download 0.
    const auto streaming = FileMenu({false, false, true, true, false});
    std::vector<int> values;
    for (const MenuEntry& entry : Find(streaming, "PriorityMenuItem/Text")->Items) {
        values.push_back(entry.Parameter);
    }
    EXPECT_EQ(values, (std::vector<int>{32, 8, 4, 2, 0}));
}

// Priorities depend on an incomplete file: the first row has a streamable file but nothing left to
// download, and gets none. Streaming joins them only when both facts hold.
TEST(InfoMenuRulesTest, AFoldersMenuOffersPrioritiesForIncompleteFilesAndOnXboxEndsWithADisabledFolderEntry) {
    struct Row {
        const char* name;
        FolderMenuState state;
        Keys keys;
        Keys priorities;
    };
    const Row rows[] = {
        {"all complete", {false, {false, true}, false}, {"SelectMenuItem/Text", "-", "ViewMenuItem/Text", "OpenWithMenuItem/Text"}, {}},
        {"incomplete, streams", {true, {true, true}, false},
         {"ClearSelectionMenuItem/Text", "-", "PriorityMenuItem/Text", "ViewMenuItem/Text", "OpenWithMenuItem/Text"}, WithStreaming()},
        {"incomplete, no stream", {false, {true, false}, false},
         {"SelectMenuItem/Text", "-", "PriorityMenuItem/Text", "ViewMenuItem/Text", "OpenWithMenuItem/Text"}, kPriorities},
        {"xbox", {false, {false, false}, true},
         {"SelectMenuItem/Text", "-", "ViewMenuItem/Text", "OpenWithMenuItem/Text", "-", "OpenFolderAppBarButton/Label"}, {}},
    };
    for (const Row& row : rows) {
        const auto menu = FolderMenu(row.state);
        EXPECT_EQ(KeysOf(menu), row.keys) << row.name;
        const MenuEntry* priority = Find(menu, "PriorityMenuItem/Text");
        EXPECT_EQ(priority ? KeysOf(priority->Items) : Keys{}, row.priorities) << row.name;
        EXPECT_FALSE(Find(menu, "OpenWithMenuItem/Text")->Enabled) << row.name;
        EXPECT_TRUE(Find(menu, "ViewMenuItem/Text")->Enabled) << row.name;
        // Among these rows only the Xbox one has this entry. It is shown but disabled and without
        // an action, unlike the Xbox menu of a file, where the same key must be present too.
        if (const MenuEntry* folder = Find(menu, "OpenFolderAppBarButton/Label")) {
            EXPECT_FALSE(folder->Enabled);
            EXPECT_EQ(folder->Action, MenuAction::None);
        }
    }
}

TEST(InfoMenuRulesTest, AFoldersFactsStopOnceBothAreKnown) {
    struct File {
        bool completed, streamable;
    };
    int read = 0;
    // Each file is asked whether it streams until one does; the walk ends with the third.
    auto completed = [](const File& file) { return file.completed; };
    // Captures by reference, so the calls made inside FactsOf show up in the counter here.
    auto streamable = [&](const File& file) {
        ++read;
        return file.streamable;
    };
    // The second file settles that something is incomplete, the third that something streams. The
    // fourth would also stream, so reading on would raise the count to 4.
    const std::vector<File> files{{true, false}, {false, false}, {true, true}, {false, true}};
    const FolderFacts facts = FactsOf(files, completed, streamable);
    EXPECT_TRUE(facts.AnyIncomplete);
    EXPECT_TRUE(facts.AnyStreamable);
    EXPECT_EQ(read, 3);
    // The lambda is used again and keeps counting, so the counter starts over.
    read = 0;
    const FolderFacts done = FactsOf(std::vector<File>{{true, false}, {true, false}}, completed, streamable);
    EXPECT_FALSE(done.AnyIncomplete);
    EXPECT_FALSE(done.AnyStreamable);
    // Neither fact turns up, so both files have to be read.
    EXPECT_EQ(read, 2);
}

// Two files get no streaming entry even when the flag says streamable. Unlike a file's context
// menu, these entries use SetPriority and carry no item.
TEST(InfoMenuRulesTest, TheCommandBarsPriorityMenuStreamsOnlyForOneStreamableFileAndIsSaved) {
    EXPECT_EQ(KeysOf(PriorityMenu(1, true)), WithStreaming());
    EXPECT_EQ(KeysOf(PriorityMenu(2, true)), kPriorities);
    EXPECT_EQ(KeysOf(PriorityMenu(1, false)), kPriorities);
    for (const MenuEntry& entry : PriorityMenu(1, true)) {
        EXPECT_EQ(entry.Action, MenuAction::SetPriority);
        EXPECT_FALSE(entry.CarriesItem);
    }
}

TEST(InfoMenuRulesTest, TheLayoutMenuListsThePanelsModesOnceEachAndOnlyMediumAndTreeInMobileMode) {
    struct Row {
        bool files;
        bool mobile;
        Keys keys;
        // Both lists are read by menu position, so they need one value for each key, in the same
        // order.
        std::vector<bool> enabled;
        std::vector<int> modes;
        int highlighted;
    };
    const Row rows[] = {
        {true, false, {"LargeView", "MediumView", "TableView", "TreeView"}, {true, true, true, true}, {1, 3, 0, 2}, 3},
        {true, true, {"LargeView", "MediumView", "TableView", "TreeView"}, {false, true, false, true}, {1, 3, 0, 2}, 3},
        {false, false, {"MediumView", "TableView"}, {true, true}, {0, 1}, 1},
        {false, true, {"MediumView", "TableView"}, {true, false}, {0, 1}, 1},
    };
    for (const Row& row : rows) {
        // Built twice, as a menu opened twice: the same entries, once each.
        for (int twice = 0; twice < 2; ++twice) {
            // Both panels' current views are passed in, and the first argument decides which one
            // counts. The numbers belong to a panel: MediumView is 3 for files but 0 for peers, so
            // the action must name the panel as well.
            const auto menu = InfoLayoutMenu(row.files, FilesTreeView, PeersTableView, row.mobile);
            EXPECT_EQ(KeysOf(menu), row.keys);
            for (size_t i = 0; i < menu.size(); ++i) {
                EXPECT_EQ(menu[i].Enabled, row.enabled[i]) << menu[i].Key;
                EXPECT_EQ(menu[i].Parameter, row.modes[i]) << menu[i].Key;
                EXPECT_EQ(menu[i].Action, row.files ? MenuAction::SetFilesView : MenuAction::SetPeersView);
                EXPECT_TRUE(menu[i].MinimumWidth150);
                EXPECT_EQ(menu[i].Highlighted, row.files ? menu[i].Parameter == FilesTreeView : menu[i].Parameter == PeersTableView);
            }
        }
    }
}

}  // namespace
}  // namespace Rivulo::Views::Rules
