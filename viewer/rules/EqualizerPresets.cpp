/*
 * Holds the fixed data of the equalizer and the lookups into it. A preset's numeric value is its
 * index into both the name list and the gain tables, and a gain's position in its table is the
 * index of its band, so the enum, the names, the tables and the bands must keep the same order.
 * Values outside the enum's range are caught before indexing and give an empty name or no table.
 */
#include "viewer/rules/EqualizerPresets.h"

#include <cmath>

namespace Orvel::UI::Viewer::Rules {

namespace {

// The no-change gain of the built-in tables.
constexpr double Z = -1.11e-15;

// The float parameter rounds to single precision before widening. The same number written in a
// table without W would stay a full double and compare unequal.
constexpr double W(float value) { return static_cast<double>(value); }

// In the order of the enum's values. These texts are also part of the header keys, so changing one
// changes its key.
constexpr std::array<std::string_view, kPresetCount> kNames = {
    "Custom", "Flat",  "Classical", "Club", "Dance",  "FullBass", "FullBassTreble", "FullTreble", "Headphones", "LargeHall",
    "Live",   "Party", "Pop",       "Reggae", "Rock", "Ska",      "Soft",           "SoftRock",   "Techno"};

// Indexed by the preset's value; Custom's row is unused.
const std::array<Gains, kPresetCount> kTables = {{
    {},                                                                                    // Custom
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},                                                        // Flat
    {Z, Z, Z, Z, Z, Z, W(-7.2f), W(-7.2f), W(-7.2f), W(-9.6f)},                            // Classical
    {Z, Z, W(8), W(5.6f), W(5.6f), W(5.6f), W(3.2f), Z, Z, Z},                             // Club
    {W(9.6f), W(7.2f), W(2.4f), Z, Z, W(-5.6f), W(-7.2f), W(-7.2f), Z, Z},                 // Dance
    {W(8), W(9.6f), W(9.6f), W(5.6f), W(1.6f), W(-4), W(-8), W(-10.4f), W(-11.2f), W(-11.2f)},  // FullBass
    {W(7.2f), W(5.6f), Z, W(-7.2f), W(-4.8f), W(1.6f), W(8), W(11.2f), W(12), W(12)},      // FullBassTreble
    {W(-9.6f), W(-9.6f), W(-9.6f), W(-4), W(2.4f), W(11.2f), W(16), W(16), W(16), W(16)},  // FullTreble
    {W(4.8f), W(11.2f), W(5.6f), W(-3.2f), W(-2.4f), W(1.6f), W(4.8f), W(9.6f), W(12.8f), W(14.4f)},  // Headphones
    {W(10.4f), W(10.4f), W(5.6f), W(5.6f), Z, W(-4.8f), W(-4.8f), W(-4.8f), Z, Z},         // LargeHall
    {W(-4.8f), Z, W(4), W(5.6f), W(5.6f), W(5.6f), W(4), W(2.4f), W(2.4f), W(2.4f)},       // Live
    {W(7.2f), W(7.2f), Z, Z, Z, Z, Z, Z, W(7.2f), W(7.2f)},                                // Party
    {W(-1.6f), W(4.8f), W(7.2f), W(8), W(5.6f), Z, W(-2.4f), W(-2.4f), W(-1.6f), W(-1.6f)},  // Pop
    {Z, Z, Z, W(-5.6f), Z, W(6.4f), W(6.4f), Z, Z, Z},                                     // Reggae
    {W(8), W(4.8f), W(-5.6f), W(-8), W(-3.2f), W(4), W(8.8f), W(11.2f), W(11.2f), W(11.2f)},  // Rock
    {W(-2.4f), W(-4.8f), W(-4), Z, W(4), W(5.6f), W(8.8f), W(9.6f), W(11.2f), W(9.6f)},    // Ska
    {W(4.8f), W(1.6f), Z, W(-2.4f), Z, W(4), W(8), W(9.6f), W(11.2f), W(12)},              // Soft
    {W(4), W(4), W(2.4f), Z, W(-4), W(-5.6f), W(-3.2f), Z, W(2.4f), W(8.8f)},              // SoftRock
    {W(8), W(5.6f), Z, W(-5.6f), W(-4.8f), Z, W(8), W(9.6f), W(9.6f), W(8.8f)},            // Techno
}};

}  // namespace

// Built once, on the first call, and shared from then on. UpdateCustomGain finds a band by exact
// frequency, so callers should pass these very numbers back.
const std::array<EqualizerBand, kBandCount>& EqualizerBands() {
    static const std::array<EqualizerBand, kBandCount> bands = {{{60, "60Hz"},
                                                                  {170, "170Hz"},
                                                                  {310, "310Hz"},
                                                                  {600, "600Hz"},
                                                                  {1000, "1kHz"},
                                                                  {3000, "3kHz"},
                                                                  {6000, "6kHz"},
                                                                  {12000, "12kHz"},
                                                                  {14000, "14kHz"},
                                                                  {16000, "16kHz"}}};
    return bands;
}

// The value is checked as a signed number, so a negative one is caught as well as one past the
// end.
std::string_view PresetName(PresetEQ preset) {
    auto index = static_cast<std::int32_t>(preset);
    return index >= 0 && index < kPresetCount ? kNames[static_cast<std::size_t>(index)] : std::string_view();
}

// "Custom" is found like the others, while "rock" or an empty text gives nullopt.
std::optional<PresetEQ> ParsePresetName(std::string_view name) {
    for (std::int32_t i = 0; i < kPresetCount; ++i) {
        if (kNames[static_cast<std::size_t>(i)] == name) {
            return static_cast<PresetEQ>(i);
        }
    }
    return std::nullopt;
}

// Flat returns a real table of zeros, which is not the same as no table: test the optional, not
// the gains. CurrentGains relies on this to fall back to the custom curve only when there is no
// table.
std::optional<Gains> PresetGains(PresetEQ preset) {
    auto index = static_cast<std::int32_t>(preset);
    if (preset == PresetEQ::Custom || index < 0 || index >= kPresetCount) {
        return std::nullopt;
    }
    return kTables[static_cast<std::size_t>(index)];
}

std::array<PresetEQ, kPresetCount> PresetOrder() {
    std::array<PresetEQ, kPresetCount> order{};
    // Each built-in preset moves down one place, Flat (1) to slot 0 and Techno (18) to slot 17,
    // which leaves slot 18 for Custom.
    for (std::int32_t i = 1; i < kPresetCount; ++i) {
        order[static_cast<std::size_t>(i - 1)] = static_cast<PresetEQ>(i);
    }
    order[kPresetCount - 1] = PresetEQ::Custom;
    return order;
}

// A value outside the enum has an empty name and gives "EqualizerPreset/Header".
std::string PresetHeaderKey(PresetEQ preset) { return "EqualizerPreset" + std::string(PresetName(preset)) + "/Header"; }

// Going through an integer keeps decimals out of the key: 310.0 gives "Gain_310Hz", where
// to_string on the double would give "310.000000". Frequencies that differ only in their fraction
// share a key.
std::string GainKey(double frequency) {
    return "Gain_" + std::to_string(static_cast<std::int64_t>(std::trunc(frequency))) + "Hz";
}

}  // namespace Orvel::UI::Viewer::Rules
