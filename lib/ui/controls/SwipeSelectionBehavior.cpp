/*
 * Follows one finger across an element, shifts the swiped item sideways with it and flips the
 * item's selection once the finger has gone far enough. SwipeBaseBehavior filters the touch events
 * of the element's window and turns them into Started, Delta and Completed, which add, move and
 * remove a temporary Translate. What is swiped and what selects is left to the subclasses: one
 * works on a ListViewBase and its container, the other on ancestors that have certain bool
 * properties. Distance and flip decisions come from DecideSwipeStep and SwipeFlips.
 */
#include "lib/ui/controls/SwipeSelectionBehavior.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QQuickWindow>
#include <QTouchEvent>

#include <cmath>

#include "lib/ui/controls/ContextMenuHelpers.h"
#include "lib/ui/interactions/SwipeRules.h"

namespace Orvel::UI::UWP::Interactions {

SwipeBaseBehavior::~SwipeBaseBehavior() {
    if (window_ != nullptr) {
        window_->removeEventFilter(this);
    }
}

int SwipeBaseBehavior::GetSwipeLength() const { return DefaultSwipeLength; }

void SwipeBaseBehavior::OnAttached() {
    element_ = AssociatedAs<QQuickItem>();
    if (element_ != nullptr) {
        windowConnection_ = connect(element_, &QQuickItem::windowChanged, this, &SwipeBaseBehavior::WatchWindow);
    }
    WatchWindow();
}

void SwipeBaseBehavior::OnDetaching() {
    // Completed edits a transform list, which is skipped when the associated object is already
    // being destroyed.
    if (!IsAssociatedObjectDestroying()) {
        Completed();
    }
    disconnect(windowConnection_);
    element_ = nullptr;
    WatchWindow();
}

void SwipeBaseBehavior::WatchWindow() {
    QQuickWindow* window = element_ != nullptr ? element_->window() : nullptr;
    if (window == window_) {
        return;
    }
    if (window_ != nullptr) {
        window_->removeEventFilter(this);
    }
    window_ = window;
    if (window_ != nullptr) {
        window_->installEventFilter(this);
    }
}

// Returns false on every path, so the swipe only watches and the window still handles the touches.
bool SwipeBaseBehavior::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || element_ == nullptr) {
        return false;
    }
    const QEvent::Type type = event->type();
    if (type != QEvent::TouchBegin && type != QEvent::TouchUpdate && type != QEvent::TouchEnd && type != QEvent::TouchCancel) {
        return false;
    }
    auto* touch = static_cast<QTouchEvent*>(event);
    for (const QEventPoint& point : touch->points()) {
        // While touchId_ is set, presses by further fingers are ignored, so one swipe follows one
        // finger.
        if (touchId_ < 0 && point.state() == QEventPoint::Pressed && element_->isVisible() &&
            element_->contains(element_->mapFromScene(point.scenePosition()))) {
            touchId_ = point.id();
            touchStart_ = point.scenePosition();
            Started();
        } else if (point.id() == touchId_) {
            if (point.state() == QEventPoint::Released || type == QEvent::TouchCancel) {
                touchId_ = -1;
                Completed();
            } else if (point.state() == QEventPoint::Updated) {
                // Scene coordinates do not shift with the moved item, so the travel stays true:
                // from x 100 to 60 gives -40.
                Delta(point.scenePosition().x() - touchStart_.x());
            }
        }
    }
    return false;
}

void SwipeBaseBehavior::Started() {
    QQuickItem* moved = SwipedItem();
    if (moved == nullptr || !HasHost()) {
        return;
    }
    QQmlEngine* engine = qmlEngine(element_);
    if (engine == nullptr || transform_ != nullptr) {
        return;
    }
    // Translate has no public C++ class, so one is created through QML.
    QQmlComponent component(engine);
    component.setData("import QtQuick\nTranslate {}", QUrl());
    transform_ = component.create();
    if (transform_ == nullptr) {
        return;
    }
    moved_ = moved;
    // The item owns the transform, so both go together if the item is destroyed in mid-swipe.
    transform_->setParent(moved_);
    QQmlListReference(moved_, "transform").append(transform_);
    // Kept for the whole swipe, so Delta judges against the state at its start, not the one it has
    // changed.
    startFlag_ = SwipeStartFlag(IsItemSelected(), IsHostSelecting());
}

