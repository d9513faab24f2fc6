/*
 * Recomputes a grid view's tile width whenever one of its inputs changes: a limit, the fill mode,
 * the view's width or its item count. The setters and the width signal lead straight to
 * UpdateItemWidth, while count changes pass through OnItemsChanged, which folds a burst into one
 * queued call. The view is read and written by property name, so no particular view class is
 * required.
 */
#include "lib/ui/interactions/AdjustableItemsWrapGridBehavior.h"

#include <QQuickWindow>
#include <QtGlobal>

#include "lib/ui/interactions/WrapGridWidth.h"

namespace Orvel::UI::UWP::Interactions {

void AdjustableItemsWrapGridBehavior::SetItemMinWidth(double value) {
    // Setters may run before the behaviour is attached: UpdateItemWidth then returns early, and
    // the stored value takes effect from OnAttached.
    if (value != min_) {
        min_ = value;
        emit changed();
        UpdateItemWidth();
    }
}

void AdjustableItemsWrapGridBehavior::SetItemMaxWidth(double value) {
    if (value != max_) {
        max_ = value;
        emit changed();
        UpdateItemWidth();
    }
}

void AdjustableItemsWrapGridBehavior::SetBestFill(bool value) {
    if (value != bestFill_) {
        bestFill_ = value;
        emit changed();
        UpdateItemWidth();
    }
}

void AdjustableItemsWrapGridBehavior::OnAttached() {
    auto* view = AssociatedAs<QQuickItem>();
    if (view->metaObject()->indexOfProperty("cellWidth") < 0) {
        qWarning("AdjustableItemsWrapGridBehavior: %s has no cellWidth; nothing is adjusted", view->metaObject()->className());
        return;
    }
    connections_ << connect(view, &QQuickItem::widthChanged, this, &AdjustableItemsWrapGridBehavior::UpdateItemWidth);
    // Connected by name because QQuickItem itself declares no countChanged signal.
    connections_ << connect(view, SIGNAL(countChanged()), this, SLOT(OnItemsChanged()));
    UpdateItemWidth();
}

void AdjustableItemsWrapGridBehavior::OnDetaching() {
    for (const QMetaObject::Connection& c : connections_) {
        disconnect(c);
    }
    connections_.clear();
}

void AdjustableItemsWrapGridBehavior::OnItemsChanged() {
    if (updateQueued_) {
        return;
    }
    updateQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the update, so a count change raised by the update itself can queue
            // another one. If the view was detached meanwhile, UpdateItemWidth finds none and
            // returns.
            updateQueued_ = false;
            UpdateItemWidth();
        },
        Qt::QueuedConnection);
}

void AdjustableItemsWrapGridBehavior::UpdateItemWidth() {
    auto* view = AssociatedAs<QQuickItem>();
    if (view == nullptr || IsAssociatedObjectDestroying()) {
        return;
    }
    // A property the view lacks reads as 0. A width of 400 with margins of 10 on both sides leaves
    // 380.
    const double available = view->width() - view->property("leftMargin").toDouble() - view->property("rightMargin").toDouble();
    const double scale = view->window() != nullptr ? view->window()->effectiveDevicePixelRatio() : 1.0;
    std::optional<WrapGridWidth> w = ComputeWrapGridWidth(view->property("count").toInt(), available, min_, max_, scale, bestFill_);
    if (!w) {
        return;
    }
    view->setProperty("cellWidth", w->ItemWidth);
    if (view->metaObject()->indexOfProperty("columnsCount") >= 0) {
        view->setProperty("columnsCount", w->Columns);
    }
}

}  // namespace Orvel::UI::UWP::Interactions
