/*
 * Tests how a wrapping grid picks its column count and item width from the room available. The
 * expected widths are whole numbers of physical pixels converted back by the scale, and inputs
 * that allow no tile must give no value.
 */
#include <gtest/gtest.h>

#include <limits>

#include "lib/ui/interactions/WrapGridWidth.h"

using namespace Orvel::UI::UWP::Interactions;

TEST(WrapGridWidth, ColumnsShareTheRowInWholePhysicalPixels) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        int count;
        double available, minItem, maxItem, scale;
        bool bestFill;
        double width;
        int columns;
    };
    // At scale 1.4 a row of 1000 is 1400 physical pixels; three columns get 466 each, rounded
    // down, so the width is 466 / 1.4. Fewer items than fit means fewer columns: two items share
    // the row at 500 each, unless the maximum caps them. Best fill gives up a column to even out
    // the rows: seven items at 5 + 2 become 4 + 3, and the width grows from 200 to 250.
    const Case cases[] = {
        {"three columns", 10, 1000, 300, inf, 1, false, 333, 3},
        {"two items", 2, 1000, 300, inf, 1, false, 500, 2},
        {"two items, a smaller maximum", 2, 1000, 300, 400, 1, false, 400, 2},
        {"scale 1.5", 10, 1000, 300, inf, 1.5, false, 500 / 1.5, 3},
        {"scale 1.4", 10, 1000, 300, inf, 1.4, false, 466 / 1.4, 3},
        {"without best fill: 5 + 2", 7, 1000, 200, inf, 1, false, 200, 5},
        {"best fill: 7 in rows of 5 become 4 + 3", 7, 1000, 200, inf, 1, true, 250, 4},
        {"best fill: 5 in rows of 4 become 3 + 2", 5, 1000, 250, inf, 1, true, 333, 3},
        {"best fill, a whole last row", 8, 1000, 250, inf, 1, true, 250, 4},
        {"one item", 1, 1000, 300, inf, 1, false, 1000, 1},
        {"one item, capped", 1, 1000, 300, 320, 1, false, 320, 1},
    };
    for (const Case& c : cases) {
        std::optional<WrapGridWidth> w = ComputeWrapGridWidth(c.count, c.available, c.minItem, c.maxItem, c.scale, c.bestFill);
        // Must stop here when there is no value, since the next checks dereference it.
        ASSERT_TRUE(w.has_value()) << c.name;
        EXPECT_DOUBLE_EQ(w->ItemWidth, c.width) << c.name;
        EXPECT_EQ(w->Columns, c.columns) << c.name;
    }
}

// Each call breaks one precondition: a row narrower than the minimum, a zero minimum, no items, a
// negative width, a zero scale.
TEST(WrapGridWidth, NothingChangesWhenNoTileFits) {
    EXPECT_FALSE(ComputeWrapGridWidth(10, 250, 300, 1000, 1, false));  // narrower than one tile
    EXPECT_FALSE(ComputeWrapGridWidth(10, 1000, 0, 1000, 1, false));
    EXPECT_FALSE(ComputeWrapGridWidth(0, 1000, 300, 1000, 1, false));
    EXPECT_FALSE(ComputeWrapGridWidth(10, -50, 300, 1000, 1, false));
    EXPECT_FALSE(ComputeWrapGridWidth(10, 1000, 300, 1000, 0, false));
}
