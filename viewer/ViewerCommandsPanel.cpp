/*
 * Lays out a row of child items in groups. Changes to the children, the size, the offset or a
 * child's group ask for a polish, and the polish runs one pass that measures and then arranges
 * with the shared rules. The pass reads implicit sizes and writes actual geometry; a gap found
 * while measuring goes up to the enclosing command bar.
 */
#include "viewer/ViewerCommandsPanel.h"

#include <QQmlEngine>

#include <algorithm>
#include <limits>

#include "lib/ui/controls/DynamicCommandBar.h"

namespace Orvel::UI::Controls::ViewerControl {

namespace Rules = Orvel::UI::Viewer::Rules;

void ViewerCommandsPanelAttached::SetSubpanel(int value) {
    if (subpanel_ == value) return;
    subpanel_ = value;
    emit subpanelChanged();
    // The parent is the item this object is attached to. Only an item directly inside a panel has
    // a layout to renew; elsewhere the value is just kept, since joining a panel asks for a pass
    // anyway.
    if (auto* item = qobject_cast<QQuickItem*>(parent())) {
        if (auto* panel = qobject_cast<ViewerCommandsPanel*>(item->parentItem())) panel->polish();
    }
}

ViewerCommandsPanel::ViewerCommandsPanel(QQuickItem* parent) : QQuickItem(parent) {}

ViewerCommandsPanelAttached* ViewerCommandsPanel::qmlAttachedProperties(QObject* object) {
    return new ViewerCommandsPanelAttached(object);
}

Rules::SubpanelType ViewerCommandsPanel::GetSubpanel(const QObject* child) {
    // The false keeps the lookup from creating an attached object, so a child that never set a
    // group counts as Right without gaining one.
    auto* attached = qobject_cast<ViewerCommandsPanelAttached*>(
        qmlAttachedPropertiesObject<ViewerCommandsPanel>(const_cast<QObject*>(child), false));
    return attached != nullptr ? static_cast<Rules::SubpanelType>(attached->Subpanel()) : Rules::SubpanelType::Right;
}

void ViewerCommandsPanel::SetSubpanel(QObject* child, Rules::SubpanelType value) {
    auto* attached = qobject_cast<ViewerCommandsPanelAttached*>(qmlAttachedPropertiesObject<ViewerCommandsPanel>(child, true));
    if (attached != nullptr) attached->SetSubpanel(static_cast<int>(value));
}

void ViewerCommandsPanel::SetHorizontalOffset(double value) {
    if (horizontalOffset_ == value) return;
    horizontalOffset_ = value;
    emit horizontalOffsetChanged();
    polish();
}

void ViewerCommandsPanel::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemChildAddedChange) {
        Watch(data.item);
        polish();
    } else if (change == ItemChildRemovedChange || change == ItemSceneChange) {
        // A scene change matters because the command bar is searched for only once there is a
        // window.
        polish();
    }
}

void ViewerCommandsPanel::Watch(QQuickItem* child) {
    connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish);
}

void ViewerCommandsPanel::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A mere move changes no child's place within the panel, so only a new size asks for a pass.
    if (newGeometry.size() != oldGeometry.size()) polish();
}

void ViewerCommandsPanel::updatePolish() { Layout(); }

void ViewerCommandsPanel::Layout() {
    const QList<QQuickItem*> items = childItems();
    std::vector<Rules::PanelChild> children;
    children.reserve(static_cast<std::size_t>(items.size()));
    // Hidden children get an entry too, with size 0, so that the index of each rect below matches
    // the index of its item.
    for (QQuickItem* item : items) {
        const bool shown = item->isVisible();
        children.push_back({GetSubpanel(item), shown ? item->implicitWidth() : 0, shown ? item->implicitHeight() : 0,
                            shown && item->inherits("QQuickControl")});
    }
    // A width of 0 (not yet laid out) measures as unbounded: nothing to tell the bar yet.
    const double available = width() > 0 ? width() : std::numeric_limits<double>::infinity();
    const Rules::PanelMeasure measure = Rules::MeasureCommandsPanel(children, available, horizontalOffset_);
    setImplicitSize(measure.Width, measure.Height);
    if (measure.CommandBarGap) UpdateCommandBarMinContentWidth(*measure.CommandBarGap);

    // Arranging takes the actual width, even where measuring used infinity.
    const auto rects = Rules::ArrangeCommandsPanel(children, width(), horizontalOffset_);
    QQuickItem* previousInTabOrder = nullptr;
    std::vector<std::pair<std::int32_t, QQuickItem*>> order;
    for (qsizetype i = 0; i < items.size(); ++i) {
        QQuickItem* item = items[i];
        const Rules::PanelRect& rect = rects[static_cast<std::size_t>(i)];
        item->setX(rect.X);
        item->setY(0);
        item->setWidth(rect.Width);
        item->setHeight(height());
        item->setProperty("tabIndex", rect.TabIndex);
        if (rect.TabIndex > 0) order.emplace_back(rect.TabIndex, item);
    }
    // The focus chain follows the stacking order: put the controls in tab order.
    std::sort(order.begin(), order.end());
    // Each control goes right after the one before it: tab indices 1, 2 and 3 on A, B and C give
    // the sibling order A, B, C. stackAfter works among siblings only, hence the parent check.
    for (auto& [index, item] : order) {
        if (previousInTabOrder != nullptr && item->parentItem() == this) item->stackAfter(previousInTabOrder);
        previousInTabOrder = item;
    }
}

void ViewerCommandsPanel::UpdateCommandBarMinContentWidth(double gap) {
    // The search waits for a window and is then not repeated, even if it found no bar.
    if (!barSearched_ && window() != nullptr) {
        barSearched_ = true;
        ++barLookups_;
        for (QQuickItem* ancestor = parentItem(); ancestor != nullptr; ancestor = ancestor->parentItem()) {
            if (auto* bar = qobject_cast<Orvel::UI::UWP::Controls::DynamicCommandBar*>(ancestor)) {
                commandBar_ = bar;
                break;
            }
        }
    }
    if (commandBar_) commandBar_->SetContentMinWidth(gap);
}

}  // namespace Orvel::UI::Controls::ViewerControl
