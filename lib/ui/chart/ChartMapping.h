#pragma once

// The chart's mapping from logical points to pixels. A point scales by actual size / grid size on
// each axis (no axis is flipped: larger Y is further down), then the scaled origin is added. A grid
// whose width or height is 0, negative or not finite maps nothing: the chart then draws nothing
// rather than handing NaN or infinite coordinates to the painter. A mapped point is drawn when it
// lies in (0, 0, width, height), edges included. Plain functions, any thread.

#include <QLineF>
#include <QPointF>
#include <QSizeF>

#include <optional>
#include <span>
#include <vector>

namespace Orvel::UI::UWP::Controls {

// Both dimensions finite and > 0.
bool IsDrawableGrid(QSizeF grid);

// point × (actual ÷ grid), component-wise; none for a grid that is not drawable.
std::optional<QPointF> TransformToScreen(QPointF point, QSizeF grid, QSizeF actual);

inline QPointF GetCoordinate(QPointF point, QPointF origin) { return point + origin; }

bool IsPointAccepted(QPointF point, QSizeF actual);

// The pixels of the points that are drawn, in collection order (empty for an undrawable grid).
std::vector<QPointF> ScreenPoints(std::span<const QPointF> points, QPointF origin, QSizeF grid, QSizeF actual);

// A bar: from the mapped origin's height straight to the mapped point.
QLineF BarLine(QPointF screenPoint, QPointF screenOrigin);

}  // namespace Orvel::UI::UWP::Controls
