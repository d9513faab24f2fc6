#pragma once

// The rules of the text-input behaviours, over virtual-key codes (Backspace 8, Tab 9, Enter 13,
// Shift 16, Control 17, Alt 18, pages/End/Home/arrows 33-40, Insert 45, Delete 46, top-row digits
// 48-57, keypad digits 96-105, gamepad buttons 195-207). Qt resolves NumLock: a keypad digit
// arrives as a digit only while it is on, and keypad Home, arrows, pages as those keys; keypad 5
// and 0 without NumLock (Clear, Insert) are swallowed by the digit filter. Digit text is ASCII
// digits only (a reader of numbers takes no other digits). Plain functions.

#include <QString>
#include <QStringView>
#include <Qt>

#include <optional>

namespace Orvel::UI::UWP::Interactions {

namespace VirtualKey {
constexpr int Back = 8, Tab = 9, Enter = 13, Shift = 16, Control = 17, Menu = 18, Delete = 46;
constexpr int GamepadA = 195, GamepadX = 197, GamepadLeftTrigger = 201, GamepadRightTrigger = 202,
              GamepadMenu = 207;
}  // namespace VirtualKey

// The virtual-key code of a Qt key; 0 for a key with none here.
int VirtualKeyOf(int qtKey, Qt::KeyboardModifiers modifiers);

bool IsDigitKey(int virtualKey, bool numberLock);
bool IsNavigationKey(int virtualKey);
// Every character an ASCII digit (an empty text is correct).
bool IsTextCorrect(QStringView text);

// Whether the digit filter swallows the key.
bool IsDigitInputKeySwallowed(int virtualKey, bool shift, bool control, bool alt, bool numberLock);

// The text after pasting `pasted` over the selection [selectionStart, selectionEnd) (the caret
// when they are equal); none when the result would pass a maximum length that is not 0.
std::optional<QString> PasteDigits(const QString& text, int selectionStart, int selectionEnd, const QString& pasted,
                                   int maximumLength);

enum class EditKeyAction { None, InvokeCommand, ClearText };
EditKeyAction EditKeyActionOf(int virtualKey);

// The footer's opacity: 1 for a footer of height 0, else (h - (extent - (viewport + offset))) / h,
// clamped to [0, 1]: shown once nothing is left to scroll, hidden while h or more is left.
double FooterOpacity(double footerHeight, double extentHeight, double viewportHeight, double verticalOffset);

}  // namespace Orvel::UI::UWP::Interactions
