#pragma once

// What the preference controls decide about typed numbers: the slider control's clamp, the speed
// control's unlimited value (0 shown as 99999, 99901 and more commit 0), and the digit control's
// empty text. Plain values, any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace Rivulo::Views::PreferencesControls {

// SliderControl: an edited value clamped to [MinValue, MaxValue] (the maximum first).
int32_t ClampSliderEdit(int32_t value, int32_t minValue, int32_t maxValue);

struct SpeedLimits {
    static constexpr int32_t MaxValue = 99901;
    static constexpr int32_t MinValue = 1;
    static constexpr int32_t Infinity = 0;
    static constexpr int32_t InfinityTextBox = 99999;
};

// SpeedControl: an edited value clamped to [1, 99901].
int32_t ClampSpeedEdit(int32_t value);
// The Value an edit commits: the clamped number below 99901, unlimited (0) at 99901.
int32_t SpeedValueOfEdit(int32_t editValue);
// The number the edit box shows for a Value (and the default text's number): 99999 for unlimited.
int32_t SpeedEditNumber(int32_t value);

// DigitControl on losing focus: the Value to commit for the text, and whether the box must be told
// to show it again (the Value already is the default). nullopt: the binding commits the text.
struct DigitCommit {
    int32_t Value = 0;
    bool RenotifyOnly = false;
};
std::optional<DigitCommit> DigitControlCommit(std::string_view text, int32_t value, int32_t defaultValue);

}  // namespace Rivulo::Views::PreferencesControls
