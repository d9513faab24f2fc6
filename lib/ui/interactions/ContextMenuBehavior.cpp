/*
 * An event filter on the item's window feeds three paths: mouse press and release, a one-finger
 * hold run by a timer, and a key press on the focused element. Each path works out an element and
 * a point in that element's coordinates and ends in ShowContextMenuForElement, which notifies and
 * then clears pointerPressed_. That flag links the paths: a press or touch on the item sets it,
 * and a right-button release needs it. The filter follows the item whenever it moves to another
 * window.
 */
#include "lib/ui/interactions/ContextMenuBehavior.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTouchEvent>

#include "lib/ui/interactions/ContextMenuKeys.h"

namespace Orvel::UI::UWP::Interactions {

// After OnDetaching window_ is null and nothing is left to undo; it is also null when the window
// was destroyed first.
ContextMenuBehavior::~ContextMenuBehavior() {
    if (window_ != nullptr) {
        window_->removeEventFilter(this);
    }
}

void ContextMenuBehavior::OnAttached() {
    item_ = AssociatedAs<QQuickItem>();
    if (item_ != nullptr) {
        // The item may have no window yet, or change windows later, so the filter is moved on each
        // change.
        windowConnection_ = connect(item_, &QQuickItem::windowChanged, this, &ContextMenuBehavior::WatchWindow);
    }
    WatchWindow();
}

void ContextMenuBehavior::OnDetaching() {
    disconnect(windowConnection_);
    // Clearing item_ before the call makes WatchWindow resolve to no window, which removes the
    // filter from the old one.
    item_ = nullptr;
    WatchWindow();
    hold_.stop();
    pointerPressed_ = false;
}

void ContextMenuBehavior::WatchWindow() {
    QQuickWindow* window = item_ != nullptr ? item_->window() : nullptr;
    // Also covers null to null, so calling again with nothing changed is harmless.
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

bool ContextMenuBehavior::Inside(QPointF scenePoint) const {
    return item_ != nullptr && item_->isVisible() && item_->contains(item_->mapFromScene(scenePoint));
}

// Steps down one child at a time, mapping the scene point anew for each level. With the item at
// scene (100, 50) and a child at (20, 10) in it, scene point (130, 65) is (30, 15) in the item and
// (10, 5) in the child. The callers check item_ first, since it is dereferenced at once.
QQuickItem* ContextMenuBehavior::ElementAt(QPointF scenePoint) const {
    QQuickItem* element = item_;
    for (;;) {
        const QPointF local = element->mapFromScene(scenePoint);
        QQuickItem* child = element->childAt(local.x(), local.y());
        if (child == nullptr) {
            return element;
        }
        element = child;
    }
}

// The point must already be in the element's own coordinates; it is passed on unchanged.
void ContextMenuBehavior::ShowContextMenuForElement(QQuickItem* element, QPointF point) {
    // Cleared also when a handler throws.
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{pointerPressed_};
    ContextMenuCalled.Raise(*this, ContextMenuCalledEventArgs{element, point});
    emit contextMenuCalled(element, point);
}

bool ContextMenuBehavior::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || item_ == nullptr) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (Inside(mouse->scenePosition())) {
            pointerPressed_ = true;
        }
        // The press is only noted, so the items under it still receive it.
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Touch reaches here only as a hold, never as a right click.
        if (mouse->button() == Qt::RightButton && pointerPressed_ && mouse->source() == Qt::MouseEventNotSynthesized &&
            Inside(mouse->scenePosition())) {
            QQuickItem* element = ElementAt(mouse->scenePosition());
            ShowContextMenuForElement(element, element->mapFromScene(mouse->scenePosition()));
            // Taking the release keeps it from being delivered as an ordinary click as well.
            return true;
        }
        return false;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return OnTouch(static_cast<QTouchEvent*>(event));
    case QEvent::KeyPress:
        return OnKeyDown(static_cast<QKeyEvent*>(event));
    default:
        return false;
    }
}

bool ContextMenuBehavior::OnTouch(QTouchEvent* event) {
    // A second finger ends the hold. The test also covers an event with no points, for which
    // front() would be invalid.
    if (event->points().size() != 1) {
        hold_.stop();
        return false;
    }
    const QEventPoint& point = event->points().front();
    if (event->type() == QEvent::TouchBegin) {
        if (Inside(point.scenePosition())) {
            pointerPressed_ = true;
            holdId_ = point.id();
            holdStart_ = point.scenePosition();
            hold_.start(QGuiApplication::styleHints()->mousePressAndHoldInterval(), this);
        }
    } else if (event->type() == QEvent::TouchUpdate) {
        // The distance is the sum of both axes: with a drag distance of 10, a move of (6, 5) gives
        // 11 and ends the hold, while (5, 5) keeps it.
        if (hold_.isActive() && (point.scenePosition() - holdStart_).manhattanLength() > QGuiApplication::styleHints()->startDragDistance()) {
            hold_.stop();
        }
    } else {
        hold_.stop();
    }
    // Touches are watched but not taken, so scrolling and tapping go on as usual.
    return false;
}

void ContextMenuBehavior::timerEvent(QTimerEvent* event) {
    if (event->timerId() != hold_.timerId()) {
        Behavior::timerEvent(event);
        return;
    }
    // A QBasicTimer repeats until stopped; without this a resting finger would ask again after
    // each interval.
    hold_.stop();
    if (item_ != nullptr) {
        // Uses where the finger came down, not its small drift since.
        QQuickItem* element = ElementAt(holdStart_);
        ShowContextMenuForElement(element, element->mapFromScene(holdStart_));
    }
}

bool ContextMenuBehavior::OnKeyDown(QKeyEvent* event) {
    // window_ is not null here: eventFilter calls this only for events of that window.
    QQuickItem* focused = window_->activeFocusItem();
    if (focused == nullptr || (focused != item_ && !item_->isAncestorOf(focused))) {
        return false;
    }
    if (!IsContextMenuKey(event->key(), event->modifiers())) {
        return false;
    }
    // Visibility is judged in the item's area, but KeyboardMenuPoint answers in the focused
    // element's coordinates, as the event expects.
    const QRectF inArea = item_->mapRectFromItem(focused, QRectF(0, 0, focused->width(), focused->height()));
    if (const std::optional<QPointF> point = KeyboardMenuPoint(inArea, item_->size())) {
        ShowContextMenuForElement(focused, *point);
    }
    return true;
}

}  // namespace Orvel::UI::UWP::Interactions
