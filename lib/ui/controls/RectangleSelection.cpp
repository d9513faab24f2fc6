/*
 * Works out which item indexes a rubber band covers in a row-by-row grid. The band's edges become
 * a first and last row and column, which are clamped to the grid; the rows are then walked in
 * ascending order and written as select and deselect ranges. Add clips and merges each range, so
 * the callers may pass counts that run past the items or fall below zero. Index arithmetic uses
 * long long and is narrowed to int after clipping.
 */
#include "lib/ui/controls/RectangleSelection.h"

#include <algorithm>
#include <cmath>

namespace Orvel::UI::UWP::Controls {

namespace {

// Appends [first, first + count) cut to [0, itemCount), merged with the last range when they touch.
void Add(std::vector<IndexRange>& ranges, long long first, long long count, int itemCount) {
    // With 10 items, first 8 and count 4 become the range 8 to 9, count 2.
    long long begin = std::max<long long>(first, 0), end = std::min<long long>(first + count, itemCount);
    if (end <= begin) {
        return;
    }
    // Looking at the last range is enough because the callers add in ascending order.
    if (!ranges.empty() && ranges.back().First + ranges.back().Count == begin) {
        ranges.back().Count += static_cast<int>(end - begin);
        return;
    }
    ranges.push_back({static_cast<int>(begin), static_cast<int>(end - begin)});
}

// The cell index of an edge: truncated toward zero, moved on when it lies in the far margin
// (`start`) or back when it lies in the near one (`end`).
// Offsets far outside the items are cut first, so the cast stays defined.
long long Cell(double offset, double extent) { return static_cast<long long>(std::clamp(offset / extent, -2.0, 1e12)); }
long long StartCell(double offset, double extent, double farMargin) {
    long long cell = Cell(offset, extent);
    // With extent 100 and far margin 10, offset 195 is in cell 1 with a rest of 95, above 90, so
    // the start moves to cell 2.
    return offset - cell * extent > extent - farMargin ? cell + 1 : cell;
}
long long EndCell(double offset, double extent, double nearMargin) {
    long long cell = Cell(offset, extent);
    // With near margin 10, offset 205 leaves a rest of 5 in cell 2, so the end moves back to cell
    // 1. Offset -50 truncates to cell 0 but its negative rest gives -1, so a band before the items
    // covers nothing.
    return offset - cell * extent < nearMargin ? cell - 1 : cell;
}

}  // namespace

int RectangleColumns(const GridGeometry& grid) {
    if (grid.ColumnsCount > 0) {
        return grid.ColumnsCount;
    }
    double w = grid.ItemSize.width() + grid.ItemMargin.left() + grid.ItemMargin.right();
    double inner = grid.ViewWidth - grid.Padding.left() - grid.Padding.right();
    // The negated comparisons also catch NaN.
    if (!(w > 0) || !(inner >= w)) {
        return 1;
    }
    // The cap keeps the cast within int, even for an infinite width.
    return static_cast<int>(std::min(inner / w, 1e9));
}

RangeSelection ComputeRectangleSelection(const QRectF& band, const GridGeometry& grid) {
    RangeSelection out;
    const int n = std::max(grid.ItemCount, 0);
    double w = grid.ItemSize.width() + grid.ItemMargin.left() + grid.ItemMargin.right();
    double h = grid.ItemSize.height() + grid.ItemMargin.top() + grid.ItemMargin.bottom();
    const bool finite = std::isfinite(band.x()) && std::isfinite(band.y()) && std::isfinite(band.width()) && std::isfinite(band.height());
    if (!(w > 0) || !(h > 0) || !finite) {
        Add(out.Deselect, 0, n, n);
        return out;
    }
    const long long c = RectangleColumns(grid);
    // Rounds up: 10 items in 4 columns make 3 rows. No items make 0 rows, so r2 becomes -1 and the
    // band covers nothing.
    const long long rows = (n + c - 1) / c;
    // A band dragged up or left has a negative size; normalizing puts top before bottom and left
    // before right.
    QRectF r = band.normalized();
    long long r1 = std::max(0LL, StartCell(r.top() - grid.Padding.top(), h, grid.ItemMargin.bottom()));
    long long r2 = std::min(rows - 1, EndCell(r.bottom() - grid.Padding.top(), h, grid.ItemMargin.top()));
    long long c1 = std::max(0LL, StartCell(r.left() - grid.Padding.left(), w, grid.ItemMargin.right()));
    long long c2 = std::min(c - 1, EndCell(r.right() - grid.Padding.left(), w, grid.ItemMargin.left()));
    if (r1 > r2 || c1 > c2) {
        Add(out.Deselect, 0, n, n);
        return out;
    }
    Add(out.Deselect, 0, r1 * c, n);
    if (c1 == 0 && c2 == c - 1) {
        // Whole rows: one range, however many rows.
        Add(out.Select, r1 * c, (r2 - r1 + 1) * c, n);
        // When the band reaches the last row, this count is zero or negative and Add drops it.
        Add(out.Deselect, (r2 + 1) * c, n - (r2 + 1) * c, n);
        return out;
    }
    out.Select.reserve(static_cast<size_t>(r2 - r1 + 1));
    out.Deselect.reserve(static_cast<size_t>(2 * (r2 - r1 + 1) + 2));
    // Example with 10 items, 4 columns, rows 0 to 1 and columns 1 to 2: selected are {1,2} and
    // {5,2}. Deselected are {0,1}, {3,2} and, once the tail below is merged in, {7,3}.
    for (long long s = r1 * c; s <= r2 * c; s += c) {
        Add(out.Deselect, s, c1, n);
        Add(out.Select, s + c1, c2 - c1 + 1, n);
        Add(out.Deselect, s + c2 + 1, c - c2 - 1, n);
    }
    long long e = (r2 + 1) * c;
    Add(out.Deselect, e, n - e, n);
    return out;
}

// From 3 to 6 gives 3, 4, 5; from 6 to 3 gives 4, 5, 6. The start is toggled and the target is
// not.
IndexRange ShiftToggledRange(int from, int to) {
    if (to > from) {
        return {from, to - from};
    }
    if (to < from) {
        return {to + 1, from - to};
    }
    return {from, 0};
}

}  // namespace Orvel::UI::UWP::Controls
