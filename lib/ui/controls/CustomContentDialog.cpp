/*
 * Picks a dialog's dim colour, moves the focus with the arrow keys and makes a closed combo box
 * give those keys away. DialogKeyDirection is the single key table: handleKey uses it to find the
 * next control, and the combo box's filter uses it through IsComboBoxPassKey to decide what to
 * forward.
 */
#include "lib/ui/controls/CustomContentDialog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>

namespace Orvel::UI::UWP::Controls {

QColor DimmingColor(ElementTheme theme, const QColor& fallback) {
    switch (theme) {
    case ElementTheme::Light: return QColor::fromRgba(0x99FFFFFFu);
    case ElementTheme::Dark: return QColor::fromRgba(0x99000000u);
    default: return fallback;
    }
}

std::optional<FocusManager::Direction> DialogKeyDirection(int key) {
    switch (key) {
    case Qt::Key_Left: return FocusManager::Direction::Left;
    case Qt::Key_Up: return FocusManager::Direction::Up;
    case Qt::Key_Right: return FocusManager::Direction::Right;
    case Qt::Key_Down: return FocusManager::Direction::Down;
    default: return std::nullopt;
    }
}

bool IsComboBoxPassKey(int key) {
    return DialogKeyDirection(key).has_value();
}

bool CustomContentDialog::handleKey(int key) {
    // Only the key code is passed in, so the modifiers come from the keyboard's present state;
    // Shift+Left returns false and leaves the focus alone.
    constexpr Qt::KeyboardModifiers held = Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier;
    if ((QGuiApplication::queryKeyboardModifiers() & held) != 0) {
        return false;
    }
    const auto direction = DialogKeyDirection(key);
    if (!direction) {
        return false;
    }
    QQuickItem* next = FocusManager::FindNextFocusableElement(*direction);
    if (next == nullptr) {
        return false;
    }
    next->forceActiveFocus(Qt::OtherFocusReason);
    return true;
}

void CustomComboBox::OnApplyTemplate() {
    // Key events go to the template's root item and not to this object, so a filter there sees
    // them before the box does.
    if (QQuickItem* box = TemplateRoot()) {
        box->installEventFilter(this);
    }
}

bool CustomComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched == TemplateRoot()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // An open list takes its own keys: the popup's items are not the closed box.
        const auto* popup = TemplateRoot()->property("popup").value<QObject*>();
        const bool open = popup != nullptr && popup->property("visible").toBool();
        if (!open && IsComboBoxPassKey(key->key())) {
            // Not the combo box's: its parent gets it, as if the box had left it.
            if (QQuickItem* parent = TemplateRoot()->parentItem()) {
                QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), key->count());
                QCoreApplication::sendEvent(parent, &copy);
                // The original event takes over the parent's answer, so a key the parent ignored
                // stays marked as ignored.
                key->setAccepted(copy.isAccepted());
            }
            // Consumed even without a parent item, so the closed box never changes its selection
            // on an arrow.
            return true;
        }
    }
    return TemplatedObject::eventFilter(watched, event);
}

}  // namespace Orvel::UI::UWP::Controls
