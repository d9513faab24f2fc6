#pragma once

// The geometry of a progress arc in a ring (or an ellipse when stretched). Angle 0 is at the top
// and angles grow clockwise on screen. The progress is clamped to 0…maximum, so a value a hair
// above the maximum (as a division gives) still draws the nearly closed ring and 111 % draws full;
// a maximum of 0 or less, or a value that is not a number, draws no arc. The full value ends at
// 359.995 degrees, not 360, so the ring's start and end points differ.
//
// The thickness is thicknessRate percent of the radius when the rate is above 0.005, else
// thicknessValue, never more than the radius. The stroke runs on the middle line between the outer
// radius and the inner one; the content areas are the squares inscribed in the inner and outer
// ellipses. Plain functions.

#include <QPointF>
#include <QSizeF>

namespace Orvel::UI::UWP::Controls {

enum class ArcProgressDirection : int { Clockwise = 0, Counterclockwise = 1 };
enum class ArcProgressAlignment : int { Stretch = 0, Optimal = 1 };

inline constexpr double ArcEpsilon = 0.005;

struct ArcInputs {
    QSizeF Size;
    double MaxProgressValue = 100;
    double ProgressValue = 0;
    double StartAngle = 0;
    ArcProgressAlignment Alignment = ArcProgressAlignment::Optimal;
    double ThicknessValue = 0;
    double ThicknessRate = 0;
};

struct ArcLayout {
    QPointF Center;
    QSizeF Radius, InnerRadius;
    double Thickness = 0;
    // The arc: drawn only for a control of positive size and a positive maximum.
    bool DrawsArc = false;
    QPointF Start, End;
    QSizeF ArcSize;
    bool LargeArc = false;
    QSizeF InnerContentSize, OuterContentSize;
};

QPointF GetArcPoint(QPointF center, QSizeF radius, double angleDegrees);
// value clamped to 0…max (0 for NaN); max ≤ 0 gives 0.
double ClampProgress(double value, double max);
// For a clamped value: 359.995 at the maximum, else value / max × 360.
double GetProgressAngle(double value, double max);
bool IsLargeArc(double value, double max);
QSizeF InscribedSquare(QSizeF radius);

ArcLayout ComputeArc(const ArcInputs& inputs);

}  // namespace Orvel::UI::UWP::Controls
