#pragma once

// The file tree's gestures: what a tap with Shift or Control does, what a key does, the state an
// inverted item takes, the check-box visual state under a mouse pointer, and whether focus shows
// as keyboard focus. The tree control applies them to its nodes. Plain values, any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/ui/hierarchy/core/HierarchyNode.h"

namespace Rivulo::Views::Controls {

using Orvel::UI::UWP::Hierarchy::ToggleState;

enum class TapGesture {
    Base,       // the tree's own tap handling
    Range,      // check-box mode on; siblings up to this one Checked, the rest Unchecked
    CheckOnly,  // check-box mode on; this item Checked
};
TapGesture TapWith(bool shift, bool control, bool toggleMode);

// Siblings' states for a range ending at `index` (of `count`).
std::vector<ToggleState> RangeStates(int count, int index);

// An inverted item: Checked becomes Unchecked, anything else Checked.
inline ToggleState Inverted(ToggleState state) {
    return state == ToggleState::Checked ? ToggleState::Unchecked : ToggleState::Checked;
}

enum class TreeKey { Left, Up, Right, Down, Space, Other };
enum class KeyGesture {
    Base,             // the tree's own handling only
    InvertAndMove,    // invert this item, move the focus in the arrow's direction; no base handling
    InvertThenBase,   // invert this item (handled), then the base handling
};
KeyGesture KeyWith(TreeKey key, bool alt, bool control, bool shift);

// The check box's visual state for the item's state, pointer over it or not ("" for no state).
std::string ToggleVisualState(int state, bool pointerOver);

// "MyFocused" when the focus came by the keyboard (arrows, Home, End, Tab, PageUp, PageDown),
// "MyUnfocused" otherwise.
inline const char* FocusVisualState(bool byKeyboard) { return byKeyboard ? "MyFocused" : "MyUnfocused"; }

}  // namespace Rivulo::Views::Controls
