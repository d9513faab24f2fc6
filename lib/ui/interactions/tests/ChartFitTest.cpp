/*
 * Checks the arithmetic that turns chart points into an origin offset and a size. FitChart takes
 * the box around points and marks together, adds the margin and sets the origin to the margin
 * minus the smallest coordinate. FitRunChart is handed the horizontal origin and the width, and
 * works out the height. Marks can widen the box but give no fit without points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lib/ui/interactions/ChartFit.h"

using namespace Orvel::UI::UWP::Interactions;

TEST(ChartFit, FitsTheRangeOfPointsMarksAndMargin) {
    struct Case {
        const char* name;
        std::vector<QPointF> points, marks;
        QMarginsF margin;
        QPointF origin;
        QSizeF size;
    };
    // Margins read left, top, right, bottom: the first width is 10 + 1 + 3 = 14, the first height
    // 5 + 2 + 4 = 11. The last case gives 2 by 2 and not 3 by 3, because the minimum of 1 applies
    // after the margin is added.
    const Case cases[] = {
        {"margin", {{0, 0}, {10, 5}}, {}, {1, 2, 3, 4}, {1, 2}, {14, 11}},
        {"a mark point widens", {{2, 3}, {10, 5}, {6, 4}}, {{0, 0}}, {}, {0, 0}, {10, 5}},
        {"a mark inside changes nothing", {{2, 3}, {10, 5}}, {{4, 4}}, {}, {-2, -3}, {8, 2}},
        {"negative values", {{-4, -8}, {4, 8}}, {}, {}, {4, 8}, {8, 16}},
        {"one point: a range of 1", {{2, 7}}, {}, {}, {-2, -7}, {1, 1}},
        {"a steady speed: height 1", {{2, 500}, {4, 500}}, {}, {}, {-2, -500}, {2, 1}},
        {"one column: width 1", {{2, 1}, {2, 9}}, {}, {}, {-2, -1}, {1, 8}},
        {"a margin makes the range", {{2, 7}}, {}, {1, 1, 1, 1}, {-1, -6}, {2, 2}},
    };
    for (const Case& c : cases) {
        std::optional<ChartFit> fit = FitChart(c.points, c.marks, c.margin);
        ASSERT_TRUE(fit.has_value()) << c.name;
        EXPECT_EQ(fit->Origin, c.origin) << c.name;
        EXPECT_EQ(fit->Size, c.size) << c.name;
        EXPECT_TRUE(std::isfinite(fit->Size.width()) && std::isfinite(fit->Size.height())) << c.name;
    }
}

TEST(ChartFit, NoPointsNoFitEvenWithMarks) {
    EXPECT_FALSE(FitChart({}, std::vector<QPointF>{{0, 0}, {10, 10}}, {}).has_value());
    EXPECT_FALSE(FitRunChart({}, {}, {}, {7, 0}, 300).has_value());
}

TEST(ChartFit, MinAndMaxOfNothingTakeNoPartInAComparison) {
    // Infinity is the neutral start for a minimum, minus infinity for a maximum: the first finite
    // coordinate replaces it.
    constexpr double inf = std::numeric_limits<double>::infinity();
    // QPointF's own comparison is fuzzy and fails on infinities.
    EXPECT_EQ(MinPoint({}).x(), inf);
    EXPECT_EQ(MinPoint({}).y(), inf);
    EXPECT_EQ(MaxPoint({}).x(), -inf);
    EXPECT_EQ(MaxPoint({}).y(), -inf);
    const std::vector<QPointF> points{{3, -1}, {-2, 4}};
    EXPECT_EQ(MinPoint(points), QPointF(-2, -1));
    EXPECT_EQ(MaxPoint(points), QPointF(3, 4));
}

TEST(ChartFit, TheRunningFitKeepsTheHorizontalOriginAndOneUnitPerPixel) {
    const std::vector<QPointF> points{{2, 100}, {5, 300}, {8, 200}};
    // The mark at 0 pulls the lowest value down from 100, so the height is 300 - 0 + 10 = 310; the
    // points alone would give 210. The width is the 300 passed in, not the x range of 6.
    std::optional<ChartFit> fit = FitRunChart(points, std::vector<QPointF>{{0, 0}}, {0, 0, 0, 10}, {7, 0}, 300);
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(fit->Origin, QPointF(7, 0));
    EXPECT_EQ(fit->Size, QSizeF(300, 310));
}
