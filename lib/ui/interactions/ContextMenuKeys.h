#pragma once

// The keyboard's request for a context menu: the menu key with no modifier, or Shift+F10 (Shift
// alone). The menu is anchored at one third of the visible part of the focused element, measured
// from that part's top-left corner, in the element's coordinates; an element scrolled entirely out
// of the area that asks gets no menu. Plain functions.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <Qt>

#include <optional>

namespace Orvel::UI::UWP::Interactions {

bool IsContextMenuKey(int key, Qt::KeyboardModifiers modifiers);

// elementInArea: the element's rectangle in the area's coordinates; area: the area's size.
std::optional<QPointF> KeyboardMenuPoint(const QRectF& elementInArea, QSizeF area);

}  // namespace Orvel::UI::UWP::Interactions
