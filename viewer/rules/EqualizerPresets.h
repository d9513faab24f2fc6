#pragma once

// The equalizer's ten bands, its nineteen presets with their gain tables, and the settings keys of
// the custom gains. Qt-free tables; any thread.
//
// The built-in gains are single-precision values widened to double (5.6 reads 5.599999904632568),
// and the "no change" entries of the non-flat presets are -1.11e-15 rather than 0: stored and
// compared values stay those the equalizer always had. Flat's zeros are exact.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Orvel::UI::Viewer::Rules {

inline constexpr std::size_t kBandCount = 10;
// The bandwidth of every node handed to the equalizer effect.
inline constexpr double kBandWidth = 3.4;

struct EqualizerBand {
    double Freq;
    const char* Header;
};

// 60 Hz to 16 kHz, in this order.
const std::array<EqualizerBand, kBandCount>& EqualizerBands();

enum class PresetEQ : std::int32_t {
    Custom = 0, Flat = 1, Classical = 2, Club = 3, Dance = 4, FullBass = 5, FullBassTreble = 6,
    FullTreble = 7, Headphones = 8, LargeHall = 9, Live = 10, Party = 11, Pop = 12, Reggae = 13,
    Rock = 14, Ska = 15, Soft = 16, SoftRock = 17, Techno = 18
};
inline constexpr std::int32_t kPresetCount = 19;

using Gains = std::array<double, kBandCount>;

// "Rock", "Custom", ...
std::string_view PresetName(PresetEQ preset);
// Exact, case-sensitive; nullopt for any other text.
std::optional<PresetEQ> ParsePresetName(std::string_view name);
// The built-in table of a preset; nullopt for Custom, whose gains are the stored ones.
std::optional<Gains> PresetGains(PresetEQ preset);
// The order of the preset menu: Flat, Classical, ... Techno, then Custom.
std::array<PresetEQ, kPresetCount> PresetOrder();
// "EqualizerPreset" + name + "/Header".
std::string PresetHeaderKey(PresetEQ preset);

// The local setting of a custom gain: "Gain_" + the frequency in whole Hz + "Hz" ("Gain_1000Hz").
std::string GainKey(double frequency);

}  // namespace Orvel::UI::Viewer::Rules
