/*
 * Turns a control's size, progress and thickness settings into the radii and end points of a
 * progress arc. ComputeArc goes from thickness to inner radius to the middle line that carries the
 * arc's ends, and clamps the value before turning it into an angle.
 */
#include "lib/ui/controls/ArcGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Orvel::UI::UWP::Controls {

// Sine for x and minus cosine for y put 0 degrees at the top; 90 degrees gives the rightmost
// point.
QPointF GetArcPoint(QPointF center, QSizeF radius, double angleDegrees) {
    double a = angleDegrees * std::numbers::pi / 180.0;
    return QPointF(center.x() + std::sin(a) * radius.width(), center.y() - std::cos(a) * radius.height());
}

double ClampProgress(double value, double max) {
    // The negated test also catches a NaN maximum, and a NaN value would pass through std::clamp
    // unchanged.
    if (!(max > 0) || std::isnan(value)) {
        return 0;
    }
    return std::clamp(value, 0.0, max);
}

double GetProgressAngle(double value, double max) {
    if (!(max > 0)) {
        return 0;
    }
    // Exact equality works because ClampProgress returns max itself for values at or above it.
    return value == max ? 359.995 : value / max * 360.0;
}

bool IsLargeArc(double value, double max) { return max > 0 && value > max * 0.5; }

QSizeF InscribedSquare(QSizeF radius) {
    return QSizeF(radius.width() / std::numbers::sqrt2 * 2, radius.height() / std::numbers::sqrt2 * 2);
}

ArcLayout ComputeArc(const ArcInputs& in) {
    ArcLayout out;
    double w = in.Size.width(), h = in.Size.height();
    out.Center = QPointF(w * 0.5, h * 0.5);
    double r = std::min(w * 0.5, h * 0.5);
    out.Radius = in.Alignment == ArcProgressAlignment::Optimal ? QSizeF(r, r) : QSizeF(w * 0.5, h * 0.5);
    out.Thickness = in.ThicknessRate > ArcEpsilon ? std::min(100.0, in.ThicknessRate) / 100.0 * r : std::min(r, in.ThicknessValue);
    out.InnerRadius = QSizeF(out.Radius.width() - out.Thickness, out.Radius.height() - out.Thickness);
    if (out.InnerRadius.width() < 0 || out.InnerRadius.height() < 0) {
        out.InnerRadius = QSizeF(0, 0);
    }
    out.DrawsArc = w > 0 && h > 0 && in.MaxProgressValue > 0;
    if (out.DrawsArc) {
        double value = ClampProgress(in.ProgressValue, in.MaxProgressValue);
        out.ArcSize = QSizeF((out.Radius.width() + out.InnerRadius.width()) * 0.5, (out.Radius.height() + out.InnerRadius.height()) * 0.5);
        out.Start = GetArcPoint(out.Center, out.ArcSize, in.StartAngle + GetProgressAngle(0, in.MaxProgressValue));
        out.End = GetArcPoint(out.Center, out.ArcSize, in.StartAngle + GetProgressAngle(value, in.MaxProgressValue));
        out.LargeArc = IsLargeArc(value, in.MaxProgressValue);
    }
    out.InnerContentSize = InscribedSquare(out.InnerRadius);
    out.OuterContentSize = InscribedSquare(out.Radius);
    return out;
}

}  // namespace Orvel::UI::UWP::Controls
