/*
 * Checks the arithmetic of a progress arc without drawing anything. Square describes a 100 x 100
 * box, so the centre is (50, 50) and the outer radius 50; the tests vary value, thickness, angle
 * or size and examine the layout ComputeArc returns. Angles are in degrees, clockwise from the
 * top. Points are compared with a small tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/ui/controls/ArcGeometry.h"

using namespace Orvel::UI::UWP::Controls;

namespace {

void ExpectNear(QPointF actual, QPointF expected, const char* what) {
    EXPECT_NEAR(actual.x(), expected.x(), 1e-6) << what;
    EXPECT_NEAR(actual.y(), expected.y(), 1e-6) << what;
}

ArcInputs Square(double value, double max = 100) {
    ArcInputs in;
    in.Size = QSizeF(100, 100);
    in.MaxProgressValue = max;
    in.ProgressValue = value;
    return in;
}

}  // namespace

TEST(ArcGeometry, ProgressAnglesAndTheLargeArcFlag) {
    // The angle is value / max * 360: 1 of 4 gives 90. Exactly 180 is not yet a large arc, while
    // 50.001 of 100 gives 180.0036 and is. A full value stops at 359.995, because an arc that ends
    // on its start point would draw nothing. Negative, NaN and a maximum of zero or less all give
    // 0.
    struct Case {
        double value, max, angle;
        bool large;
    };
    const Case cases[] = {
        {0, 100, 0, false},          {25, 100, 90, false},        {50, 100, 180, false},
        {50.001, 100, 180.0036, true}, {100, 100, 359.995, true},  {100.0000001, 100, 359.995, true},
        {111, 100, 359.995, true},   {-5, 100, 0, false},         {30, 0, 0, false},
        {30, -10, 0, false},         {std::nan(""), 100, 0, false}, {1, 4, 90, false},
    };
    for (const Case& c : cases) {
        double value = ClampProgress(c.value, c.max);
        EXPECT_NEAR(GetProgressAngle(value, c.max), c.angle, 1e-3) << c.value << " of " << c.max;
        EXPECT_EQ(IsLargeArc(value, c.max), c.large) << c.value << " of " << c.max;
    }
}

TEST(ArcGeometry, ArcPointsStartAtTheTopAndRunClockwise) {
    const QPointF c(50, 50);
    // Unequal radii reveal swapped axes: right is 50 + 40 = 90, bottom is 50 + 20 = 70.
    const QSizeF r(40, 20);
    ExpectNear(GetArcPoint(c, r, 0), {50, 30}, "top");
    ExpectNear(GetArcPoint(c, r, 90), {90, 50}, "right");
    ExpectNear(GetArcPoint(c, r, 180), {50, 70}, "bottom");
    ExpectNear(GetArcPoint(c, r, 270), {10, 50}, "left");
}

TEST(ArcGeometry, CentreRadiusAndAlignment) {
    ArcInputs in;
    in.Size = QSizeF(200, 100);
    // By default both radii take half the shorter side, 100 / 2 = 50; Stretch uses half of each
    // side.
    ArcLayout optimal = ComputeArc(in);
    EXPECT_EQ(optimal.Center, QPointF(100, 50));
    EXPECT_EQ(optimal.Radius, QSizeF(50, 50));
    in.Alignment = ArcProgressAlignment::Stretch;
    EXPECT_EQ(ComputeArc(in).Radius, QSizeF(100, 50));
}

TEST(ArcGeometry, ThicknessFromRateOrValue) {
    // The rate is a percentage of the radius and wins over the value: 50 gives 25 even when the
    // value is 40. A rate of 0.005 still counts as unset, while 0.006 applies and gives 0.003.
    // Both 80 and 250 percent are capped at the radius, 50.
    struct Case {
        double value, rate, thickness;
    };
    const Case cases[] = {
        {10, 50, 25}, {40, 50, 25}, {10, 0.005, 10}, {10, 0, 10}, {80, 0, 50}, {10, 250, 50}, {0, 0.006, 0.003},
    };
    for (const Case& c : cases) {
        ArcInputs in = Square(30);
        in.ThicknessValue = c.value;
        in.ThicknessRate = c.rate;
        ArcLayout layout = ComputeArc(in);
        EXPECT_NEAR(layout.Thickness, c.thickness, 1e-9) << c.value << "/" << c.rate;
        EXPECT_GE(layout.InnerRadius.width(), 0);
    }
}

TEST(ArcGeometry, TheStrokeRunsOnTheMiddleLineAndContentFitsTheEllipses) {
    ArcInputs in = Square(25);
    in.ThicknessValue = 10;
    ArcLayout layout = ComputeArc(in);
    EXPECT_EQ(layout.InnerRadius, QSizeF(40, 40));
    // The stroke is centred on its path, so the radius is 50 - 10 / 2 = 45 and the ink covers 40
    // to 50.
    EXPECT_EQ(layout.ArcSize, QSizeF(45, 45));
    ExpectNear(layout.Start, {50, 5}, "start");
    ExpectNear(layout.End, {95, 50}, "a quarter");
    // The largest square inside a circle of radius r has side r * sqrt(2).
    EXPECT_NEAR(layout.InnerContentSize.width(), 40 * std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(layout.OuterContentSize.height(), 50 * std::sqrt(2.0), 1e-9);

    in.StartAngle = 90;
    ExpectNear(ComputeArc(in).Start, {95, 50}, "start angle");
    in.ThicknessValue = 70;  // capped at the radius: no negative inner radius
    EXPECT_EQ(ComputeArc(in).InnerRadius, QSizeF(0, 0));
}

TEST(ArcGeometry, EndPointsOfTheEdges) {
    // A zero value still counts as drawn, with its end on its start; a maximum of zero or less, or
    // a side of zero, draws no arc.
    ArcLayout empty = ComputeArc(Square(0));
    ASSERT_TRUE(empty.DrawsArc);
    ExpectNear(empty.End, empty.Start, "zero: the arc is empty");
    for (double value : {100.0, 100.0000001, 111.0}) {
        ArcLayout full = ComputeArc(Square(value));
        EXPECT_TRUE(full.LargeArc) << value;
        // Stopping 0.005 degrees short shifts the end sideways far more than vertically, so x
        // differs while y agrees within 1e-3.
        EXPECT_LT(full.End.x(), full.Start.x()) << value;  // just left of the start: nearly closed
        EXPECT_NEAR(full.End.y(), full.Start.y(), 1e-3) << value;
    }
    EXPECT_FALSE(ComputeArc(Square(30, 0)).DrawsArc);
    EXPECT_FALSE(ComputeArc(Square(30, -1)).DrawsArc);
    ArcInputs zero = Square(30);
    zero.Size = QSizeF(0, 100);
    EXPECT_FALSE(ComputeArc(zero).DrawsArc);
}