void SwipeBaseBehavior::Delta(double travel) {
    if (transform_ == nullptr || moved_ == nullptr || SwipedItem() == nullptr) {
        return;
    }
    const SwipeStep step = DecideSwipeStep(std::abs(travel), GetSwipeLength());
    if (step == SwipeStep::Stop) {
        return;
    }
    if (step == SwipeStep::Done) {
        if (SwipeFlips(IsItemSelected(), startFlag_)) {
            // A host that already selects keeps its mode; SetHostSelecting would put a list in
            // Multiple.
            if (HasHost() && !IsHostSelecting()) {
                SetHostSelecting();
            }
            SetItemSelected(!startFlag_);
        }
    }
    transform_->setProperty("x", travel);
}

void SwipeBaseBehavior::Completed() {
    if (transform_ == nullptr) {
        return;
    }
    if (moved_ != nullptr) {
        QQmlListReference transforms(moved_, "transform");
        // Keep the delegate's own transforms; drop ours.
        QList<QObject*> kept;
        for (qsizetype i = 0; i < transforms.count(); ++i) {
            if (transforms.at(i) != transform_) {
                kept.append(transforms.at(i));
            }
        }
        // A QQmlListReference has no call to remove one entry from the middle, so the list is
        // emptied and refilled in its old order.
        transforms.clear();
        for (QObject* other : kept) {
            transforms.append(other);
        }
    }
    // Comes last, when the list no longer points to it; Started adds no new one while transform_
    // is set.
    delete transform_.data();
}

QQuickItem* SwipeSelectionBehavior::SwipedItem() {
    if (!resolved_) {
        // Set before the search, so a failed one is not repeated and its null result stays.
        resolved_ = true;
        Controls::ListViewBase* owner = nullptr;
        container_ = ContainerOf(Element(), &owner);
        list_ = owner;
    }
    return container_;
}

bool SwipeSelectionBehavior::HasHost() { return SwipedItem() != nullptr && list_ != nullptr; }

bool SwipeSelectionBehavior::IsItemSelected() {
    return HasHost() && list_->IsSelected(list_->IndexFromContainer(container_));
}

void SwipeSelectionBehavior::SetItemSelected(bool selected) {
    if (HasHost()) {
        list_->SetSelected(list_->IndexFromContainer(container_), selected);
    }
}

bool SwipeSelectionBehavior::IsHostSelecting() {
    return HasHost() && list_->GetSelectionMode() != Controls::ListViewBase::None;
}

void SwipeSelectionBehavior::SetHostSelecting() {
    if (HasHost()) {
        list_->SetSelectionMode(Controls::ListViewBase::Multiple);
    }
}

namespace {
QQuickItem* AncestorWithBool(QQuickItem* from, const char* name) {
    for (QQuickItem* at = from; at != nullptr; at = at->parentItem()) {
        const int index = at->metaObject()->indexOfProperty(name);
        // The exact bool type is required; a same-named property of another type is passed over
        // and the walk goes on upwards.
        if (index >= 0 && at->metaObject()->property(index).metaType() == QMetaType::fromType<bool>()) {
            return at;
        }
    }
    return nullptr;
}
}  // namespace

void SwipeSelectionUniversalBehavior::Resolve() {
    if (!resolved_) {
        resolved_ = true;
        // Both walks start at the element itself, and each takes the nearest match, so one item
        // may serve as both.
        item_ = AncestorWithBool(Element(), "isItemSelected");
        client_ = AncestorWithBool(Element(), "isSelectedMode");
    }
}

QQuickItem* SwipeSelectionUniversalBehavior::SwipedItem() {
    Resolve();
    return item_;
}

bool SwipeSelectionUniversalBehavior::HasHost() {
    Resolve();
    return item_ != nullptr && client_ != nullptr;
}

bool SwipeSelectionUniversalBehavior::IsItemSelected() { return SwipedItem() != nullptr && item_->property("isItemSelected").toBool(); }

void SwipeSelectionUniversalBehavior::SetItemSelected(bool selected) {
    if (SwipedItem() != nullptr) {
        item_->setProperty("isItemSelected", selected);
    }
}

bool SwipeSelectionUniversalBehavior::IsHostSelecting() { return HasHost() && client_->property("isSelectedMode").toBool(); }

void SwipeSelectionUniversalBehavior::SetHostSelecting() {
    if (HasHost()) {
        client_->setProperty("isSelectedMode", true);
    }
}

}  // namespace Orvel::UI::UWP::Interactions
