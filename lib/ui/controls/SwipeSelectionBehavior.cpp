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

SwipeSelectionBehavior::~SwipeSelectionBehavior() {
    if (window_ != nullptr) {
        window_->removeEventFilter(this);
    }
}

int SwipeSelectionBehavior::GetSwipeLength() const { return DefaultSwipeLength; }

void SwipeSelectionBehavior::OnAttached() {
    element_ = AssociatedAs<QQuickItem>();
    if (element_ != nullptr) {
        windowConnection_ = connect(element_, &QQuickItem::windowChanged, this, &SwipeSelectionBehavior::WatchWindow);
    }
    WatchWindow();
}

void SwipeSelectionBehavior::OnDetaching() {
    if (!IsAssociatedObjectDestroying()) {
        Completed();
    }
    disconnect(windowConnection_);
    element_ = nullptr;
    WatchWindow();
}

void SwipeSelectionBehavior::WatchWindow() {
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

bool SwipeSelectionBehavior::Resolve() {
    // Looked up once: an element without a row then never gets one.
    if (!resolved_) {
        resolved_ = true;
        Controls::ListViewBase* owner = nullptr;
        container_ = ContainerOf(element_, &owner);
        list_ = owner;
    }
    return container_ != nullptr;
}

bool SwipeSelectionBehavior::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || element_ == nullptr) {
        return false;
    }
    const QEvent::Type type = event->type();
    if (type != QEvent::TouchBegin && type != QEvent::TouchUpdate && type != QEvent::TouchEnd && type != QEvent::TouchCancel) {
        return false;
    }
    auto* touch = static_cast<QTouchEvent*>(event);
    for (const QEventPoint& point : touch->points()) {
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
                Delta(point.scenePosition().x() - touchStart_.x());
            }
        }
    }
    return false;
}

void SwipeSelectionBehavior::Started() {
    if (!Resolve() || list_ == nullptr) {
        return;
    }
    QQmlEngine* engine = qmlEngine(element_);
    if (engine == nullptr || transform_ != nullptr) {
        return;
    }
    QQmlComponent component(engine);
    component.setData("import QtQuick\nTranslate {}", QUrl());
    transform_ = component.create();
    if (transform_ == nullptr) {
        return;
    }
    transform_->setParent(container_);
    QQmlListReference(container_, "transform").append(transform_);
    const int row = list_->IndexFromContainer(container_);
    startFlag_ = SwipeStartFlag(list_->IsSelected(row), list_->GetSelectionMode() != Controls::ListViewBase::None);
}

void SwipeSelectionBehavior::Delta(double travel) {
    if (transform_ == nullptr || container_ == nullptr || list_ == nullptr) {
        return;
    }
    const SwipeStep step = DecideSwipeStep(std::abs(travel), GetSwipeLength());
    if (step == SwipeStep::Stop) {
        return;
    }
    if (step == SwipeStep::Done) {
        const int row = list_->IndexFromContainer(container_);
        if (row >= 0 && SwipeFlips(list_->IsSelected(row), startFlag_)) {
            if (list_->GetSelectionMode() == Controls::ListViewBase::None) {
                list_->SetSelectionMode(Controls::ListViewBase::Multiple);
            }
            list_->SetSelected(row, !startFlag_);
        }
    }
    transform_->setProperty("x", travel);
}

void SwipeSelectionBehavior::Completed() {
    if (transform_ == nullptr) {
        return;
    }
    if (container_ != nullptr) {
        QQmlListReference transforms(container_, "transform");
        // Keep the delegate's own transforms; drop ours.
        QList<QObject*> kept;
        for (qsizetype i = 0; i < transforms.count(); ++i) {
            if (transforms.at(i) != transform_) {
                kept.append(transforms.at(i));
            }
        }
        transforms.clear();
        for (QObject* other : kept) {
            transforms.append(other);
        }
    }
    delete transform_.data();
}

}  // namespace Orvel::UI::UWP::Interactions
