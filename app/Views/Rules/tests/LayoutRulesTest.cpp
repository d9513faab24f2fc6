/*
 * Checks the choices that shape the pages: the item template for a view mode, the panel and style
 * of a grid, the order of the hamburger menu, and which dropped names count as torrent files. The
 * functions under test return plain values holding resource names and flags, so whole structs can
 * be compared without creating any control. A renamed template, style or label key therefore has
 * to be changed here as well. The tests share only the Labels helper, which reduces a menu to its
 * label keys.
 */
#include <gtest/gtest.h>

#include "app/Views/Rules/LayoutRules.h"

namespace Rivulo::Views::Rules {
namespace {

TEST(LayoutRulesTest, EachViewModeHasItsTemplateTableStyleAndGlyph) {
    // A view mode is an index with its own range per list: three modes for torrents, four for
    // files, two for peers. The first index past the end gives nullopt, as does -1 for files, so
    // callers must handle a missing layout.
    EXPECT_EQ(TorrentsLayout(0), (ItemLayout{"TorrentLongItemTemplate", true, TableGlyph}));
    EXPECT_EQ(TorrentsLayout(1), (ItemLayout{"TorrentMediumItemTemplate", false, ItemsGlyph}));
    EXPECT_EQ(TorrentsLayout(2), (ItemLayout{"TorrentLargeItemTemplate", false, ItemsGlyph}));
    EXPECT_EQ(TorrentsLayout(3), std::nullopt);
    EXPECT_EQ(FilesLayout(0), (ItemLayout{"LongFileItemTemplate", true, TableGlyph}));
    EXPECT_EQ(FilesLayout(1), (ItemLayout{"LargeTorrentInfoFileTemplate", false, ItemsGlyph}));
    EXPECT_EQ(FilesLayout(2), (ItemLayout{"", false, TreeGlyph}));
    EXPECT_EQ(FilesLayout(3), (ItemLayout{"TorrentInfoFileTemplate", false, ItemsGlyph}));
    EXPECT_EQ(FilesLayout(4), std::nullopt);
    EXPECT_EQ(FilesLayout(-1), std::nullopt);
    // Peers number their modes the other way round: the table is 1 here but 0 for torrents and
    // files. An index therefore cannot be carried from one list to another.
    EXPECT_EQ(PeersLayout(0), (ItemLayout{"TorrentInfoPeerTemplate", false, ItemsGlyph}));
    EXPECT_EQ(PeersLayout(1), (ItemLayout{"TableTorrentInfoPeerTemplate", true, TableGlyph}));
    EXPECT_EQ(PeersLayout(2), std::nullopt);
}

TEST(LayoutRulesTest, TheListArrangementTakesNarrowThenMobileThenTable) {
    struct Row {
        bool narrow, mobile, table;
        GridArrangement expected;
    };
    const GridArrangement compact{"ItemsStackPanel", "CompactProgressGridViewItemStyle", false};
    const GridArrangement wrap{"AdjustableItemsWrapPanel", "DetailedProgressGridViewItemStyle", false};
    const GridArrangement tabled{"ItemsStackPanel", "TabledGridViewItemStyle", true};
    // The overlapping rows fix the priority. With all three flags true narrow wins and gives
    // compact; with mobile and table true mobile wins and gives wrap. The table style is left for
    // a page that is neither narrow nor mobile.
    const Row rows[] = {
        {true, true, true, compact}, {true, false, false, compact}, {false, true, true, wrap},
        {false, false, true, tabled}, {false, false, false, wrap},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(TorrentsArrangement(row.narrow, row.mobile, row.table), row.expected);
    }
}

TEST(LayoutRulesTest, TheInfoArrangementsHaveATableOnlyOutsideMobileMode) {
    // The flags come in the same order as above: narrow, mobile, table. Peers use styles without
    // the progress part and have their own panels when the page is not narrow, so the two
    // functions are not interchangeable.
    EXPECT_EQ(FilesArrangement(true, false, true), (GridArrangement{"ItemsStackPanel", "CompactProgressGridViewItemStyle", false}));
    EXPECT_EQ(FilesArrangement(false, false, true), (GridArrangement{"ItemsStackPanel", "TabledGridViewItemStyle", true}));
    EXPECT_EQ(FilesArrangement(false, true, true), (GridArrangement{"ItemsWrapPanel", "DetailedProgressGridViewItemStyle", false}));
    EXPECT_EQ(PeersArrangement(true, false, false), (GridArrangement{"ItemsStackPanel", "CompactGridViewItemStyle", false}));
    EXPECT_EQ(PeersArrangement(false, false, true), (GridArrangement{"PeersItemsStackPanel", "TabledGridViewItemStyle", true}));
    EXPECT_EQ(PeersArrangement(false, false, false), (GridArrangement{"PeersItemsWrapPanel", "DetailedGridViewItemStyle", false}));
}

std::vector<std::string> Labels(const std::vector<HamburgerEntry>& items) {
    std::vector<std::string> labels;
    for (const HamburgerEntry& item : items) {
        labels.push_back(item.LabelKey);
    }
    return labels;
}

TEST(LayoutRulesTest, AnEmptyPageListGetsTheNineCommonEntriesEightOnXbox) {
    const std::vector<std::string> nine = {"HomeAppBarButton/Label", "AddTorrentAppBarButton/Label",
                                           "AddTorrentFromUrlAppBarButton/Label", "SearchTorrentAppBarButton/Label",
                                           "RateButton", "AppsCharmCommand", "AboutCharm/Title",
                                           "PersonalizationCharm/Title", "PreferencesCharm/Title"};
    const auto items = AppendCommonItems({}, false);
    EXPECT_EQ(Labels(items), nine);
    EXPECT_EQ(items[1].MarginLeft, -4);
    EXPECT_EQ(items[0].MarginLeft, -2);
    EXPECT_EQ(items[4].LabelMap, "Orvel.UI.Helper/Resources");
    // The console menu is the same list with index 5, AppsCharmCommand, taken out. Deriving it
    // from the full list also proves that the order of the other entries does not change.
    std::vector<std::string> eight = nine;
    eight.erase(eight.begin() + 5);
    EXPECT_EQ(Labels(AppendCommonItems({}, true)), eight);
}

TEST(LayoutRulesTest, TwoPageEntriesStandBetweenTheFourthAndFifthCommonEntries) {
    const auto items = AppendCommonItems({{"One", "Resources", "a", HamburgerAction::Page, -2},
                                          {"Two", "Resources", "b", HamburgerAction::Page, -2}},
                                         false);
    // 9 common entries plus 2 page entries make 11. ASSERT_EQ ends the test on a wrong size,
    // because the indexing below would otherwise read past the end of the vector.
    ASSERT_EQ(items.size(), 11u);
    EXPECT_EQ(items[3].LabelKey, "SearchTorrentAppBarButton/Label");
    EXPECT_EQ(items[4].LabelKey, "One");
    EXPECT_EQ(items[5].LabelKey, "Two");
    EXPECT_EQ(items[6].LabelKey, "RateButton");
}

TEST(LayoutRulesTest, TheInfoPagesEntryReturnsWithinTheMenu) {
    // It stood after the shell's four entries; a menu shorter than that gets it at its end.
    EXPECT_EQ(TorrentsItemInsertIndex(LeadingCommonEntries, 12), 4);
    // The wanted index is clamped to the range from 0 to the menu's size: 4 in a menu of 2 becomes
    // 2, and -1 becomes 0. An index equal to the size is valid and means appending.
    EXPECT_EQ(TorrentsItemInsertIndex(LeadingCommonEntries, 2), 2);
    EXPECT_EQ(TorrentsItemInsertIndex(-1, 5), 0);
    EXPECT_EQ(TorrentsItemInsertIndex(4, 0), 0);
}

TEST(LayoutRulesTest, OnlyNamesEndingInTorrentInAnyCaseAreTorrentFiles) {
    EXPECT_TRUE(IsTorrentFileName("/drop/X.TORRENT"));
    EXPECT_TRUE(IsTorrentFileName("a.torrent"));
    EXPECT_TRUE(IsTorrentFileName("b.Torrent"));
    EXPECT_FALSE(IsTorrentFileName("/drop/notes.txt"));
    // A name needs something before the extension, so a bare .torrent is refused with or without a
    // folder in front. The dot is required too, and only the last extension counts.
    EXPECT_FALSE(IsTorrentFileName("/drop/.torrent"));
    EXPECT_FALSE(IsTorrentFileName(".torrent"));
    EXPECT_FALSE(IsTorrentFileName("a.torrent.txt"));
    EXPECT_FALSE(IsTorrentFileName("atorrent"));
}

}  // namespace
}  // namespace Rivulo::Views::Rules
