/*
 * Checks the list rules on hand-made values: sort orders and insertion points, the texts and
 * change announcements of a list item, and filter membership with its counts. The sort tests build
 * keys from plain names, let SortOrder arrange them and compare the resulting indices, so an
 * expected list reads as positions in the input. The item tests compare whole name lists where the
 * order of announcements matters. The filter test runs one table through Belongs and FilterCounts,
 * so both must agree on the same facts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

#include "app/ViewModels/rules/FilterRules.h"
#include "app/ViewModels/rules/ItemRules.h"
#include "app/ViewModels/rules/SortRules.h"
#include "lib/utils/Tools.h"

using namespace Rivulo::ViewModels::Rules;
using Zelvano::Common::TorrentState;

namespace {

// The keys' texts live here for the whole test program.
std::string_view Keep(std::string text) {
    // A deque keeps its elements in place when it grows at the end, so views handed out earlier
    // stay valid. A vector would move its strings, and short ones keep their characters inside the
    // moved object.
    static std::deque<std::string> kept;
    return kept.emplace_back(std::move(text));
}

// Both name keys come from the same text, so a test can't give them conflicting names. Leaving out
// the date means the torrent has none, which is different from date 0.
SortKey Key(std::string name, int32_t order, TorrentState state, int64_t size = 0, std::optional<int64_t> date = {}) {
    SortKey key;
    key.NameKey = Keep(Orvel::Utils::Tools::AlphaNumericSortKey(name));
    key.CultureKey = Keep(CultureKey(name));
    key.Order = order;
    key.State = state;
    key.Size = size;
    key.Date = date;
    return key;
}

// The keys' names in the order the comparer gives.
std::vector<int> Sorted(const Comparer& comparer, const std::vector<SortKey>& keys) {
    // Collects indices into keys: {2, 0, 1} means that keys[2] comes first.
    std::vector<int> out;
    for (size_t i : SortOrder(comparer, keys)) {
        out.push_back(static_cast<int>(i));
    }
    return out;
}

TEST(SortRulesTest, TheFiveOrdersAndBothDirections) {
    // 0: pos 1, 1: none stopped, 2: pos 0, 3: none paused, 4: pos 2
    const std::vector<SortKey> queue = {Key("a", 1, TorrentState::Downloading), Key("b", -1, TorrentState::Paused),
                                        Key("c", 0, TorrentState::Seeding), Key("d", -1, TorrentState::Stopped),
                                        Key("e", 2, TorrentState::Queued)};
    // Positions 0, 1 and 2 lead, giving indices 2, 0 and 4. The keys at -1 have no position and
    // follow: index 3 is Stopped, index 1 is Paused. No two keys tie, so the other direction is
    // the exact mirror.
    EXPECT_EQ(Sorted(Comparer(SortKind::Order, true), queue), (std::vector<int>{2, 0, 4, 3, 1}));
    EXPECT_EQ(Sorted(Comparer(SortKind::Order, false), queue), (std::vector<int>{1, 3, 4, 0, 2}));

    // Numbers by value; case decides within the first run ("Film " before "film ").
    const std::vector<SortKey> names = {Key("Film 10", 0, TorrentState::Stopped), Key("Film 2", 0, TorrentState::Stopped),
                                        Key("film 1", 0, TorrentState::Stopped)};
    EXPECT_EQ(Sorted(Comparer(SortKind::Name, true), names), (std::vector<int>{1, 0, 2}));

    const std::vector<SortKey> sizes = {Key("m", 0, TorrentState::Metadata, 0), Key("s", 0, TorrentState::Stopped, 10),
                                        Key("l", 0, TorrentState::Stopped, 500)};
    // For sizes and dates, true puts the largest or newest first, whereas for names and positions
    // it starts at the lowest.
    EXPECT_EQ(Sorted(Comparer(SortKind::Size, true), sizes), (std::vector<int>{2, 1, 0}));  // no metadata last

    const std::vector<SortKey> states = {Key("zeta", -1, TorrentState::Paused), Key("x", -1, TorrentState::Seeding),
                                         Key("alpha", -1, TorrentState::Paused), Key("y", -1, TorrentState::Downloading)};
    // Downloading (3) and Seeding (4) precede the two Paused keys (6), and that tie is settled by
    // name: "alpha" before "zeta".
    EXPECT_EQ(Sorted(Comparer(SortKind::Status, true), states), (std::vector<int>{3, 1, 2, 0}));

    const std::vector<SortKey> dates = {Key("old", 0, TorrentState::Stopped, 0, 100), Key("none", 0, TorrentState::Stopped),
                                        Key("new", 0, TorrentState::Stopped, 0, 900)};
    // A missing date ranks below any given one, so it ends the list here and starts it in the
    // other direction.
    EXPECT_EQ(Sorted(Comparer(SortKind::Date, true), dates), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(Sorted(Comparer(SortKind::Date, false), dates), (std::vector<int>{1, 0, 2}));
}

TEST(SortRulesTest, PrioritiesChoicesAndInsertionAfterEquals) {
    const std::pair<TorrentState, int> table[] = {
        {TorrentState::Metadata, 0}, {TorrentState::MetadataReady, 1}, {TorrentState::Hashing, 2},
        {TorrentState::Downloading, 3}, {TorrentState::Seeding, 4}, {TorrentState::Queued, 5},
        {TorrentState::Paused, 6}, {TorrentState::Stopping, 7}, {TorrentState::Stopped, 8}, {TorrentState::Error, 9}};
    for (auto [state, priority] : table) {
        EXPECT_EQ(StatePriority(state), priority) << static_cast<int>(state);
    }
    // An index outside the known kinds falls back to Order instead of failing.
    EXPECT_EQ(SortKindFromIndex(7), SortKind::Order);
    EXPECT_EQ(SortKindFromIndex(-1), SortKind::Order);
    EXPECT_EQ(SortKindFromIndex(3), SortKind::Status);
    EXPECT_STREQ(SortKindKey(SortKind::Date), "SortByDate");
    EXPECT_TRUE(DependsOnState(SortKind::Status));
    // Order depends on the state too, because keys without a queue position are arranged by it. A
    // state change can therefore move an item under either sort.
    EXPECT_TRUE(DependsOnState(SortKind::Order));
    EXPECT_FALSE(DependsOnState(SortKind::Name));

    const Comparer byName(SortKind::Name, true);
    const std::vector<SortKey> sorted = {Key("a", 0, TorrentState::Stopped), Key("b", 0, TorrentState::Stopped),
                                         Key("b", 0, TorrentState::Stopped), Key("c", 0, TorrentState::Stopped)};
    // The new key goes behind its equals: the two "b" are at 1 and 2, so the answer is 3. Smaller
    // than the first gives 0, greater than the last gives the size.
    EXPECT_EQ(InsertionPoint(byName, sorted, Key("b", 0, TorrentState::Stopped)), 3u);
    EXPECT_EQ(InsertionPoint(byName, sorted, Key("0", 0, TorrentState::Stopped)), 0u);
    EXPECT_EQ(InsertionPoint(byName, sorted, Key("d", 0, TorrentState::Stopped)), 4u);
    EXPECT_EQ(InsertionPoint(byName, {}, Key("d", 0, TorrentState::Stopped)), 0u);
    // Reversed: still after the equals.
    const Comparer reversed(SortKind::Name, false);
    const std::vector<SortKey> down = {Key("c", 0, TorrentState::Stopped), Key("b", 0, TorrentState::Stopped),
                                       Key("a", 0, TorrentState::Stopped)};
    EXPECT_EQ(InsertionPoint(reversed, down, Key("b", 0, TorrentState::Stopped)), 2u);
}

TEST(ItemRulesTest, NumberTexts) {
    // Halves round away from zero: 12.5 gives 13 and -0.5 gives -1, where rounding to even would
    // give 12 and 0.
    const std::pair<double, const char*> percents[] = {{12.5, "13%"}, {12.49, "12%"}, {99.6, "100%"}, {0, "0%"},
                                                       {100, "100%"}, {-0.5, "-1%"}, {0.5, "1%"}};
    for (auto [value, text] : percents) {
        EXPECT_EQ(PercentText(value), text) << value;
    }
    // At most three decimals, rounded, with trailing zeros dropped: 2/3 gives 0.667 and 4/2 gives
    // 2. A zero divisor gives a dash, and the separator comes from the caller.
    EXPECT_EQ(RatioText(3, 2, "."), "1.5");
    EXPECT_EQ(RatioText(3, 2, ","), "1,5");
    EXPECT_EQ(RatioText(1, 3, "."), "0.333");
    EXPECT_EQ(RatioText(2, 3, "."), "0.667");
    EXPECT_EQ(RatioText(4, 2, ","), "2");
    EXPECT_EQ(RatioText(0, 5, "."), "0");
    EXPECT_EQ(RatioText(5, 0, "."), "-");
    // Positions count from 0 but are shown from 1; -1 means no position.
    EXPECT_EQ(OrderText(0), "1");
    EXPECT_EQ(OrderText(-1), "-");
    EXPECT_EQ(CountText(false, 3), "-");
    EXPECT_EQ(CountText(true, 3), "3");
    // The state text is added only while the DHT is initialising, whatever the node count.
    EXPECT_EQ(DhtInfoText("{0} nodes", 12, Zelvano::DhtState::Initialising, "starting"), "12 nodes (starting)");
    EXPECT_EQ(DhtInfoText("{0} nodes", 12, Zelvano::DhtState::Ready, "starting"), "12 nodes");
    EXPECT_EQ(DhtInfoText("{0} nodes", 0, Zelvano::DhtState::NotReady, "starting"), "0 nodes");
}

TEST(ItemRulesTest, ChangedPropertiesByStep) {
    ItemValues before;
    before.Progress = 10;
    // Order and ElapsedTime are announced even when no value differs, and they close the list.
    EXPECT_EQ(ChangedProperties(before, before), (std::vector<std::string_view>{"Order", "ElapsedTime"}));

    ItemValues after = before;
    after.Progress = 10.5;
    after.DownloadSpeed = 100;
    EXPECT_EQ(ChangedProperties(before, after),
              (std::vector<std::string_view>{"Progress", "Downloaded", "IsDownloaded", "EstimatedTime",
                                             "DownloadSpeedValue", "DownloadSpeed", "Speed", "DownloadTooltipText",
                                             "Order", "ElapsedTime"}));
    ItemValues metadata = before;
    metadata.State = TorrentState::Downloading;
    const auto names = ChangedProperties(before, metadata);
    for (std::string_view name : {"State", "Name", "Size", "CanStart", "CanPause", "CanStop", "FilesCount"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    // Peers depends on both counts but is announced once, with the first of them.
    ItemValues peers = before;
    peers.Seeds = 1;
    peers.Leeches = 2;
    EXPECT_EQ(ChangedProperties(before, peers),
              (std::vector<std::string_view>{"SeedsValue", "Seeds", "Peers", "LeechesValue", "Leeches", "Order",
                                             "ElapsedTime"}));
}

TEST(ItemRulesTest, EveryChangedValueAnnouncesEachPropertyOnceUnderItsOwnName) {
    ItemValues before;
    // Each value must differ from its default, or its step would announce nothing and the size
    // check below would fail.
    ItemValues after{50, TorrentState::Seeding, 1, 2, 3, 4, 5, 6};
    const ChangedSet all = ChangedPropertySet(before, after);
    EXPECT_EQ(all.Size, ItemPropertyCount);  // every step changed: every property, once
    std::vector<std::string_view> names;
    for (ItemProperty property : all) {
        names.push_back(PropertyName(property));
    }
    EXPECT_EQ(names, ChangedProperties(before, after));
    std::vector<std::string_view> unique = names;
    // Sorting a copy brings duplicates together, which std::unique needs to find them, and leaves
    // the announced order in names untouched.
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end());
    EXPECT_EQ(PropertyName(ItemProperty::DataBytesUploadedValue), "DataBytesUploadedValue");
    EXPECT_EQ(PropertyName(ItemProperty::Count), "");
    EXPECT_EQ(ChangedPropertySet(after, after).Size, 2u);
}

TEST(FilterRulesTest, MembershipAndCounts) {
    const FilterFacts downloading{true, false, false, true};
    const FilterFacts idleDownload{true, false, false, false};
    const FilterFacts seedingUpload{false, true, true, true};
    const FilterFacts stopped{false, false, false, false};
    struct Row {
        FilterFacts facts;
        // Column k is the answer for FilterKind k. Column 0 takes every row, and column 5 is the
        // opposite of column 4 (Active).
        std::array<bool, FilterKindCount> in;
    } rows[] = {
        {downloading, {true, true, false, false, true, false}},
        {idleDownload, {true, true, false, false, false, true}},
        {seedingUpload, {true, false, true, true, true, false}},
        {stopped, {true, false, false, false, false, true}},
    };
    FilterCounts counts;
    for (const Row& row : rows) {
        for (int k = 0; k < FilterKindCount; ++k) {
            EXPECT_EQ(Belongs(static_cast<FilterKind>(k), row.facts), row.in[static_cast<size_t>(k)]) << k;
        }
        counts.Add(row.facts);
    }
    // These are the column sums of the table. They add up to more than the four rows because a
    // torrent belongs to several filters at once.
    EXPECT_EQ(counts.Counts, (std::array<int32_t, FilterKindCount>{4, 2, 1, 1, 2, 2}));
    EXPECT_EQ(FilterKindFromIndex(6), FilterKind::All);
    EXPECT_EQ(FilterKindFromIndex(-3), FilterKind::All);
    EXPECT_EQ(FilterKindFromIndex(4), FilterKind::Active);
    // FilterKindFromIndex turns a bad index into All, so only this check tells it from a real
    // choice of All.
    EXPECT_FALSE(IsValidFilterIndex(6));
    EXPECT_STREQ(FilterKindKey(FilterKind::Inactive), "ShowInactive");
}

}  // namespace
