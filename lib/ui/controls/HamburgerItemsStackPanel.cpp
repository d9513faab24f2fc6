/*
 * Lays out the visible children in one column: updatePolish collects their heights and marks,
 * StackEntries turns those into top positions, and updatePolish writes them back. Changes to a
 * child's implicit height or visibility, the panel's size, the mark or the bottom count call
 * polish(), so several of them before a frame cost one layout.
 */
#include "lib/ui/controls/HamburgerItemsStackPanel.h"

#include <QtQml/qqml.h>

#include <cmath>

namespace Orvel::UI::UWP::Controls {

std::vector<double> StackEntries(const std::vector<StackEntry>& entries, int bottomStackSize, double panelHeight) {
    double total = 0;
    for (const StackEntry& entry : entries) {
        total += entry.Height;
    }
    const double free = std::isfinite(panelHeight) ? panelHeight - total : 0;
    const int bottom = static_cast<int>(entries.size()) - bottomStackSize;
    std::vector<double> tops;
    tops.reserve(entries.size());
    double y = 0;
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        // Heights 40, 40, 40 in a panel of 200 with bottomStackSize 1 leave 80 free and give tops
        // 0, 40, 160. With bottomStackSize 0, bottom is one past the last index and never matches.
        if ((entries[i].IsSeparatorStart || i == bottom) && free > 0) {
            y += free;
        }
        tops.push_back(y);
        y += entries[i].Height;
    }
    return tops;
}

void HamburgerItemsStackPanelAttached::SetIsSeparatorStart(bool value) {
    if (value != separatorStart_) {
        separatorStart_ = value;
        // The attached object's parent is the marked child, whose parent item is the panel. A
        // child not yet placed is skipped, as adding it polishes the panel anyway.
        if (auto* item = qobject_cast<QQuickItem*>(parent()); item != nullptr && item->parentItem() != nullptr) {
            item->parentItem()->polish();
        }
        emit isSeparatorStartChanged();
    }
}

HamburgerItemsStackPanel::HamburgerItemsStackPanel(QQuickItem* parent) : QQuickItem(parent) {}

bool HamburgerItemsStackPanel::GetIsSeparatorStart(QQuickItem* item) {
    // False keeps the lookup from creating an attached object for children that never set the
    // mark.
    auto* attached = qobject_cast<HamburgerItemsStackPanelAttached*>(qmlAttachedPropertiesObject<HamburgerItemsStackPanel>(item, false));
    return attached != nullptr && attached->IsSeparatorStart();
}

void HamburgerItemsStackPanel::SetBottomStackSize(int value) {
    if (value != bottomStackSize_) {
        bottomStackSize_ = value;
        polish();
        emit bottomStackSizeChanged();
    }
}

void HamburgerItemsStackPanel::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemChildAddedChange && data.item != nullptr) {
        connect(data.item, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
        connect(data.item, &QQuickItem::visibleChanged, this, &QQuickItem::polish);
        polish();
    } else if (change == ItemChildRemovedChange) {
        if (data.item != nullptr) {
            // Without this a child moved elsewhere would keep asking this panel for layouts.
            disconnect(data.item, nullptr, this, nullptr);
        }
        polish();
    }
}

void HamburgerItemsStackPanel::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    polish();
}

void HamburgerItemsStackPanel::updatePolish() {
    std::vector<QQuickItem*> children;
    std::vector<StackEntry> entries;
    for (QQuickItem* child : childItems()) {
        // A Repeater stands among the entries it makes but is none of them.
        if (!child->isVisible() || child->inherits("QQuickRepeater")) {
            continue;
        }
        children.push_back(child);
        // Implicit height comes first because height() holds what an earlier pass wrote here,
        // which would hide a child's later growth.
        const double height = child->implicitHeight() > 0 ? child->implicitHeight() : child->height();
        entries.push_back({height, GetIsSeparatorStart(child)});
    }
    const std::vector<double> tops = StackEntries(entries, bottomStackSize_, height());
    for (size_t i = 0; i < children.size(); ++i) {
        children[i]->setPosition({0, tops[i]});
        children[i]->setSize({width(), entries[i].Height});
    }
}

}  // namespace Orvel::UI::UWP::Controls
