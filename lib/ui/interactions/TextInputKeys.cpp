/*
 * Turns Qt key codes into virtual-key codes and decides from those what a key does to a text box.
 * VirtualKeyOf comes first, and its code is what the predicates and EditKeyActionOf take.
 * IsDigitInputKeySwallowed combines the digit and navigation tests with the modifier state, while
 * PasteDigits works out the pasted text without touching a control. No function keeps state.
 */
#include "lib/ui/interactions/TextInputKeys.h"

#include <algorithm>

namespace Orvel::UI::UWP::Interactions {

int VirtualKeyOf(int qtKey, Qt::KeyboardModifiers modifiers) {
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
        // Keypad and top-row digits share one Qt key, so the modifier tells them apart: a 5 gives
        // 53 from the top row and 101 from the keypad.
        return (modifiers & Qt::KeypadModifier ? 96 : 48) + (qtKey - Qt::Key_0);
    }
    switch (qtKey) {
        case Qt::Key_Backspace: return VirtualKey::Back;
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return VirtualKey::Tab;
        case Qt::Key_Return:
        case Qt::Key_Enter: return VirtualKey::Enter;
        case Qt::Key_Shift: return VirtualKey::Shift;
        case Qt::Key_Control: return VirtualKey::Control;
        case Qt::Key_Alt: return VirtualKey::Menu;
        case Qt::Key_Clear: return 12;
        case Qt::Key_PageUp: return 33;
        case Qt::Key_PageDown: return 34;
        case Qt::Key_End: return 35;
        case Qt::Key_Home: return 36;
        case Qt::Key_Left: return 37;
        case Qt::Key_Up: return 38;
        case Qt::Key_Right: return 39;
        case Qt::Key_Down: return 40;
        case Qt::Key_Insert: return 45;
        case Qt::Key_Delete: return VirtualKey::Delete;
        default: break;
    }
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        return 65 + (qtKey - Qt::Key_A);
    }
    return 0;
}

bool IsDigitKey(int virtualKey, bool numberLock) {
    if (virtualKey >= 48 && virtualKey <= 57) {
        return true;
    }
    return virtualKey >= 96 && virtualKey <= 105 && numberLock;
}

bool IsNavigationKey(int virtualKey) {
    // Keypad codes count as navigation whatever the number lock, except 96 and 101, so those two
    // pass the digit filter only through IsDigitKey with the lock on.
    return (virtualKey >= 33 && virtualKey <= 40) || virtualKey == VirtualKey::GamepadLeftTrigger ||
           virtualKey == VirtualKey::GamepadRightTrigger || (virtualKey >= 97 && virtualKey <= 100) ||
           (virtualKey >= 102 && virtualKey <= 105);
}

bool IsTextCorrect(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool IsDigitInputKeySwallowed(int virtualKey, bool shift, bool control, bool alt, bool numberLock) {
    if (control || alt) {
        return true;
    }
    // Tested after Control and Alt but before Shift, so Shift+Tab still moves focus back while
    // Ctrl+Tab is swallowed.
    if (virtualKey == VirtualKey::Tab) {
        return false;
    }
    if (shift) {
        return true;
    }
    return !(IsDigitKey(virtualKey, numberLock) || IsNavigationKey(virtualKey) || virtualKey == VirtualKey::Back ||
             virtualKey == VirtualKey::Delete);
}

std::optional<QString> PasteDigits(const QString& text, int selectionStart, int selectionEnd, const QString& pasted,
                                   int maximumLength) {
    // The ends may come in either order or lie outside the text. Pasting "99" into "12345" with
    // ends 4 and 1 replaces three characters and gives "1995", length 5 - 3 + 2 = 4.
    const int start = std::clamp(std::min(selectionStart, selectionEnd), 0, int(text.size()));
    const int end = std::clamp(std::max(selectionStart, selectionEnd), 0, int(text.size()));
    const qsizetype length = text.size() - (end - start) + pasted.size();
    if (maximumLength != 0 && length > maximumLength) {
        return std::nullopt;
    }
    QString result = text;
    result.replace(start, end - start, pasted);
    return result;
}

EditKeyAction EditKeyActionOf(int virtualKey) {
    switch (virtualKey) {
        case VirtualKey::Enter:
        case VirtualKey::GamepadA:
        case VirtualKey::GamepadMenu: return EditKeyAction::InvokeCommand;
        case VirtualKey::GamepadX: return EditKeyAction::ClearText;
        default: return EditKeyAction::None;
    }
}

double FooterOpacity(double footerHeight, double extentHeight, double viewportHeight, double verticalOffset) {
    if (footerHeight == 0) {
        return 1.0;
    }
    // With a footer of 50, extent 1000, viewport 400 and offset 580, 20 is left to scroll, so the
    // opacity is (50 - 20) / 50 = 0.6.
    const double opacity =
        static_cast<float>((footerHeight - (extentHeight - (viewportHeight + verticalOffset))) / footerHeight);
    return std::clamp(opacity, 0.0, 1.0);
}

}  // namespace Orvel::UI::UWP::Interactions
