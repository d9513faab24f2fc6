/*
 * Checks the rules for choosing quality, speed and subtitle track in the player. AvailableBitrates
 * sorts the rates, puts the automatic entry first and labels the rest through GetQualityText;
 * BitrateForLevel then reads a rate back by its position in that list. DelayedTrackSelection is
 * the one type here with state: it remembers a track that was asked for too early until that track
 * is inserted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/rules/PlayerRules.h"

using namespace Orvel::UI::Viewer::Rules;

namespace {

std::vector<std::string> Titles(const std::vector<BitrateEntry>& list) {
    std::vector<std::string> titles;
    for (const auto& e : list) titles.push_back(e.Title);
    return titles;
}

// Gives n rates in rising order, 300'000 apart, the reverse of the order the list is expected in.
std::vector<std::uint32_t> Rates(int n) {
    std::vector<std::uint32_t> rates;
    for (int i = 0; i < n; ++i) rates.push_back(static_cast<std::uint32_t>(300'000 * (i + 1)));
    return rates;
}

TEST(PlayerRules, QualityLabelsByPositionAndCount) {
    // The labels depend on how many rates there are. Eight have a set of their own with the "+"
    // steps; the other counts tested take from one plain series of six, and positions beyond it
    // get an empty title.
    EXPECT_EQ(Titles(AvailableBitrates(Rates(8), "Auto")),
              (std::vector<std::string>{"Auto", "1080p+", "1080p", "720p", "540p+", "540p", "360p+", "360p", "180p"}));
    EXPECT_EQ(Titles(AvailableBitrates(Rates(3), "Auto")), (std::vector<std::string>{"Auto", "1080p", "720p", "540p"}));
    EXPECT_EQ(Titles(AvailableBitrates(Rates(7), "Auto")),
              (std::vector<std::string>{"Auto", "1080p", "720p", "540p", "360p", "270p", "180p", ""}));
    EXPECT_EQ(Titles(AvailableBitrates(Rates(9), "Auto")),
              (std::vector<std::string>{"Auto", "1080p", "720p", "540p", "360p", "270p", "180p", "", "", ""}));
    EXPECT_EQ(GetQualityText(8, 8), "");
    EXPECT_EQ(GetQualityText(-1, 3), "");
    EXPECT_EQ(AvailableBitrates({}, "Auto"), (std::vector<BitrateEntry>{{std::nullopt, "Auto"}}));
}

TEST(PlayerRules, BitratesSortHighestFirstAndLevelsPickFromTheList) {
    auto list = AvailableBitrates({500'000, 4'000'000, 1'500'000}, "Auto");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_FALSE(list[0].Bitrate.has_value());
    EXPECT_EQ(list[1].Bitrate, 4'000'000u);
    EXPECT_EQ(list[3].Bitrate, 500'000u);
    // Level 0 is the automatic entry, which has no rate. A level outside the list gives the same
    // empty result, so the two cannot be told apart here.
    EXPECT_EQ(BitrateForLevel(list, 0), std::nullopt);
    EXPECT_EQ(BitrateForLevel(list, 1), 4'000'000u);
    EXPECT_EQ(BitrateForLevel(list, 3), 500'000u);
    EXPECT_EQ(BitrateForLevel(list, 4), std::nullopt);
    EXPECT_EQ(BitrateForLevel(list, -2), std::nullopt);
}

TEST(PlayerRules, RateClampAndUsableRanges) {
    EXPECT_DOUBLE_EQ(ClampPlaybackRate(3.0, 0.25, 2.0), 2.0);
    EXPECT_DOUBLE_EQ(ClampPlaybackRate(0.1, 0.25, 2.0), 0.25);
    EXPECT_DOUBLE_EQ(ClampPlaybackRate(1.25, 0.25, 2.0), 1.25);
    EXPECT_TRUE(IsUsablePlaybackRateRange(0.25, 2.0));
    EXPECT_FALSE(IsUsablePlaybackRateRange(0, 0));       // never set
    EXPECT_FALSE(IsUsablePlaybackRateRange(-1, -2));
    EXPECT_TRUE(IsUsablePlaybackRateRange(0, 2.0));      // left to the player
}

TEST(PlayerRules, TrackAskedForBeforeItExistsComesOnOnceWhenInserted) {
    // One object goes through the whole test, so each step depends on what the steps before it
    // left pending.
    DelayedTrackSelection selection;
    // No tracks exist yet, so nothing can be switched on: -1 is returned and 2 is kept as pending.
    EXPECT_EQ(selection.Select(2, 0), -1);
    EXPECT_EQ(selection.Pending(), 2);
    EXPECT_FALSE(selection.OnInserted(0));
    EXPECT_FALSE(selection.OnInserted(1));
    EXPECT_TRUE(selection.OnInserted(2));
    // The match above cleared the pending index, so a second insertion at the same place does not
    // switch the track on again.
    EXPECT_FALSE(selection.OnInserted(2));
    EXPECT_EQ(selection.Pending(), -1);

    // Present tracks come on at once.
    EXPECT_EQ(selection.Select(1, 3), 1);
    EXPECT_EQ(selection.Pending(), -1);

    // Switched off, or another chosen, before it arrived: it never comes on.
    selection.Select(4, 2);
    EXPECT_EQ(selection.Select(-1, 2), -1);
    EXPECT_FALSE(selection.OnInserted(4));
    selection.Select(5, 2);
    EXPECT_EQ(selection.Select(0, 2), 0);
    EXPECT_FALSE(selection.OnInserted(5));
}

}  // namespace
