/*
 * Answers the flyouts' questions by comparing names, keys and glyph values, with a fallback result
 * for input that matches nothing. The remove-all dialog spans two functions: RemoveAllDialog hands
 * out the command ids, and RemovesAllFiles tests the id that was chosen.
 */
#include "app/Views/Rules/FlyoutRules.h"

namespace Rivulo::Views::Rules {

bool RefreshesSpeedLimit(std::string_view propertyName) { return propertyName == "CurrentSpeedLimitPreset"; }

bool MovesSpeedLimits(std::string_view propertyName) {
    return propertyName == "GlobalMaxDownloadSpeed" || propertyName == "GlobalMaxUploadSpeed";
}

// Both indexes point into Commands, where 0 is Cancel, so reordering the commands means changing
// them too. The id "OkButton" must stay equal to the one RemovesAllFiles compares with.
RemoveAllDialogPlan RemoveAllDialog() {
    return RemoveAllDialogPlan{
        .ContentKey = "DeleteAllFilesMessage",
        .TitleKey = "WarningTitle",
        .Commands = {DialogCommand{"CancelButton", "CancelButton"}, DialogCommand{"OkButton", "OkButton"}},
        .DefaultCommandIndex = 0,
        .CancelCommandIndex = 0,
    };
}

bool RemovesAllFiles(std::string_view chosenCommandId) { return chosenCommandId == "OkButton"; }

int BackgroundIndexOf(std::string_view elementName) {
    constexpr std::string_view prefix = "Background";
    // Exactly one character may follow the prefix: "Background3" gives 3, while "Background" and
    // "Background12" give 0.
    if (elementName.size() != prefix.size() + 1 || !elementName.starts_with(prefix)) {
        return 0;
    }
    const char digit = elementName.back();
    return digit >= '0' && digit <= '5' ? digit - '0' : 0;
}

bool ChoosesBackground(Key key) { return key == Key::Enter || key == Key::Space || key == Key::GamepadA; }

int SpeedBarsOf(char32_t glyph) {
    // The offset from the first glyph plus one is the bar count: 0xE1E8 - 0xE1E6 + 1 = 3.
    return glyph >= 0xE1E6 && glyph <= 0xE1E9 ? static_cast<int>(glyph - 0xE1E6) + 1 : 4;
}

InfoPairState InfoPairStateOf(bool isCompact, bool hasDashLine) {
    if (isCompact) {
        return InfoPairState::Compact;
    }
    return hasDashLine ? InfoPairState::WithDashes : InfoPairState::Normal;
}

std::string_view InfoPairStateName(InfoPairState state) {
    switch (state) {
        case InfoPairState::Compact: return "Compact";
        case InfoPairState::WithDashes: return "WithDashes";
        case InfoPairState::Normal: break;
    }
    return "Normal";
}

}  // namespace Rivulo::Views::Rules
