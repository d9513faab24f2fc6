#pragma once

// Keyboard focus moves of a window's items.
//
// Next and Previous follow the tab chain (QQuickItem::nextItemInFocusChain). Up, Down, Left and
// Right go to the nearest focusable item that way: among the visible, enabled items that take
// focus by Tab, those lying wholly beyond the focused item's edge in that direction; nearest means
// the smallest gap along the direction plus twice the offset of the centres across it. Focus
// reasons stand for the platform's focus states (Programmatic = Qt::OtherFocusReason, Keyboard =
// Qt::TabFocusReason, Pointer = Qt::MouseFocusReason).
//
// QML: the singleton FocusManager (tryMoveFocus, findNextFocusableElement, focusedElement).
// UI thread only.

#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "lib/utils/UIRules.h"

class QQuickWindow;

namespace Orvel::UI::UWP::Controls {

class FocusManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using Direction = Orvel::UI::FocusNavigationDirection;

    explicit FocusManager(QObject* parent = nullptr);

    // The item with active focus in the window (the focus window when null), or null.
    static QQuickItem* GetFocusedElement(QQuickWindow* window = nullptr);
    // The item focus would move to from `from` (the focused item when null), or null.
    static QQuickItem* FindNextFocusableElement(Direction direction, QQuickItem* from = nullptr);
    static bool TryMoveFocus(Direction direction, QQuickItem* from = nullptr,
                             Qt::FocusReason reason = Qt::TabFocusReason);
    static bool IsFocusable(const QQuickItem* item);

    // Directions as numbers (Next 0, Previous 1, Up 2, Down 3, Left 4, Right 5).
    Q_INVOKABLE bool tryMoveFocus(int direction, QQuickItem* from = nullptr);
    Q_INVOKABLE QQuickItem* findNextFocusableElement(int direction, QQuickItem* from = nullptr);
    Q_INVOKABLE QQuickItem* focusedElement() const { return GetFocusedElement(); }
};

}  // namespace Orvel::UI::UWP::Controls
