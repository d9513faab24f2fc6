/*
 * Tests the plain functions behind the text input behaviors, with no window or event loop. Qt keys
 * are first turned into Windows virtual key codes, and the digit filter and the edit key lookup
 * then work on such codes, so a wrong mapping would mislead both. The remaining tests cover the
 * pasted text check, the paste result and the opacity of a footer near the end of a scrolled list.
 */
#include <gtest/gtest.h>

#include "lib/ui/interactions/TextInputKeys.h"

namespace {

using namespace Orvel::UI::UWP::Interactions;

// The keypad modifier decides the code of a digit: Key_0 is 48 on the top row and 96 on the
// keypad. Navigation keys keep one code, so Home from the keypad is still 36. Qt reports Shift+Tab
// as Key_Backtab, which must come out as Tab's 9, and a key without a mapping gives 0.
TEST(TextInputKeysTest, QtKeysMapToVirtualKeys) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        int expected;
    } cases[] = {
        {Qt::Key_0, Qt::NoModifier, 48},        {Qt::Key_9, Qt::NoModifier, 57},
        {Qt::Key_0, Qt::KeypadModifier, 96},    {Qt::Key_9, Qt::KeypadModifier, 105},
        {Qt::Key_Home, Qt::KeypadModifier, 36}, {Qt::Key_Left, Qt::NoModifier, 37},
        {Qt::Key_Clear, Qt::KeypadModifier, 12}, {Qt::Key_Insert, Qt::KeypadModifier, 45},
        {Qt::Key_Return, Qt::NoModifier, 13},   {Qt::Key_Enter, Qt::KeypadModifier, 13},
        {Qt::Key_Backtab, Qt::ShiftModifier, 9}, {Qt::Key_A, Qt::NoModifier, 65},
        {Qt::Key_Eacute, Qt::NoModifier, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VirtualKeyOf(c.key, c.modifiers), c.expected) << std::hex << c.key;
    }
}

// The result depends on the modifiers and NumLock as well as on the code. Without NumLock, 97
// passes but 96 and 101 are swallowed. Tab is let through with Shift, although Shift blocks the
// digits, and Control blocks both.
TEST(TextInputKeysTest, TheDigitFilterSwallowsAllButDigitsNavigationAndEditing) {
    struct Case {
        int vk;
        bool shift, control, alt, numberLock;
        bool swallowed;
    } cases[] = {
        {48, false, false, false, false, false},   // top-row 0
        {57, false, false, false, false, false},
        {96, false, false, false, true, false},    // keypad 0 with NumLock
        {96, false, false, false, false, true},    // keypad 0 without
        {101, false, false, false, false, true},   // keypad 5 without NumLock
        {97, false, false, false, false, false},   // keypad 1 counts as navigation
        {12, false, false, false, false, true},    // Clear (keypad 5 resolved by Qt)
        {45, false, false, false, false, true},    // Insert (keypad 0 resolved by Qt)
        {33, false, false, false, false, false},   {40, false, false, false, false, false},
        {201, false, false, false, false, false},  {202, false, false, false, false, false},
        {8, false, false, false, false, false},    {46, false, false, false, false, false},
        {65, false, false, false, false, true},    // a letter
        {9, true, false, false, false, false},     // Tab passes even with Shift
        {9, false, true, false, false, true},      // but not with Control
        {48, true, false, false, false, true},     // Shift swallows digits
        {48, false, true, false, false, true},     {48, false, false, true, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsDigitInputKeySwallowed(c.vk, c.shift, c.control, c.alt, c.numberLock), c.swallowed)
            << c.vk << " shift " << c.shift << " control " << c.control << " alt " << c.alt << " lock "
            << c.numberLock;
    }
}

// Empty text passes, since it holds no wrong character. The last three strings are digits in
// Unicode, and a check built on QChar::isDigit would let them in.
TEST(TextInputKeysTest, OnlyAsciiDigitsArePasted) {
    EXPECT_TRUE(IsTextCorrect(u""));
    EXPECT_TRUE(IsTextCorrect(u"0123456789"));
    EXPECT_FALSE(IsTextCorrect(u"12a"));
    EXPECT_FALSE(IsTextCorrect(u"-1"));
    EXPECT_FALSE(IsTextCorrect(u"1 2"));
    EXPECT_FALSE(IsTextCorrect(u"\u0661\u0662"));  // Arabic-Indic digits
    EXPECT_FALSE(IsTextCorrect(u"\uff11"));        // full-width 1
    EXPECT_FALSE(IsTextCorrect(u"\u0967"));        // Devanagari 1
}

// The new length is the old one less the selection plus the pasted text. Pasting 56 into 1234 with
// nothing selected makes 6, over the maximum of 5, and gives no value; replacing all of 1234 with
// 56789 makes 5 and fits. A maximum of 0 means no limit.
TEST(TextInputKeysTest, PastingReplacesTheSelectionWithinTheMaximumLength) {
    struct Case {
        const char* text;
        int start, end;
        const char* pasted;
        int maximum;
        std::optional<QString> expected;
    } cases[] = {
        {"1234", 1, 3, "99", 0, QString("1994")},
        {"1234", 4, 4, "5", 0, QString("12345")},  // at the caret
        {"1234", 0, 0, "5", 5, QString("51234")},  // exactly the maximum
        {"1234", 0, 0, "56", 5, std::nullopt},     // one past it
        {"1234", 0, 4, "56789", 5, QString("56789")},
        {"", 0, 0, "", 0, QString("")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PasteDigits(c.text, c.start, c.end, c.pasted, c.maximum), c.expected) << c.text << " " << c.pasted;
    }
}

// Three codes run the command and a separate one clears the text; Escape (27) and letters are left
// alone.
TEST(TextInputKeysTest, EditKeys) {
    EXPECT_EQ(EditKeyActionOf(13), EditKeyAction::InvokeCommand);
    EXPECT_EQ(EditKeyActionOf(195), EditKeyAction::InvokeCommand);
    EXPECT_EQ(EditKeyActionOf(207), EditKeyAction::InvokeCommand);
    EXPECT_EQ(EditKeyActionOf(197), EditKeyAction::ClearText);
    EXPECT_EQ(EditKeyActionOf(27), EditKeyAction::None);
    EXPECT_EQ(EditKeyActionOf(65), EditKeyAction::None);
}

// What is left to scroll is extent - viewport - offset, and the opacity is 1 less that rest
// divided by the footer height. At offset 476 the rest is 24, so 1 - 24 / 48 gives 0.5. A footer
// without height must give 1 even though 500 are left, so the division can't decide that case.
TEST(TextInputKeysTest, FooterOpacityFadesOverTheLastFooterHeight) {
    struct Case {
        double footer, extent, viewport, offset, expected;
    } cases[] = {
        {48, 1000, 500, 476, 0.5},  // 24 left of 48
        {48, 1000, 500, 500, 1.0},  // nothing left
        {48, 1000, 500, 452, 0.0},  // 48 left
        {48, 1000, 500, 0, 0.0},    // far from the end: clamped
        {48, 1000, 500, 520, 1.0},  // overscrolled: clamped
        {0, 1000, 500, 0, 1.0},     // no height
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(FooterOpacity(c.footer, c.extent, c.viewport, c.offset), c.expected) << c.offset;
    }
}

}  // namespace
