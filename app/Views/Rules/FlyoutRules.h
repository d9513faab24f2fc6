#pragma once

// The decisions of the settings flyouts, the speed-limit button and the status panel: which option
// change refreshes the button, the remove-all dialog (texts, commands in order, default and cancel,
// which choice removes), the background tiles (index by element name, the keys that choose one),
// the number of bars of the speed icon and the label-value row's visual state. Plain values, any
// thread.

#include <array>
#include <string_view>

#include "app/Views/Rules/KeyRules.h"

namespace Rivulo::Views::Rules {

// The option-store changes that refresh the speed-limit button (its five choices and its icon).
bool RefreshesSpeedLimit(std::string_view propertyName);
// The changes that move the custom limits the button's flyout and the preferences show (they
// refresh those two numbers only).
bool MovesSpeedLimits(std::string_view propertyName);

struct DialogCommand {
    std::string_view Id;
    std::string_view LabelKey;
    bool operator==(const DialogCommand&) const = default;
};

// The "remove all files" question: Cancel first, then OK; Enter and Escape both choose Cancel.
struct RemoveAllDialogPlan {
    std::string_view ContentKey;
    std::string_view TitleKey;
    std::array<DialogCommand, 2> Commands;
    int DefaultCommandIndex = 0;
    int CancelCommandIndex = 0;
};
RemoveAllDialogPlan RemoveAllDialog();
// Only OK removes; Cancel, Escape and a dialog closed otherwise ("") do not.
bool RemovesAllFiles(std::string_view chosenCommandId);

// The six background tiles "Background0" … "Background5": the index of a tile's element; any other
// sender chooses 0.
int BackgroundIndexOf(std::string_view elementName);
// Enter, Space and GamepadA choose the focused tile (and are taken).
bool ChoosesBackground(Key key);

// The speed icon's glyphs U+E1E6 … U+E1E9 are one to four bars; anything else shows four.
int SpeedBarsOf(char32_t glyph);

// InfoPairControl: Compact when compact, else WithDashes when it has the dash line, else Normal.
enum class InfoPairState { Normal, Compact, WithDashes };
InfoPairState InfoPairStateOf(bool isCompact, bool hasDashLine);
std::string_view InfoPairStateName(InfoPairState state);

}  // namespace Rivulo::Views::Rules
