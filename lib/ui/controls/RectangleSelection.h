#pragma once

// The selection a rubber band makes over a grid of equally sized items, as index ranges. Items
// are laid out row by row, `columns` per row, from the view's padding; each takes its width plus
// its horizontal margins (its height plus its vertical margins). A band whose top edge lies in the
// bottom margin of a row starts at the next row; one whose bottom edge lies in the top margin of a
// row ends at the row before (the same for columns). The covered cells are selected and every
// other item deselected, including items whose delegates do not exist.
//
// Rows and columns are clamped to the items, at least one column is used, and every range lies
// inside the items with a count above 0; ranges of one kind are merged where they touch. A band
// that covers no cell deselects everything. Plain functions.

#include <QMarginsF>
#include <QRectF>
#include <QSizeF>

#include <vector>

namespace Orvel::UI::UWP::Controls {

struct IndexRange {
    int First = 0;
    int Count = 0;
    bool operator==(const IndexRange&) const = default;
};

struct RangeSelection {
    std::vector<IndexRange> Select;
    std::vector<IndexRange> Deselect;
};

struct GridGeometry {
    int ItemCount = 0;
    // Columns given by the view (0 or less: from the width).
    int ColumnsCount = 0;
    double ViewWidth = 0;
    QMarginsF Padding;
    // The first found item: its size and margins.
    QSizeF ItemSize;
    QMarginsF ItemMargin;
};

// The columns the band uses: ColumnsCount when above 0, else the whole items that fit the width
// inside the padding; never below 1.
int RectangleColumns(const GridGeometry& grid);

// The ranges for a band (in the coordinates of the items' area, padding included). An item of zero
// or negative extent: everything deselected.
RangeSelection ComputeRectangleSelection(const QRectF& band, const GridGeometry& grid);

// Shift+Up or Shift+Down moving the focus from index `from` to `to`: the indexes toggled, ascending
// (from…to−1 going down, to+1…from going up). Empty when the two are equal.
IndexRange ShiftToggledRange(int from, int to);

// Every second item from the first takes the alternate background.
inline bool IsAlternateRow(int index) { return index % 2 == 0; }

}  // namespace Orvel::UI::UWP::Controls
