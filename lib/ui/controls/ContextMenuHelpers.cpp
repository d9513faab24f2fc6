/*
 * Opens a QML menu on an item and finds the list delegate an item lies in.
 */
#include "lib/ui/controls/ContextMenuHelpers.h"

namespace Orvel::UI::UWP::Interactions {

bool ShowMenuAt(QObject* menu, QQuickItem* target, std::optional<QPointF> point) {
    if (menu == nullptr || target == nullptr) {
        return false;
    }
    // The point is in the target's own coordinates: without one, a target 40 high gets its menu at
    // (0, 40).
    const QPointF at = point.value_or(QPointF(0, target->height()));
    menu->setProperty("parent", QVariant::fromValue(target));
    menu->setProperty("x", at.x());
    menu->setProperty("y", at.y());
    return QMetaObject::invokeMethod(menu, "open");
}

QQuickItem* ContainerOf(QQuickItem* element, Controls::ListViewBase** owner) {
    for (QQuickItem* at = element; at != nullptr; at = at->parentItem()) {
        auto* selector = Controls::SelectorItem::From(at, false);
        if (selector == nullptr) {
            continue;
        }
        // Owner and index are read after the refresh; a selector lacking either is passed over and
        // the climb continues outwards.
        selector->Refresh();
        if (selector->Owner() != nullptr && selector->Index() >= 0) {
            if (owner != nullptr) {
                *owner = selector->Owner();
            }
            return at;
        }
    }
    return nullptr;
}

}  // namespace Orvel::UI::UWP::Interactions
