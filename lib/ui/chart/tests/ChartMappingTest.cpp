/*
 * Checks how chart points in grid units become pixels: the scaling, the dropping of points outside
 * the control, the refusal of unusable grids and the ends of a bar line. The table-driven tests
 * pass ScreenPoints one point at a time, so the size of the returned vector tells whether that
 * point was kept.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lib/ui/chart/ChartMapping.h"

using namespace Orvel::UI::UWP::Controls;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(ChartMapping, ScalesByActualOverGridAndAddsTheScaledOrigin) {
    struct Case {
        QPointF point, origin;
        QSizeF grid, actual;
        QPointF expected;
    };
    // The origin is added before scaling: in the second row x is (5 + 1) * 200 / 10 = 120 and y is
    // (5 + 2) * 100 / 10 = 70.
    const Case cases[] = {
        {{5, 5}, {0, 0}, {10, 10}, {200, 100}, {100, 50}},
        {{5, 5}, {1, 2}, {10, 10}, {200, 100}, {120, 70}},
        {{4, -6}, {0, 10}, {300, 60}, {300, 60}, {4, 4}},  // 1:1, no axis flipped
        {{0, 0}, {0, 0}, {1, 1}, {0, 0}, {0, 0}},          // a zero-sized control maps to its corner
    };
    for (const Case& c : cases) {
        std::vector<QPointF> drawn = ScreenPoints(std::vector<QPointF>{c.point}, c.origin, c.grid, c.actual);
        // This has to be an ASSERT, because the next check indexes the vector.
        ASSERT_EQ(drawn.size(), 1u) << c.point.x() << "," << c.point.y();
        EXPECT_EQ(drawn[0], c.expected);
    }
}

TEST(ChartMapping, PointsOutsideTheControlAreSkippedEdgesIncluded) {
    const QSizeF actual(200, 100), grid(200, 100);
    struct Case {
        QPointF point;
        bool drawn;
    };
    // The grid equals the control's size, so coordinates are already pixels and only the bounds
    // decide: x = 200 is kept, 201 is not.
    const Case cases[] = {
        {{-1, 10}, false}, {{201, 10}, false}, {{10, 101}, false}, {{10, -0.5}, false},
        {{0, 0}, true},    {{200, 100}, true}, {{200, 0}, true},   {{kNaN, 1}, false},
        {{kInf, 1}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScreenPoints(std::vector<QPointF>{c.point}, {0, 0}, grid, actual).size(), c.drawn ? 1u : 0u)
            << c.point.x() << "," << c.point.y();
    }
}

TEST(ChartMapping, AGridThatIsNotPositiveAndFiniteMapsNothing) {
    const std::vector<QPointF> points{{0, 0}, {1, 1}};
    // Each grid has one bad side beside a valid 10, so neither side can go unchecked.
    for (QSizeF grid : {QSizeF(0, 10), QSizeF(10, 0), QSizeF(-1, 10), QSizeF(10, kInf), QSizeF(kNaN, 10)}) {
        EXPECT_FALSE(IsDrawableGrid(grid));
        EXPECT_FALSE(TransformToScreen({1, 1}, grid, {100, 100}).has_value());
        EXPECT_TRUE(ScreenPoints(points, {0, 0}, grid, {100, 100}).empty()) << grid.width() << "x" << grid.height();
    }
    EXPECT_TRUE(IsDrawableGrid({0.001, 1e9}));
}

TEST(ChartMapping, ABarRunsFromTheOriginsHeightToThePoint) {
    QLineF bar = BarLine({4, 4}, {0, 10});
    EXPECT_EQ(bar.p1(), QPointF(4, 10));
    EXPECT_EQ(bar.p2(), QPointF(4, 4));
}
