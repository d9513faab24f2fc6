/*
 * Checks the rules for moving through the viewer's playlist: the position text, the shuffle order,
 * the neighbours of an item, the shuffle and repeat modes, and what happens when an item ends. A
 * shuffle order is a list of item positions; it is built with a generator passed in, tested for
 * fitting the list, and then walked by the next and previous functions. The modes are tested in
 * both directions, from stored options to a mode and from a mode number to the options to write.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "viewer/rules/ViewerNavigation.h"

using namespace Orvel::UI::Viewer::Rules;

namespace {

// A generator that plays back fixed draws and records the bounds asked for.
struct Scripted {
    std::vector<std::int32_t> draws;
    // A pointer, because each generator below is a temporary: the record has to live in the test
    // to be read after the shuffle.
    std::vector<std::int32_t>* bounds;
    std::size_t next = 0;
    std::int32_t operator()(std::int32_t bound) {
        bounds->push_back(bound);
        // Once the script runs out the draw is 0, which is in range for any positive bound.
        return next < draws.size() ? draws[next++] : 0;
    }
};

// A negative position counts as the first item, and the total is never shown below the item's own
// number. Position 7 of 3 therefore reads "8/8", and position 0 of an empty list reads "1/1".
TEST(ViewerNavigation, ItemsCountClampsBothSides) {
    struct Case { std::int32_t position, count; const char* text; };
    for (const Case& c : std::vector<Case>{
             {0, 5, "1/5"}, {4, 5, "5/5"}, {-1, 3, "1/3"},  // the selection is not in the new list
             {2, 0, "3/3"}, {0, 0, "1/1"}, {7, 3, "8/8"}, {-5, 0, "1/1"}}) {
        EXPECT_EQ(ItemsCount(c.position, c.count), c.text) << c.position << " of " << c.count;
    }
}

TEST(ViewerNavigation, ShuffleIsFisherYatesFromTheFront) {
    std::vector<std::int32_t> bounds;
    // j = i + draw: 0<->2, 1<->1, 2<->3
    auto order = ShufflePlaylist(4, Scripted{{2, 0, 1}, &bounds});
    // From 0 1 2 3, the first swap gives 2 1 0 3, the second leaves it alone, and the third swaps
    // the last two places to give 2 1 3 0.
    EXPECT_EQ(order, (std::vector<std::int32_t>{2, 1, 3, 0}));
    // Each bound is the number of places still open. The last place has nothing left to swap with,
    // so 4 items take 3 draws.
    EXPECT_EQ(bounds, (std::vector<std::int32_t>{4, 3, 2}));

    bounds.clear();
    // Lists of no items or one item must not ask for a number at all, which the empty bounds
    // confirm below.
    EXPECT_TRUE(ShufflePlaylist(0, Scripted{{}, &bounds}).empty());
    EXPECT_EQ(ShufflePlaylist(1, Scripted{{}, &bounds}), (std::vector<std::int32_t>{0}));
    EXPECT_TRUE(bounds.empty());

    // The result of the real generator can't be predicted, so only its form is checked: 500
    // entries, each position once.
    auto seeded = ShufflePlaylist(500, MillisecondSeededRandom());
    EXPECT_TRUE(IsShuffleOrderUsable(&seeded, 500));
}

TEST(ViewerNavigation, AShuffleOrderOfAnotherListIsNotUsed) {
    // Each bad order breaks one rule for a list of 3: shorter has 2 entries, repeated holds 0
    // twice, and outside holds 3 where the highest position is 2.
    const std::vector<std::int32_t> good{2, 0, 1}, shorter{1, 0}, repeated{0, 0, 1}, outside{0, 1, 3};
    EXPECT_TRUE(IsShuffleOrderUsable(&good, 3));
    EXPECT_FALSE(IsShuffleOrderUsable(nullptr, 3));
    EXPECT_FALSE(IsShuffleOrderUsable(&shorter, 3));
    EXPECT_FALSE(IsShuffleOrderUsable(&good, 4));
    EXPECT_FALSE(IsShuffleOrderUsable(&repeated, 3));
    EXPECT_FALSE(IsShuffleOrderUsable(&outside, 3));
    // stepping with a stale order never reads past its end
    EXPECT_EQ(NextItemPosition(1, 5, &good), -1);
    EXPECT_EQ(PreviousItemPosition(1, 5, &good), -1);
}

TEST(ViewerNavigation, NextAndPreviousWrapInListAndShuffledOrder) {
    // Position 2 plays first, then 0, 3 and 1. The selection is a position in the list, not a
    // place in this order: item 0 stands second here, so its next is 3 and its previous is 2.
    const std::vector<std::int32_t> order{2, 0, 3, 1};
    struct Case { std::int32_t selected, count; bool shuffled; std::int32_t next, previous; };
    for (const Case& c : std::vector<Case>{
             {0, 4, false, 1, 3},   // first wraps back to the last
             {3, 4, false, 0, 2},   // last wraps on to the first
             {-1, 4, false, 0, 3},  // nothing selected
             {0, 1, false, 0, 0},   // a single item is its own neighbour
             {2, 4, true, 0, 1},    // 2 is first in the order: previous wraps to its end
             {1, 4, true, 2, 3},    // 1 is last in the order: next wraps to its start
             {0, 4, true, 3, 2},
             {0, 0, false, -1, -1}}) {
        // A null order means plain list order, unlike an order that doesn't fit, which gives -1.
        const auto* o = c.shuffled ? &order : nullptr;
        EXPECT_EQ(NextItemPosition(c.selected, c.count, o), c.next) << c.selected << " shuffled " << c.shuffled;
        EXPECT_EQ(PreviousItemPosition(c.selected, c.count, o), c.previous) << c.selected << " shuffled " << c.shuffled;
    }
}

TEST(ViewerNavigation, ModesFromOptionsAndBack) {
    // The flags stand for shuffle, repeat one and repeat all, in that order. Repeat all off gives
    // no shuffle and no repeat, whatever the other two say; with it on, repeat one wins over
    // shuffle.
    struct Case { ShuffleOptions options; ShuffleType mode; };
    for (const Case& c : std::vector<Case>{
             {{false, false, true}, ShuffleType::NoShuffleAndRepeat},  // the defaults
             {{true, false, true}, ShuffleType::ShuffleAndRepeat},
             {{true, true, true}, ShuffleType::RepeatCurrentTrack},
             {{false, true, true}, ShuffleType::RepeatCurrentTrack},
             {{true, true, false}, ShuffleType::NoShuffleNoRepeat}}) {
        EXPECT_EQ(ShuffleStateOf(c.options), c.mode);
    }
    EXPECT_EQ(WritesForShuffleState(0), (ShuffleOptionWrites{false, false, false}));
    EXPECT_EQ(WritesForShuffleState(1), (ShuffleOptionWrites{true, false, true}));
    EXPECT_EQ(WritesForShuffleState(2), (ShuffleOptionWrites{false, false, true}));
    // An empty value means the stored option isn't written, so the user's shuffle setting survives
    // a spell of repeating one track.
    EXPECT_EQ(WritesForShuffleState(3), (ShuffleOptionWrites{std::nullopt, true, true}));  // shuffle kept
    // Numbers outside 0 to 3 act as 3, on both sides of the range.
    EXPECT_EQ(WritesForShuffleState(9), WritesForShuffleState(3));
    EXPECT_EQ(WritesForShuffleState(-1), WritesForShuffleState(3));

    // the command pressed four times comes back to where it started
    ShuffleType m = ShuffleType::ShuffleAndRepeat;
    std::vector<ShuffleType> seen;
    // The assignment inside the call both records the new mode and moves m on, so each round
    // starts from the previous result.
    for (int i = 0; i < 4; ++i) seen.push_back(m = NextShuffleState(m));
    EXPECT_EQ(seen, (std::vector<ShuffleType>{ShuffleType::NoShuffleAndRepeat, ShuffleType::RepeatCurrentTrack,
                                              ShuffleType::NoShuffleNoRepeat, ShuffleType::ShuffleAndRepeat}));
}

TEST(ViewerNavigation, IconRotationAndLabelPerMode) {
    // Only mode 0 turns its icon, and numbers outside 0 to 3 look like mode 3, in line with the
    // options written for them.
    struct Case { std::int32_t mode; char16_t icon; double rotation; const char* label; };
    for (const Case& c : std::vector<Case>{
             {0, u'\uE11C', 90.0, "NoShuffleNoRepeatButton/Label"},
             {1, u'\uE14B', 0.0, "ShuffleAndRepeatButton/Label"},
             {2, u'\uE1CD', 0.0, "NoShuffleAndRepeatButton/Label"},
             {3, u'\uE1CC', 0.0, "RepeatCurrentTrackButton/Label"},
             {4, u'\uE1CC', 0.0, "RepeatCurrentTrackButton/Label"},
             {-2, u'\uE1CC', 0.0, "RepeatCurrentTrackButton/Label"}}) {
        EXPECT_EQ(ShuffleIcon(c.mode), c.icon) << c.mode;
        EXPECT_EQ(ShuffleIconRotation(c.mode), c.rotation) << c.mode;
        EXPECT_EQ(ShuffleLabelKey(c.mode), c.label) << c.mode;
    }
}

TEST(ViewerNavigation, WhatFollowsTheEndOfAnItem) {
    // The index counts from 0, so 2 of 3 is the last item. Repeat one restarts only together with
    // repeat all; otherwise the last item stops unless repeat all is on, and earlier items go on
    // to the next.
    struct Case { ShuffleOptions options; std::int32_t index, count; EndOfItemAction action; };
    for (const Case& c : std::vector<Case>{
             {{false, false, false}, 0, 3, EndOfItemAction::Next},
             {{false, false, false}, 2, 3, EndOfItemAction::Stop},     // after the last, playback stops
             {{false, false, true}, 2, 3, EndOfItemAction::Next},      // wraps
             {{false, false, true}, 0, 1, EndOfItemAction::Next},      // a one-item list replays
             {{true, true, true}, 1, 3, EndOfItemAction::Restart},     // shuffle kept under repeat-one
             {{true, false, false}, 2, 3, EndOfItemAction::Stop},      // the list position decides, not the shuffled one
             {{true, false, false}, 0, 3, EndOfItemAction::Next},
             {{false, true, false}, 2, 3, EndOfItemAction::Stop}}) {   // repeat-one needs repeat-all
        EXPECT_EQ(EndOfItem(c.options, c.index, c.count), c.action) << c.index << "/" << c.count;
    }
}

}  // namespace
