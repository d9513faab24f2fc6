#pragma once

// Turns the ways of asking for a context menu over an item into one event, ContextMenuCalled (and
// the signal contextMenuCalled), with the element under the gesture and a point in that element:
// - a touch hold: once, when the finger has stayed put for the press-and-hold interval;
// - a right click (mouse or pen), only after a press on the item;
// - the menu key or Shift+F10 on a focused element inside the item: anchored at a third of the
//   element's visible part (ContextMenuKeys.h); the key is taken even when the element is
//   scrolled out of the item and no menu is asked for.
// Every request clears the press, so the right click that may follow a hold asks for nothing.
// The element is the deepest visible item under the point (the item itself when there is none).
// It opens no menu. Attached to a QQuickItem; it watches the item's window. UI thread only.

#include <QBasicTimer>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/interactions/Behavior.h"
#include "lib/utils/Event.h"

namespace Orvel::UI::UWP::Interactions {

class ContextMenuBehavior : public Behavior {
    Q_OBJECT
    QML_ELEMENT

public:
    struct ContextMenuCalledEventArgs {
        QQuickItem* Element = nullptr;
        QPointF RelativePoint;
    };

    explicit ContextMenuBehavior(QObject* parent = nullptr) : Behavior(parent) {}
    ~ContextMenuBehavior() override;
    const QMetaObject* AssociatedType() const override { return &QQuickItem::staticMetaObject; }

    Orvel::Utils::Event<ContextMenuBehavior, ContextMenuCalledEventArgs> ContextMenuCalled;

    void ShowContextMenuForElement(QQuickItem* element, QPointF point);

signals:
    void contextMenuCalled(QQuickItem* element, QPointF relativePoint);

protected:
    void OnAttached() override;
    void OnDetaching() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void WatchWindow();
    bool OnKeyDown(QKeyEvent* event);
    bool OnTouch(QTouchEvent* event);
    QQuickItem* ElementAt(QPointF scenePoint) const;
    bool Inside(QPointF scenePoint) const;

    QPointer<QQuickItem> item_;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection windowConnection_;
    bool pointerPressed_ = false;
    QBasicTimer hold_;
    int holdId_ = -1;
    QPointF holdStart_;
};

}  // namespace Orvel::UI::UWP::Interactions
