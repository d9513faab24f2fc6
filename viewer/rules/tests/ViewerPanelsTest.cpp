/*
 * Checks the rules behind the viewer's panels: volume icon and text, slider keys, the size of the
 * full-screen equalizer, debouncing of gain changes and the display of audio tags. Apart from the
 * debounce, which counts takes between calls, each function is tested by its result alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "viewer/rules/ViewerPanels.h"

using namespace Orvel::UI::Viewer::Rules;

namespace {

TEST(ViewerPanels, VolumeIconAndConverters) {
    struct Case { bool muted; double volume; char16_t icon; };
    // Muting wins over the level: 0.66 and 0.0 share one icon when muted.
    for (const Case& c : std::vector<Case>{{false, 0.005, u'\uE992'}, {false, 0.01, u'\uE993'}, {false, 0.33, u'\uE994'},
                                           {false, 0.66, u'\uE995'}, {true, 0.66, u'\uE198'}, {true, 0.0, u'\uE198'}}) {
        EXPECT_EQ(VolumePopupIcon(c.muted, c.volume), c.icon) << c.volume;
    }
    // The percentage is cut off, not rounded: 0.999 becomes 99.9 and reads "99", so "100" is kept
    // for full volume.
    EXPECT_EQ(VolumeToString(0.999), "99");
    EXPECT_EQ(VolumeToString(1.0), "100");
    EXPECT_EQ(VolumeToString(0.456), "45");
    // Converting NaN to an integer is undefined in C++, so it needs an answer of its own.
    EXPECT_EQ(VolumeToString(std::nan("")), "0");
    EXPECT_EQ(VolumeToDouble(0.25), 25);
    EXPECT_EQ(VolumeFromDouble(25), 0.25);
}

TEST(ViewerPanels, TriggerKeys) {
    // A step is 5 and stays within the range: 98 + 5 stops at 100, and 3 - 5 stops at 0. The flag
    // tells whether the key was handled; key 37 is not, and leaves the value alone.
    EXPECT_EQ(TriggerStep(202, 98, 0, 100), (SliderStep{100, true}));
    EXPECT_EQ(TriggerStep(201, 3, 0, 100), (SliderStep{0, true}));
    EXPECT_EQ(TriggerStep(201, 50, 0, 100), (SliderStep{45, true}));
    EXPECT_EQ(TriggerStep(37, 50, 0, 100), (SliderStep{50, false}));
}

TEST(ViewerPanels, FullScreenEqualizerLeavesRoomForTheTaskBar) {
    // A 1280 x 800 window with a 48 px bar at the bottom.
    const EqualizerLimits limits = FullScreenEqualizer({0, 0, 1280, 752}, {0, 0, 1280, 800});
    EXPECT_EQ(limits.MinWidth, 1280);
    EXPECT_EQ(limits.MaxWidth, 1280);
    EXPECT_EQ(limits.MinHeight, 752);
    EXPECT_TRUE(std::isinf(limits.MaxHeight));
    // The bottom margin is the height the bar takes: 800 - 752 = 48.
    EXPECT_EQ(limits.PopupMargin, (Rect{0, 0, 0, 48}));
}

TEST(ViewerPanels, GainDebounceKeepsTheLastOfABurst) {
    GainDebounce debounce;
    // All three are taken before any is applied, which makes them one burst; only the last may
    // take effect.
    const auto first = debounce.Take(), second = debounce.Take(), third = debounce.Take();
    EXPECT_FALSE(debounce.Apply(first));
    EXPECT_FALSE(debounce.Apply(second));
    EXPECT_TRUE(debounce.Apply(third));
    EXPECT_EQ(debounce.Count(), 0);
    // Apart: each applies.
    EXPECT_TRUE(debounce.Apply(debounce.Take()));
    EXPECT_TRUE(debounce.Apply(debounce.Take()));
}

TEST(ViewerPanels, AudioInformationValues) {
    struct Case { AudioTags item; bool tagged, separator; };
    // The separator needs both artist and album. The tagged value is refused only in the second
    // row, where the flag is set but both texts are empty.
    for (const Case& c : std::vector<Case>{{{true, "Artist", ""}, true, false},
                                           {{true, "", ""}, false, false},
                                           {{true, "Artist", "Album"}, true, true},
                                           {{false, "", ""}, true, false}}) {
        EXPECT_EQ(UsesTaggedValue(c.item), c.tagged) << c.item.Artist << "/" << c.item.Album;
        EXPECT_EQ(IsSeparatorVisible(c.item), c.separator) << c.item.Artist << "/" << c.item.Album;
    }
}

}  // namespace
