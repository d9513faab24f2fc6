#pragma once

// Fitting a chart's origin and grid to its points. The range runs from the component-wise minimum
// to the maximum over the data points and the mark points (points that must stay visible, such as
// a zero line), widened by the margin (left and right on X, top and bottom on Y). The grid is the
// range's size and the origin its negated low corner, so the range fills the chart, the low Y at
// the top edge. A range of zero width or height (all points equal) becomes 1 wide or high, so a
// steady value still maps to pixels. No data points: no fit.
//
// The running fit keeps the chart's horizontal origin and makes the grid as wide as the chart is in
// pixels (one unit per pixel); only the vertical range follows the data. Plain functions.

#include <QMarginsF>
#include <QPointF>
#include <QSizeF>

#include <optional>
#include <span>

namespace Orvel::UI::UWP::Interactions {

struct ChartFit {
    QPointF Origin;
    QSizeF Size;
};

// Component-wise; (+inf, +inf) and (-inf, -inf) for no points.
QPointF MinPoint(std::span<const QPointF> points);
QPointF MaxPoint(std::span<const QPointF> points);

std::optional<ChartFit> FitChart(std::span<const QPointF> points, std::span<const QPointF> markPoints, const QMarginsF& margin);
std::optional<ChartFit> FitRunChart(std::span<const QPointF> points, std::span<const QPointF> markPoints, const QMarginsF& margin,
                                    QPointF currentOrigin, double actualWidth);

}  // namespace Orvel::UI::UWP::Interactions
