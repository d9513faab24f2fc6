#pragma once

// The base of the app's own dialogs, and a combo box whose arrows move focus.
//
// CustomContentDialog.qml is a QtQuick.Controls Dialog holding a CustomContentDialogCore: its dim
// layer (Overlay.modal) is white at 0x99 alpha for the Light theme (requestedTheme 1), black at
// 0x99 for Dark (2), and the style's own for Default (0). Arrow keys that the focused control leaves
// move the focus to the nearest control in that direction (FocusManager), unless Alt, Shift or
// Control is held.
//
// CustomComboBox.qml holds a CustomComboBoxCore, which hands the arrow keys and the navigation keys
// past the combo box to its parent, so they move focus instead of the selection. UI thread only.

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "lib/ui/controls/FocusManager.h"
#include "lib/ui/controls/TemplatedControl.h"

namespace Orvel::UI::UWP::Controls {

enum class ElementTheme : int { Default = 0, Light = 1, Dark = 2 };

// The dim layer's colour for a theme; fallback for Default.
QColor DimmingColor(ElementTheme theme, const QColor& fallback);
// The focus direction of a key (arrows, navigation keys), none for others.
std::optional<FocusManager::Direction> DialogKeyDirection(int key);
// Whether a combo box leaves the key to its parent.
bool IsComboBoxPassKey(int key);

class CustomContentDialog : public TemplatedObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(CustomContentDialogCore)

public:
    explicit CustomContentDialog(QObject* parent = nullptr) : TemplatedObject(parent) {}

    Q_INVOKABLE QColor dimmingColor(int theme, const QColor& fallback) const {
        return DimmingColor(static_cast<ElementTheme>(theme), fallback);
    }
    // A key the dialog's controls left: true when it moved the focus.
    Q_INVOKABLE bool handleKey(int key);
};

class CustomComboBox : public TemplatedObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(CustomComboBoxCore)

public:
    explicit CustomComboBox(QObject* parent = nullptr) : TemplatedObject(parent) {}

protected:
    void OnApplyTemplate() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace Orvel::UI::UWP::Controls
