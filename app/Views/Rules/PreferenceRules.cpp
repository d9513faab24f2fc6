/*
 * Turns numbers typed into the preference controls into the values they commit, and stored speeds
 * back into the number shown. Speed edits are clamped before anything else, so typing 0 gives 1,
 * and the unlimited value comes out only at the top of the range.
 */
#include "app/Views/Rules/PreferenceRules.h"

#include <algorithm>

namespace Rivulo::Views::PreferencesControls {
namespace {

bool IsBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; });
}

}  // namespace

int32_t ClampSliderEdit(int32_t value, int32_t minValue, int32_t maxValue) {
    return std::max(std::min(value, maxValue), minValue);
}

int32_t ClampSpeedEdit(int32_t value) { return ClampSliderEdit(value, SpeedLimits::MinValue, SpeedLimits::MaxValue); }

int32_t SpeedValueOfEdit(int32_t editValue) {
    const int32_t clamped = ClampSpeedEdit(editValue);
    return clamped < SpeedLimits::MaxValue ? clamped : SpeedLimits::Infinity;
}

int32_t SpeedEditNumber(int32_t value) { return value == SpeedLimits::Infinity ? SpeedLimits::InfinityTextBox : value; }

std::optional<DigitCommit> DigitControlCommit(std::string_view text, int32_t value, int32_t defaultValue) {
    // Empty text counts as blank too, since all_of holds for no characters.
    if (!IsBlank(text)) {
        return std::nullopt;
    }
    return DigitCommit{defaultValue, value == defaultValue};
}

}  // namespace Rivulo::Views::PreferencesControls
