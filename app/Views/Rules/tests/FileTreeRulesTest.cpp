/*
 * Checks how the file tree reads taps and keys, which check states follow, and which visual state
 * names they lead to. Gestures come out as enum values, with Base where no special rule applies.
 * The expected names are exact strings, so renaming a state breaks these tests.
 */
#include <gtest/gtest.h>

#include "app/Views/Rules/FileTreeRules.h"

using namespace Rivulo::Views::Controls;

namespace {

// Shift alone selects a range in either toggle mode. Control alone checks only outside toggle
// mode, and Shift with Control falls back to Base.
TEST(FileTreeRulesTest, Taps) {
    struct Case {
        bool shift, control, toggleMode;
        TapGesture want;
    } cases[] = {
        {true, false, false, TapGesture::Range},  {true, false, true, TapGesture::Range},
        {false, true, false, TapGesture::CheckOnly}, {false, true, true, TapGesture::Base},
        {true, true, false, TapGesture::Base},    {false, false, false, TapGesture::Base},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TapWith(c.shift, c.control, c.toggleMode), c.want) << c.shift << c.control << c.toggleMode;
    }
    using S = ToggleState;
    // The second argument is an index and is included: for 5 items and index 2, items 0 to 2 are
    // checked and 3 and 4 unchecked.
    EXPECT_EQ(RangeStates(5, 2), (std::vector<S>{S::Checked, S::Checked, S::Checked, S::Unchecked, S::Unchecked}));
    EXPECT_EQ(RangeStates(1, 0), (std::vector<S>{S::Checked}));
    EXPECT_TRUE(RangeStates(0, 0).empty());
}

TEST(FileTreeRulesTest, KeysAndInversion) {
    EXPECT_EQ(KeyWith(TreeKey::Down, false, false, true), KeyGesture::InvertAndMove);
    EXPECT_EQ(KeyWith(TreeKey::Left, false, false, true), KeyGesture::InvertAndMove);
    EXPECT_EQ(KeyWith(TreeKey::Down, false, true, false), KeyGesture::Base);  // Control+Down
    EXPECT_EQ(KeyWith(TreeKey::Down, true, false, true), KeyGesture::Base);   // Alt
    // Space is special without the last flag, the arrows with it.
    EXPECT_EQ(KeyWith(TreeKey::Space, false, false, false), KeyGesture::InvertThenBase);
    EXPECT_EQ(KeyWith(TreeKey::Space, false, false, true), KeyGesture::Base);
    EXPECT_EQ(KeyWith(TreeKey::Down, false, false, false), KeyGesture::Base);
    // Inverting twice doesn't restore Indeterminate: it goes to Checked, then Unchecked.
    EXPECT_EQ(Inverted(ToggleState::Indeterminate), ToggleState::Checked);
    EXPECT_EQ(Inverted(ToggleState::Checked), ToggleState::Unchecked);
    EXPECT_EQ(Inverted(ToggleState::Unchecked), ToggleState::Checked);
}

TEST(FileTreeRulesTest, VisualStates) {
    EXPECT_EQ(ToggleVisualState(0, false), "Normal");
    EXPECT_EQ(ToggleVisualState(0, true), "PointerOver");
    EXPECT_EQ(ToggleVisualState(1, false), "Indeterminate");
    EXPECT_EQ(ToggleVisualState(1, true), "IndeterminatePointerOver");
    EXPECT_EQ(ToggleVisualState(2, false), "Checked");
    EXPECT_EQ(ToggleVisualState(2, true), "CheckedPointerOver");
    // A number that is no toggle state gives an empty name, even with the pointer over.
    EXPECT_EQ(ToggleVisualState(7, true), "");
    EXPECT_STREQ(FocusVisualState(true), "MyFocused");
    EXPECT_STREQ(FocusVisualState(false), "MyUnfocused");
}

}  // namespace
