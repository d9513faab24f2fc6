/*
 * Checks the equalizer's fixed data: the bands and the keys their gains go by, the presets with
 * their names and order, and the table of gains behind each preset. PresetOrder gives the
 * sequence, ParsePresetName turns a stored name back into a preset, and PresetGains looks up its
 * row. Gains are compared with exact equality, so a table value typed in another precision fails
 * here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "viewer/rules/EqualizerPresets.h"

using namespace Orvel::UI::Viewer::Rules;

TEST(EqualizerPresets, BandsInOrderWithTheirHeadersAndKeys) {
    const auto& bands = EqualizerBands();
    const char* keys[] = {"Gain_60Hz",   "Gain_170Hz",   "Gain_310Hz",   "Gain_600Hz",   "Gain_1000Hz",
                          "Gain_3000Hz", "Gain_6000Hz",  "Gain_12000Hz", "Gain_14000Hz", "Gain_16000Hz"};
    for (std::size_t i = 0; i < kBandCount; ++i) {
        EXPECT_EQ(GainKey(bands[i].Freq), keys[i]);
    }
    EXPECT_STREQ(bands[4].Header, "1kHz");
    EXPECT_DOUBLE_EQ(bands[4].Freq, 1000);
    // The fraction of a frequency is cut off, not rounded: 440.7 gives 440, where rounding would
    // give 441.
    EXPECT_EQ(GainKey(440.7), "Gain_440Hz");
}

TEST(EqualizerPresets, NineteenPresetsEndingWithCustomAndNamesParseExactly) {
    auto order = PresetOrder();
    EXPECT_EQ(order.front(), PresetEQ::Flat);
    EXPECT_EQ(order[1], PresetEQ::Classical);
    EXPECT_EQ(order[17], PresetEQ::Techno);
    EXPECT_EQ(order.back(), PresetEQ::Custom);
    // A set drops repeats, so the count of 19 is of different presets.
    std::set<PresetEQ> distinct(order.begin(), order.end());
    EXPECT_EQ(distinct.size(), 19u);

    EXPECT_EQ(PresetName(PresetEQ::SoftRock), "SoftRock");
    EXPECT_EQ(ParsePresetName("Rock"), PresetEQ::Rock);
    EXPECT_EQ(ParsePresetName("rock"), std::nullopt);
    EXPECT_EQ(ParsePresetName("Rock "), std::nullopt);
    EXPECT_EQ(ParsePresetName("Custom"), PresetEQ::Custom);
    EXPECT_EQ(PresetHeaderKey(PresetEQ::Rock), "EqualizerPresetRock/Header");
}

TEST(EqualizerPresets, TablesHoldSinglePrecisionValuesWidened) {
    // Custom has no table, so the result is empty and must be tested before it is dereferenced.
    EXPECT_FALSE(PresetGains(PresetEQ::Custom).has_value());
    auto flat = *PresetGains(PresetEQ::Flat);
    for (double g : flat) {
        EXPECT_EQ(g, 0.0);
        // Negative zero compares equal to 0.0, so the sign needs its own check.
        EXPECT_FALSE(std::signbit(g));
    }
    auto club = *PresetGains(PresetEQ::Club);
    // This tiny value is a double literal, unlike its neighbours: the same digits written as a
    // float would widen to a different number.
    EXPECT_EQ(club[0], -1.11e-15);
    EXPECT_EQ(club[2], 8.0);
    // 5.6f widened to double, which is not equal to the double literal 5.6.
    EXPECT_EQ(club[3], 5.599999904632568);
    auto classical = *PresetGains(PresetEQ::Classical);
    EXPECT_EQ(classical[6], -7.199999809265137);
    EXPECT_EQ(classical[9], static_cast<double>(-9.6f));
    // A few full rows.
    Gains headphones = {4.8f, 11.2f, 5.6f, -3.2f, -2.4f, 1.6f, 4.8f, 9.6f, 12.8f, 14.4f};
    EXPECT_EQ(*PresetGains(PresetEQ::Headphones), headphones);
    Gains skaRow = {-2.4f, -4.8f, -4.0f, -1.11e-15, 4.0f, 5.6f, 8.8f, 9.6f, 11.2f, 9.6f};
    EXPECT_EQ(*PresetGains(PresetEQ::Ska), skaRow);
    // The extremes the sliders must reach.
    double lowest = 0, highest = 0;
    for (auto preset : PresetOrder()) {
        // Custom returns no gains and is passed over.
        if (auto gains = PresetGains(preset)) {
            for (double g : *gains) {
                lowest = std::min(lowest, g);
                highest = std::max(highest, g);
            }
        }
    }
    EXPECT_EQ(lowest, static_cast<double>(-11.2f));
    EXPECT_EQ(highest, 16.0);
}
