#pragma once

// Selects an item of a list by a sideways touch swipe (SwipeRules.h): attached to an element
// inside a delegate, it moves the delegate (the first ancestor with a row in a ListViewBase) with
// the finger through a Translate in its transforms, up to 50 units of travel; past 30 units the
// delegate's selection flips once per gesture, and a list in None mode turns Multiple first. On
// release the Translate is removed and the delegate snaps back. Mouse and pen move nothing.
// Touches are read from the window's events. UI thread only.

#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/controls/ListViewBase.h"
#include "lib/ui/interactions/Behavior.h"

namespace Orvel::UI::UWP::Interactions {

class SwipeSelectionBehavior : public Behavior {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit SwipeSelectionBehavior(QObject* parent = nullptr) : Behavior(parent) {}
    ~SwipeSelectionBehavior() override;
    const QMetaObject* AssociatedType() const override { return &QQuickItem::staticMetaObject; }

    virtual int GetSwipeLength() const;
    // The Translate moving the delegate during a swipe, or null.
    QObject* CurrentTransform() const { return transform_; }

protected:
    void OnAttached() override;
    void OnDetaching() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WatchWindow();
    bool Resolve();
    void Started();
    void Delta(double travel);
    void Completed();

    QPointer<QQuickItem> element_;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection windowConnection_;
    QPointer<QQuickItem> container_;
    QPointer<Controls::ListViewBase> list_;
    QPointer<QObject> transform_;
    bool resolved_ = false;
    bool startFlag_ = false;
    int touchId_ = -1;
    QPointF touchStart_;
};

}  // namespace Orvel::UI::UWP::Interactions
