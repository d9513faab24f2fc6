/*
 * Checks the arithmetic behind the player bar: where the seek band is drawn, when the bar is
 * recoloured, which playback rates are offered, and how the commands panel measures and places its
 * children. The functions take plain numbers and return plain values, so each table row stands
 * alone. An empty optional means there is nothing to apply, which is different from a result of
 * zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "viewer/rules/PlayerBarRules.h"

using namespace Orvel::UI::Viewer::Rules;

namespace {

TEST(PlayerBarRules, SeekBand) {
    // A 520 px bar with a 20 px thumb: a 500 px track.
    struct Case { std::string name; double width, thumb, played, offset, progress; std::optional<SeekBand> want; };
    // Positions are pixels from the bar's left edge, and half the story is the thumb: its width is
    // added to each start. In the first row the band starts at 0.2 * 500 + 20 = 120 and runs 0.4 *
    // 500 = 200. In the second, playback at 200 moves the start to 220 while the end stays at 320,
    // leaving 100. In the third, 350 + 20 is already past 320, so the band collapses to zero.
    for (const Case& c : std::vector<Case>{
             {"band ahead of playback", 520, 20, 50, 0.2, 0.6, SeekBand{120, 200}},
             {"playback inside the band", 520, 20, 200, 0.2, 0.6, SeekBand{220, 100}},
             {"playback past the band", 520, 20, 350, 0.2, 0.6, SeekBand{0, 0}},
             {"offset past progress: unchanged", 520, 20, 50, 0.7, 0.6, std::nullopt},
             {"whole file", 520, 20, 0, 0, 1, SeekBand{20, 500}},
             {"track narrower than the thumb", 10, 20, 0, 0, 1, SeekBand{20, 0}},
             {"NaN progress", 520, 20, 0, 0, std::nan(""), std::nullopt}}) {
        EXPECT_EQ(UpdateProgress(c.width, c.thumb, c.played, c.offset, c.progress), c.want) << c.name;
    }
}

TEST(PlayerBarRules, Recolouring) {
    struct Case { bool override; double width; std::string state; Recolour want; };
    // The width limit is exclusive: 479.9 is narrow, 480 is not. Below it, the two states that
    // open upwards get OpenNarrow, the closed one goes back to Default, and opening downwards
    // changes nothing. Without the override no width matters.
    for (const Case& c : std::vector<Case>{{true, 400, "CompactOpenUp", Recolour::OpenNarrow},
                                           {true, 400, "MinimalOpenUp", Recolour::OpenNarrow},
                                           {true, 400, "CompactClosed", Recolour::Default},
                                           {true, 400, "CompactOpenDown", Recolour::None},
                                           {true, 479.9, "CompactOpenUp", Recolour::OpenNarrow},
                                           {true, 480, "CompactOpenUp", Recolour::None},
                                           {true, 500, "CompactClosed", Recolour::None},
                                           {false, 300, "CompactOpenUp", Recolour::None}}) {
        EXPECT_EQ(RecolourFor(c.override, c.width, c.state), c.want) << c.state << " " << c.width;
    }
}

TEST(PlayerBarRules, PlaybackRates) {
    // Multiples of 0.25 are exact in binary, so the lists can be compared without a tolerance.
    EXPECT_EQ(PlaybackRates(0.25, 2.0, 0.25), (std::vector<double>{0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0}));
    // Steps that would never end: the minimum alone.
    for (double step : {0.0, -0.25, std::nan(""), 1e-300, std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(PlaybackRates(0.25, 2.0, step), std::vector<double>{0.25}) << step;
    }
    // This step does advance, but would give about 1.75 million entries, so the list is cut at the
    // limit.
    EXPECT_EQ(PlaybackRates(0.25, 2.0, 1e-6).size(), MaxPlaybackRateEntries);
    // With the minimum above the maximum not even the minimum is listed.
    EXPECT_TRUE(PlaybackRates(2.0, 1.0, 0.25).empty());
}

TEST(PlayerBarRules, CommandsPanelMeasure) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { std::string name; std::vector<PanelChild> children; double available; std::optional<double> gap; };
    auto l = [](double w) { return PanelChild{SubpanelType::Left, w, 40}; };
    auto c = [](double w) { return PanelChild{SubpanelType::Center, w, 48}; };
    auto r = [](double w) { return PanelChild{SubpanelType::Right, w, 30}; };
    // The gap is what the left group leaves before the centre, 174 - 120 = 54. If that is nothing,
    // the room between centre and right group is used: 400 - (174 + 100) - 50 = 76. It does not go
    // below 0, and an infinite width has no gap.
    for (const Case& k : std::vector<Case>{
             {"left gap", {l(120), c(100), r(50)}, 400, 54.0},          // start 174
             {"left exactly full: right gap", {l(174), c(100), r(50)}, 400, 76.0},
             {"unbounded", {l(120), c(100)}, inf, std::nullopt},
             {"centre wider than the panel", {l(10), c(600), r(10)}, 400, 0.0}}) {
        const PanelMeasure m = MeasureCommandsPanel(k.children, k.available, 48);
        EXPECT_EQ(m.CommandBarGap, k.gap) << k.name;
        // The panel asks for the sum of its children, not for the width offered: 270 of 400 in the
        // first row, and 620 in the last, which is more than there is.
        double total = 0;
        for (const auto& child : k.children) total += child.DesiredWidth;
        EXPECT_EQ(m.Width, total) << k.name;
        EXPECT_EQ(m.Height, 48) << k.name;
    }
}

TEST(PlayerBarRules, CommandsPanelArrange) {
    // Children without a group are on the right; tab indices run left, centre, right over controls.
    std::vector<PanelChild> children{{SubpanelType::Right, 50, 0, true},  {SubpanelType::Left, 100, 0, true},
                                     {SubpanelType::Center, 100, 0, true}, {SubpanelType::Left, 100, 0, false},
                                     {SubpanelType::Right, 60, 0, true},  {PanelChild{}.Subpanel, 10, 0, true}};
    // The rectangles come back in the order of the children, not from left to right, so rects[i]
    // belongs to children[i].
    const auto rects = ArrangeCommandsPanel(children, 400, 48);
    // start = 174: the second left child is cut at 74; the right group starts at max(274, 400 - 120).
    EXPECT_EQ(rects[1], (PanelRect{0, 100, 1}));
    // The false flag marks this child as no control: its tab index stays 0 and it uses up no
    // number, so the centre child gets 2.
    EXPECT_EQ(rects[3], (PanelRect{100, 74, 0}));
    EXPECT_EQ(rects[2], (PanelRect{174, 100, 2}));
    EXPECT_EQ(rects[0], (PanelRect{280, 50, 3}));
    EXPECT_EQ(rects[4], (PanelRect{330, 60, 4}));
    EXPECT_EQ(rects[5], (PanelRect{390, 10, 5}));

    // A centre group wider than the panel plus its offset: no negative width anywhere.
    const auto wide = ArrangeCommandsPanel({{SubpanelType::Left, 50, 0, true}, {SubpanelType::Center, 600, 0, true},
                                            {SubpanelType::Right, 50, 0, true}}, 400, 48);
    for (const PanelRect& rect : wide) EXPECT_GE(rect.Width, 0);
    EXPECT_EQ(wide[0].Width, 0);
    EXPECT_EQ(wide[2].Width, 0);
}

}  // namespace
