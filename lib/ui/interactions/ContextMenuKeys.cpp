/*
 * Pure calculations without state: one recognises the key, the other clips the element to the area
 * and places the anchor.
 */
#include "lib/ui/interactions/ContextMenuKeys.h"

namespace Orvel::UI::UWP::Interactions {

bool IsContextMenuKey(int key, Qt::KeyboardModifiers modifiers) {
    // Other modifiers, such as the keypad flag, are ignored.
    const Qt::KeyboardModifiers relevant = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    return (relevant == Qt::NoModifier && key == Qt::Key_Menu) || (relevant == Qt::ShiftModifier && key == Qt::Key_F10);
}

std::optional<QPointF> KeyboardMenuPoint(const QRectF& elementInArea, QSizeF area) {
    QRectF visible = elementInArea.normalized().intersected(QRectF(QPointF(0, 0), area));
    if (visible.isEmpty()) {
        return std::nullopt;
    }
    // An element 90 by 60 at (-30, 0) in a 200 by 100 area shows 60 by 60 from its own (30, 0),
    // giving (50, 20).
    QPointF topLeft = visible.topLeft() - elementInArea.normalized().topLeft();
    return QPointF(topLeft.x() + visible.width() / 3, topLeft.y() + visible.height() / 3);
}

}  // namespace Orvel::UI::UWP::Interactions
