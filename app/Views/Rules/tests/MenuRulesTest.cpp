/*
 * Builds the list page's context menus from small state structs and checks which entries appear,
 * in what order, and which are enabled, highlighted or tagged. Menus are plain vectors of entries,
 * and a submenu is the Items vector of its parent entry. Keys flattens one level of a menu for
 * comparing order, and Find picks a single entry so that its flags can be checked. Each state sets
 * just the fields that matter to its test and leaves the others at their defaults.
 */
#include <gtest/gtest.h>

#include "app/Views/Rules/MenuRules.h"

namespace Rivulo::Views::Rules {
namespace {

// Separators become "-", so one comparison covers both the order of the entries and their
// grouping. Only the given level is listed; a submenu needs its own call on the parent's Items.
std::vector<std::string> Keys(const std::vector<MenuEntry>& menu) {
    std::vector<std::string> keys;
    for (const MenuEntry& entry : menu) {
        keys.push_back(entry.IsSeparator() ? "-" : entry.Key);
    }
    return keys;
}

// Returns a reference into the given menu, so the menu must outlive it; the tests keep the menu in
// a local variable for that reason. It searches one level and returns the first match.
const MenuEntry& Find(const std::vector<MenuEntry>& menu, const std::string& key) {
    for (const MenuEntry& entry : menu) {
        if (entry.Key == key) {
            return entry;
        }
    }
    // ADD_FAILURE records the failure without leaving the function, so something valid must still
    // be returned. The static default entry outlives the call, and the test can go on to its other
    // checks.
    static const MenuEntry none;
    ADD_FAILURE() << "no entry " << key;
    return none;
}

TEST(ListMenuRulesTest, ThePageMenuEnablesSelectionAndStateEntriesByTheList) {
    ListMenuState all;
    all.SelectedCount = 3;
    all.Count = 3;
    all.AnyCanPause = true;
    const auto menu = MainPageMenu(all);
    EXPECT_EQ(Keys(menu), (std::vector<std::string>{"SelectAllAppBarButton/Label", "ClearSelectionAppBarButton/Label",
                                                     "-", "StartAllAppBarButton/Label", "PauseAllAppBarButton/Label",
                                                     "StopAllAppBarButton/Label", "-", "ChangeViewButton/Content"}));
    EXPECT_FALSE(Find(menu, "SelectAllAppBarButton/Label").Enabled);  // every torrent selected
    EXPECT_TRUE(Find(menu, "ClearSelectionAppBarButton/Label").Enabled);
    EXPECT_FALSE(Find(menu, "StartAllAppBarButton/Label").Enabled);  // none can start
    EXPECT_TRUE(Find(menu, "PauseAllAppBarButton/Label").Enabled);
    EXPECT_FALSE(Find(menu, "StopAllAppBarButton/Label").Enabled);
    EXPECT_EQ(Keys(Find(menu, "ChangeViewButton/Content").Items),
              (std::vector<std::string>{"LargeView", "MediumView", "TableView"}));

    ListMenuState none;
    none.Count = 2;
    const auto other = MainPageMenu(none);
    EXPECT_TRUE(Find(other, "SelectAllAppBarButton/Label").Enabled);
    EXPECT_FALSE(Find(other, "ClearSelectionAppBarButton/Label").Enabled);  // nothing selected
}

TEST(ListMenuRulesTest, TheTorrentMenuShowsQueueEntriesForOneQueuedTorrentAndNoFolderOrShareOnXbox) {
    struct Row {
        TorrentMenuState state;
        std::vector<std::string> keys;
    };
    // An Order of 2 means the torrent is queued and -1 means it is not. The copy named many keeps
    // Order 2 and raises only the selected count to 2, which shows that the count alone removes
    // the queue entries. It also sets IsSelected, which swaps the first entry from select to
    // clear.
    TorrentMenuState queued;
    queued.Order = 2;
    queued.SelectedCount = 1;
    TorrentMenuState unqueued;
    unqueued.Order = -1;
    TorrentMenuState many = queued;
    many.SelectedCount = 2;
    many.IsSelected = true;
    TorrentMenuState xbox = unqueued;
    xbox.IsXBox = true;
    const std::vector<std::string> tail = {"-", "OpenFolderAppBarButton/Label", "ShareAllAppBarButton/Label",
                                           "CopyMagnetLinkAppBarButton/Label"};
    // The head is taken by value, so each call extends its own copy and the shared states and tail
    // lists stay unchanged for the next row.
    auto with = [](std::vector<std::string> head, const std::vector<std::string>& rest) {
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    };
    const std::vector<std::string> states = {"-", "StartMenuItem/Text", "PauseMenuItem/Text", "StopMenuItem/Text",
                                             "RemoveMenuItem/Text"};
    const Row rows[] = {
        {queued, with(with(with({"SelectMenuItem/Text"}, states), {"MoveUpQueueMenuItem/Text", "MoveDownQueueMenuItem/Text"}), tail)},
        {unqueued, with(with({"SelectMenuItem/Text"}, states), tail)},
        {many, with(with({"ClearSelectionMenuItem/Text"}, states), tail)},  // two selected: no queue entries
        {xbox, with(with({"SelectMenuItem/Text"}, states), {"-", "CopyMagnetLinkAppBarButton/Label"})},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Keys(TorrentMenu(row.state)), row.keys);
    }
}

TEST(ListMenuRulesTest, EveryTorrentEntryCarriesItsTorrentTheUnselectEntryToo) {
    TorrentMenuState state;
    state.IsSelected = true;
    state.CanStart = true;
    for (const MenuEntry& entry : TorrentMenu(state)) {
        // This checks both directions: a real entry must carry the torrent and a separator must
        // not. Testing only the real entries would miss a separator that carries one.
        EXPECT_EQ(entry.CarriesItem, !entry.IsSeparator()) << entry.Key;
    }
    const auto menu = TorrentMenu(state);
    EXPECT_EQ(menu.front().Action, MenuAction::UnSelect);
    EXPECT_TRUE(Find(menu, "StartMenuItem/Text").Enabled);
    EXPECT_FALSE(Find(menu, "PauseMenuItem/Text").Enabled);
    EXPECT_FALSE(Find(menu, "StopMenuItem/Text").Enabled);
}

TEST(ListMenuRulesTest, InMobileModeOnlyTheMediumLayoutCanBeChosenAndTheCurrentOneIsHighlighted) {
    const auto desktop = LayoutMenu(TableViewMode, false);
    ASSERT_EQ(desktop.size(), 3u);
    for (const MenuEntry& entry : desktop) {
        EXPECT_TRUE(entry.Enabled);
        EXPECT_TRUE(entry.MinimumWidth150);
        EXPECT_EQ(entry.Action, MenuAction::SetView);
        // Exactly the entry whose Parameter equals the current mode is highlighted. Highlighting
        // is separate from Enabled, which depends on mobile mode: there the large and table
        // entries stay in the menu but are disabled.
        EXPECT_EQ(entry.Highlighted, entry.Parameter == TableViewMode) << entry.Key;
    }
    EXPECT_EQ(Find(desktop, "LargeView").Parameter, LargeViewMode);
    // The key and the constant differ in name here: the MediumView entry stands for
    // NormalViewMode.
    EXPECT_EQ(Find(desktop, "MediumView").Parameter, NormalViewMode);
    const auto mobile = LayoutMenu(NormalViewMode, true);
    EXPECT_FALSE(Find(mobile, "LargeView").Enabled);
    EXPECT_TRUE(Find(mobile, "MediumView").Enabled);
    EXPECT_FALSE(Find(mobile, "TableView").Enabled);
    EXPECT_TRUE(Find(mobile, "MediumView").Highlighted);
}

TEST(ListMenuRulesTest, TheSortMenuHasOneEntryPerTypeAndTheActiveTypeFlipsItsDirection) {
    const std::vector<std::string> labels = {"Order", "Name", "Size", "Status", "Date"};
    const auto first = SortMenu(labels, 1, true);
    const auto again = SortMenu(labels, 1, true);  // opened twice: the same entries, not more
    ASSERT_EQ(first.size(), labels.size());
    ASSERT_EQ(again.size(), labels.size());
    for (size_t i = 0; i < first.size(); ++i) {
        // The Parameter is the label's position, so the order of the labels defines the sort type
        // numbers. Reordering the labels changes what each entry selects.
        EXPECT_EQ(first[i].Parameter, static_cast<int>(i));
        EXPECT_EQ(first[i].Highlighted, i == 1);
        EXPECT_EQ(first[i].Tag, i == 1 ? AscendingGlyph : "");
    }
    EXPECT_EQ(SortMenu(labels, 1, false)[1].Tag, DescendingGlyph);
    // The arguments are the current type, its ascending flag and the chosen type. Choosing 1 again
    // flips ascending from true to false; choosing 3 switches the type and leaves ascending true.
    // The last field tells the two cases apart: true for the same type, false for a new one.
    EXPECT_EQ(ChooseSort(1, true, 1), (SortChoice{1, false, true}));
    EXPECT_EQ(ChooseSort(1, true, 3), (SortChoice{3, true, false}));
}

}  // namespace
}  // namespace Rivulo::Views::Rules
