/*
 * Checks how a rectangle drawn over a wrapping grid becomes index ranges to select and to
 * deselect. Grid builds one base geometry that the cases vary, ComputeRectangleSelection turns a
 * band into two lists of ranges, and Selected unfolds them into indexes while checking that the
 * lists together cover the items once. Unfolding hides how items were grouped, so a separate test
 * compares the ranges themselves. The remaining tests cover the column count and the range that
 * Shift with an arrow toggles.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "lib/ui/controls/RectangleSelection.h"

using namespace Orvel::UI::UWP::Controls;

namespace {

using Ranges = std::vector<IndexRange>;

// 20 items of 100 × 50 with margins 5 on every side (cells 110 × 60), 4 columns from a width of
// 460 inside a padding of 10.
GridGeometry Grid(int count = 20, int columns = 0) {
    // A columns value of 0 leaves the count to the width. Item column c then spans x from 15 +
    // 110c to 115 + 110c and item row r spans y from 15 + 60r to 65 + 60r; the bands in the cases
    // are measured against these edges.
    GridGeometry g;
    g.ItemCount = count;
    g.ColumnsCount = columns;
    g.ViewWidth = 460;
    g.Padding = QMarginsF(10, 10, 10, 10);
    g.ItemSize = QSizeF(100, 50);
    g.ItemMargin = QMarginsF(5, 5, 5, 5);
    return g;
}

// The indexes selected, from the ranges, checking that selected and deselected cover each item once.
std::vector<int> Selected(const RangeSelection& s, int count) {
    std::vector<int> seen(count, 0);
    std::vector<int> selected;
    for (const IndexRange& r : s.Select) {
        EXPECT_GT(r.Count, 0);
        for (int i = r.First; i < r.First + r.Count; ++i) {
            EXPECT_TRUE(i >= 0 && i < count) << i;
            // A failed EXPECT doesn't stop the test, so the bounds are tested again to keep a bad
            // index from writing outside seen.
            if (i >= 0 && i < count) {
                ++seen[i];
                selected.push_back(i);
            }
        }
    }
    for (const IndexRange& r : s.Deselect) {
        EXPECT_GT(r.Count, 0);
        for (int i = r.First; i < r.First + r.Count; ++i) {
            EXPECT_TRUE(i >= 0 && i < count) << i;
            if (i >= 0 && i < count) {
                ++seen[i];
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(seen[i], 1) << "item " << i;
    }
    return selected;
}

}  // namespace

TEST(RectangleSelection, SelectsTheCoveredCells) {
    struct Case {
        const char* name;
        QRectF band;
        GridGeometry grid;
        std::vector<int> selected;
    };
    // As an example, the band from (130, 80) to (240, 140) touches columns 1 and 2 and rows 1 and
    // 2, so with 4 columns it starts at 1 × 4 + 1 = 5 and gives 5, 6, 9 and 10.
    const Case cases[] = {
        {"one cell", QRectF(20, 20, 10, 10), Grid(), {0}},
        {"two by two", QRectF(130, 80, 110, 60), Grid(), {5, 6, 9, 10}},
        {"drawn backwards", QRectF(240, 140, -110, -60), Grid(), {5, 6, 9, 10}},
        {"top edge in a row's bottom margin: the next row", QRectF(20, 67, 10, 10), Grid(), {4}},
        {"bottom edge in a row's top margin: the row before", QRectF(20, 20, 10, 52), Grid(), {0}},
        {"left edge in a right margin: the next column", QRectF(117, 20, 10, 10), Grid(), {1}},
        {"right edge in a left margin: the column before", QRectF(20, 20, 102, 10), Grid(), {0}},
        {"past the last column and row", QRectF(350, 250, 1000, 1000), Grid(), {19}},
        {"before the first row and column", QRectF(-100, -100, 130, 130), Grid(), {0}},
        {"the last row is partial", QRectF(20, 250, 500, 30), Grid(18), {16, 17}},
        {"past the items of a partial row", QRectF(250, 250, 200, 30), Grid(18), {}},
        {"columns given by the view", QRectF(20, 80, 10, 10), Grid(20, 2), {2}},
        {"a view narrower than an item: one column", QRectF(20, 80, 10, 10), [] { auto g = Grid(); g.ViewWidth = 50; return g; }(), {1}},
        {"no items", QRectF(0, 0, 500, 500), Grid(0), {}},
        {"only margins: nothing", QRectF(117, 20, 6, 10), Grid(), {}},
        {"an item of no width: nothing", QRectF(20, 20, 10, 10), [] { auto g = Grid(); g.ItemSize = {}; g.ItemMargin = {}; return g; }(), {}},
        {"not finite: nothing", QRectF(20, 20, std::numeric_limits<double>::infinity(), 10), Grid(), {}},
        {"far away", QRectF(1e300, 1e300, 10, 10), Grid(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Selected(ComputeRectangleSelection(c.band, c.grid), c.grid.ItemCount), c.selected);
    }
}

TEST(RectangleSelection, ColumnsFollowTheWidthInsideThePadding) {
    EXPECT_EQ(RectangleColumns(Grid()), 4);  // (460 − 20) / 110
    GridGeometry g = Grid();
    // One unit less gives 439 / 110 = 3.99, which is rounded down: a column that doesn't fit whole
    // isn't counted.
    g.ViewWidth = 459;
    EXPECT_EQ(RectangleColumns(g), 3);
    g.ColumnsCount = 7;
    EXPECT_EQ(RectangleColumns(g), 7);
    // A negative count is treated like 0, and a view without width still gets one column, so a row
    // is never empty.
    g.ColumnsCount = -1;
    g.ViewWidth = 0;
    EXPECT_EQ(RectangleColumns(g), 1);
}

TEST(RectangleSelection, RangesAreWholeRowsWhereTheBandSpansTheWidth) {
    GridGeometry g = Grid(10000, 5);
    g.ItemMargin = {};
    g.ItemSize = QSizeF(10, 10);
    g.Padding = {};
    RangeSelection s = ComputeRectangleSelection(QRectF(0, 10, 50, 19), g);  // rows 1 and 2, whole
    EXPECT_EQ(s.Select, (Ranges{{5, 10}}));
    EXPECT_EQ(s.Deselect, (Ranges{{0, 5}, {15, 9985}}));
    // The items between the two hits, 2 to 4 in row 0 and 5 in row 1, are merged into the single
    // range {2, 4} across the row end.
    s = ComputeRectangleSelection(QRectF(10, 0, 9, 19), g);  // column 1 of rows 0 and 1
    EXPECT_EQ(s.Select, (Ranges{{1, 1}, {6, 1}}));
    EXPECT_EQ(s.Deselect, (Ranges{{0, 1}, {2, 4}, {7, 9993}}));
    // An edge on a boundary touches the next cell.
    EXPECT_EQ(ComputeRectangleSelection(QRectF(10, 0, 10, 10), g).Select, (Ranges{{1, 2}, {6, 2}}));
}

TEST(RectangleSelection, ShiftArrowsToggleThePassedIndexes) {
    // The index moved from is toggled and the index moved to is left out, in both directions, so
    // staying in place gives an empty range.
    EXPECT_EQ(ShiftToggledRange(3, 7), (IndexRange{3, 4}));  // 3 to 6
    EXPECT_EQ(ShiftToggledRange(7, 3), (IndexRange{4, 4}));  // 4 to 7
    EXPECT_EQ(ShiftToggledRange(5, 5).Count, 0);
    EXPECT_TRUE(IsAlternateRow(0));
    EXPECT_FALSE(IsAlternateRow(1));
    EXPECT_TRUE(IsAlternateRow(2));
}
