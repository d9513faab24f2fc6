/*
 * Computes the origin and size that frame a chart's points, its mark points and a margin. FitChart
 * joins the bounds that MinPoint and MaxPoint find for both sets, and FitRunChart reuses it but
 * replaces the horizontal half.
 */
#include "lib/ui/interactions/ChartFit.h"

#include <algorithm>
#include <limits>

namespace Orvel::UI::UWP::Interactions {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();

// A single point without margins has extent 0, which becomes 1.
double NonZero(double extent) { return extent == 0 ? 1.0 : extent; }
}  // namespace

QPointF MinPoint(std::span<const QPointF> points) {
    // Infinity gives way to the first point. An empty span returns it unchanged, so in FitChart an
    // empty mark list does not affect the bounds.
    QPointF lo(kInf, kInf);
    for (QPointF p : points) {
        lo = QPointF(std::min(lo.x(), p.x()), std::min(lo.y(), p.y()));
    }
    return lo;
}

QPointF MaxPoint(std::span<const QPointF> points) {
    QPointF hi(-kInf, -kInf);
    for (QPointF p : points) {
        hi = QPointF(std::max(hi.x(), p.x()), std::max(hi.y(), p.y()));
    }
    return hi;
}

std::optional<ChartFit> FitChart(std::span<const QPointF> points, std::span<const QPointF> markPoints, const QMarginsF& margin) {
    // Mark points alone give no fit.
    if (points.empty()) {
        return std::nullopt;
    }
    QPointF markLo = MinPoint(markPoints), dataLo = MinPoint(points);
    QPointF markHi = MaxPoint(markPoints), dataHi = MaxPoint(points);
    QPointF lo(std::min(markLo.x(), dataLo.x()), std::min(markLo.y(), dataLo.y()));
    QPointF hi(std::max(markHi.x(), dataHi.x()), std::max(markHi.y(), dataHi.y()));
    // For points (2, 2) and (8, 5), a mark at (0, 3) and margins of 1, the range is -1 to 9 across
    // and 1 to 6 in y, giving origin (1, -1) and size 10 by 5.
    double left = lo.x() - margin.left(), right = hi.x() + margin.right();
    double low = lo.y() - margin.top(), high = hi.y() + margin.bottom();
    return ChartFit{QPointF(-left, -low), QSizeF(NonZero(right - left), NonZero(high - low))};
}

std::optional<ChartFit> FitRunChart(std::span<const QPointF> points, std::span<const QPointF> markPoints, const QMarginsF& margin,
                                    QPointF currentOrigin, double actualWidth) {
    std::optional<ChartFit> fit = FitChart(points, markPoints, margin);
    if (fit) {
        fit->Origin.setX(currentOrigin.x());
        fit->Size.setWidth(actualWidth);
    }
    return fit;
}

}  // namespace Orvel::UI::UWP::Interactions
