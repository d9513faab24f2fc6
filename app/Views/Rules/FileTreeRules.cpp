/*
 * Translates modifier flags, keys and state numbers into gesture values, range states and visual
 * state names, all without stored state. Taps and keys are decided separately, and combinations
 * with no special meaning fall back to Base.
 */
#include "app/Views/Rules/FileTreeRules.h"

namespace Rivulo::Views::Controls {

TapGesture TapWith(bool shift, bool control, bool toggleMode) {
    // Shift and Control together match neither test and end in Base.
    if (shift && !control) {
        return TapGesture::Range;
    }
    if (control && !shift && !toggleMode) {
        return TapGesture::CheckOnly;
    }
    return TapGesture::Base;
}

std::vector<ToggleState> RangeStates(int count, int index) {
    std::vector<ToggleState> states;
    // A negative count would turn into a huge size_t, so it reserves nothing; the loop then adds
    // nothing either.
    states.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (int i = 0; i < count; ++i) {
        // The index itself is included: count 4 and index 1 give Checked, Checked, Unchecked,
        // Unchecked. A negative index leaves all Unchecked.
        states.push_back(i <= index ? ToggleState::Checked : ToggleState::Unchecked);
    }
    return states;
}

KeyGesture KeyWith(TreeKey key, bool alt, bool control, bool shift) {
    if (alt || control) {
        return KeyGesture::Base;
    }
    // With Shift only the four arrows act, so Shift+Space stays Base while Space alone inverts.
    if (shift) {
        return key == TreeKey::Left || key == TreeKey::Up || key == TreeKey::Right || key == TreeKey::Down
                   ? KeyGesture::InvertAndMove
                   : KeyGesture::Base;
    }
    return key == TreeKey::Space ? KeyGesture::InvertThenBase : KeyGesture::Base;
}

std::string ToggleVisualState(int state, bool pointerOver) {
    switch (state) {
        case 0:
            return pointerOver ? "PointerOver" : "Normal";
        case 1:
            return pointerOver ? "IndeterminatePointerOver" : "Indeterminate";
        case 2:
            return pointerOver ? "CheckedPointerOver" : "Checked";
        default:
            return "";
    }
}

}  // namespace Rivulo::Views::Controls
