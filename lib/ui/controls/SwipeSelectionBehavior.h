#pragma once

// Selects an item of a list by a sideways touch swipe (SwipeRules.h): attached to an element
// inside a delegate, it moves the delegate (the first ancestor with a row in a ListViewBase) with
// the finger through a Translate in its transforms, up to 50 units of travel; past 30 units the
// delegate's selection flips once per gesture, and a list in None mode turns Multiple first. On
// release the Translate is removed and the delegate snaps back. Mouse and pen move nothing.
// Touches are read from the window's events. UI thread only.
//
// SwipeBaseBehavior is the gesture; SwipeSelectionBehavior serves list delegates, and
// SwipeSelectionUniversalBehavior any item and host: the first ancestor with a bool property
// "isItemSelected" is the item (it moves), the first with a bool "isSelectedMode" the host.

#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/controls/ListViewBase.h"
#include "lib/ui/interactions/Behavior.h"

namespace Orvel::UI::UWP::Interactions {

class SwipeBaseBehavior : public Behavior {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("SwipeBaseBehavior is a base class")

public:
    explicit SwipeBaseBehavior(QObject* parent = nullptr) : Behavior(parent) {}
    ~SwipeBaseBehavior() override;
    const QMetaObject* AssociatedType() const override { return &QQuickItem::staticMetaObject; }

    virtual int GetSwipeLength() const;
    // The Translate moving the delegate during a swipe, or null.
    QObject* CurrentTransform() const { return transform_; }

protected:
    void OnAttached() override;
    void OnDetaching() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    QQuickItem* Element() const { return element_; }
    // The item that moves and is selected (null: the swipe does nothing), its selection, and
    // whether its host is selecting.
    virtual QQuickItem* SwipedItem() = 0;
    virtual bool HasHost() = 0;
    virtual bool IsItemSelected() = 0;
    virtual void SetItemSelected(bool selected) = 0;
    virtual bool IsHostSelecting() = 0;
    virtual void SetHostSelecting() = 0;

private:
    void WatchWindow();
    void Started();
    void Delta(double travel);
    void Completed();

    QPointer<QQuickItem> element_;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection windowConnection_;
    QPointer<QQuickItem> moved_;
    QPointer<QObject> transform_;
    bool startFlag_ = false;
    int touchId_ = -1;
    QPointF touchStart_;
};

class SwipeSelectionBehavior : public SwipeBaseBehavior {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit SwipeSelectionBehavior(QObject* parent = nullptr) : SwipeBaseBehavior(parent) {}

protected:
    QQuickItem* SwipedItem() override;
    bool HasHost() override;
    bool IsItemSelected() override;
    void SetItemSelected(bool selected) override;
    bool IsHostSelecting() override;
    void SetHostSelecting() override;

private:
    // Looked up once: an element without a row then never gets one.
    bool resolved_ = false;
    QPointer<QQuickItem> container_;
    QPointer<Controls::ListViewBase> list_;
};

class SwipeSelectionUniversalBehavior : public SwipeBaseBehavior {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit SwipeSelectionUniversalBehavior(QObject* parent = nullptr) : SwipeBaseBehavior(parent) {}

protected:
    QQuickItem* SwipedItem() override;
    bool HasHost() override;
    bool IsItemSelected() override;
    void SetItemSelected(bool selected) override;
    bool IsHostSelecting() override;
    void SetHostSelecting() override;

private:
    void Resolve();
    bool resolved_ = false;
    QPointer<QQuickItem> item_;
    QPointer<QQuickItem> client_;
};

}  // namespace Orvel::UI::UWP::Interactions
