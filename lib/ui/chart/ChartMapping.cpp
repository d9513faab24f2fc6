/*
 * Scales points and origin by the same factors, adds them and keeps what falls inside the control.
 */
#include "lib/ui/chart/ChartMapping.h"

#include <cmath>

namespace Orvel::UI::UWP::Controls {

bool IsDrawableGrid(QSizeF grid) {
    return std::isfinite(grid.width()) && std::isfinite(grid.height()) && grid.width() > 0 && grid.height() > 0;
}

std::optional<QPointF> TransformToScreen(QPointF point, QSizeF grid, QSizeF actual) {
    if (!IsDrawableGrid(grid)) {
        return std::nullopt;
    }
    return QPointF(point.x() * (actual.width() / grid.width()), point.y() * (actual.height() / grid.height()));
}

// Comparisons with NaN are false, so a point with a NaN coordinate is rejected too.
bool IsPointAccepted(QPointF point, QSizeF actual) {
    return point.x() >= 0 && point.y() >= 0 && point.x() <= actual.width() && point.y() <= actual.height();
}

std::vector<QPointF> ScreenPoints(std::span<const QPointF> points, QPointF origin, QSizeF grid, QSizeF actual) {
    std::vector<QPointF> drawn;
    std::optional<QPointF> o = TransformToScreen(origin, grid, actual);
    if (!o) {
        return drawn;
    }
    for (QPointF p : points) {
        // The result cannot be empty, as the same grid has just mapped the origin. With size 300 ×
        // 60 and grid 10 × 10, point (2, 3) gives (60, 18) and origin (1, 0) gives (30, 0), so s
        // is (90, 18).
        QPointF s = GetCoordinate(*TransformToScreen(p, grid, actual), *o);
        if (IsPointAccepted(s, actual)) {
            drawn.push_back(s);
        }
    }
    return drawn;
}

QLineF BarLine(QPointF screenPoint, QPointF screenOrigin) {
    return QLineF(QPointF(screenPoint.x(), screenOrigin.y()), screenPoint);
}

}  // namespace Orvel::UI::UWP::Controls
