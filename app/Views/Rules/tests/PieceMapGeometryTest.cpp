/*
 * Checks how runs of finished pieces, given as fractions from 0 to 1, become rectangles on a bar
 * or arcs on a ring. Both conversions skip unusable runs and clamp the others to the valid range,
 * but they differ on very short runs: the bar draws them and the ring drops them. Each case
 * compares the number of shapes first and then their coordinates.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/Views/Rules/PieceMapGeometry.h"

using namespace Rivulo::Views::Controls;
using Rivulo::Views::Controls::Data::Bitfield;
using Rivulo::Views::Controls::Data::Chunk;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PieceMapGeometryTest, BarRectanglesInsideTheBorder) {
    const Border two{2, 2, 2, 2};
    const Bitfield quarter{{{0.25, 0.5}}};
    const Bitfield full{{{0, 1}}};
    const Bitfield tiny{{{0.5, 0.5005}}};
    const Bitfield empty{};
    // The first three runs are dropped: one is inverted and two hold a NaN. NaN makes every
    // ordered comparison false, so a check such as from >= to would not catch it. The last two are
    // clamped to 0..0.2 and 0.9..1.
    const Bitfield bad{{{0.6, 0.4}, {kNaN, 0.5}, {0.1, kNaN}, {-0.5, 0.2}, {0.9, 1.7}}};
    struct Case {
        const char* label;
        const Bitfield* field;
        double width;
        double height;
        std::vector<BarRect> want;
    } cases[] = {
        {"border 2 on 100x10", &quarter, 100, 10, {{24, 0, 48, 6}}},
        {"full bar", &full, 100, 10, {{0, 0, 96, 6}}},
        {"a short run is still drawn", &tiny, 100, 10, {{48, 0, 48 + 96 * 0.0005, 6}}},
        {"zero width", &full, 0, 10, {}},
        {"narrower than the border", &full, 3, 10, {}},
        {"no field", nullptr, 100, 10, {}},
        {"empty list", &empty, 100, 10, {}},
        {"inverted and NaN skipped, bounds clamped", &bad, 100, 10, {{0, 0, 96 * 0.2, 6}, {96 * 0.9, 0, 96, 6}}},
    };
    for (const Case& c : cases) {
        const auto got = BarRects(c.field, c.width, c.height, two);
        // A wrong count must end the test here, because the loop indexes both vectors by the size
        // of got.
        ASSERT_EQ(got.size(), c.want.size()) << c.label;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].Left, c.want[i].Left, 1e-9) << c.label;
            EXPECT_NEAR(got[i].Right, c.want[i].Right, 1e-9) << c.label;
            EXPECT_EQ(got[i].Top, c.want[i].Top) << c.label;
            EXPECT_EQ(got[i].Bottom, c.want[i].Bottom) << c.label;
        }
    }
}

TEST(PieceMapGeometryTest, RingArcsInProgressUnits) {
    const Bitfield full{{{0, 1}}};
    const Bitfield tiny{{{0.5, 0.5005}}};
    const Bitfield two{{{0, 0.25}, {0.4, 0.45}}};
    const Bitfield bad{{{0.7, 0.2}, {kNaN, kNaN}, {0.95, 3}}};
    struct Case {
        const char* label;
        const Bitfield* field;
        double max;
        std::vector<RingArc> want;
    } cases[] = {
        {"one large arc", &full, 100, {{0, 100, true}}},
        {"0.05 units is not drawn", &tiny, 100, {}},
        {"small arcs", &two, 100, {{0, 25, false}, {40, 45, false}}},
        {"no field", nullptr, 100, {}},
        {"no maximum", &full, 0, {}},
        {"inverted and NaN skipped, bounds clamped", &bad, 100, {{95, 100, false}}},
    };
    for (const Case& c : cases) {
        const auto got = RingArcs(c.field, c.max);
        ASSERT_EQ(got.size(), c.want.size()) << c.label;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].StartProgress, c.want[i].StartProgress, 1e-9) << c.label;
            EXPECT_NEAR(got[i].EndProgress, c.want[i].EndProgress, 1e-9) << c.label;
            EXPECT_EQ(got[i].IsLargeArc, c.want[i].IsLargeArc) << c.label;
        }
    }
}

}  // namespace
