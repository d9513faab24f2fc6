#pragma once

// The tile width that makes a wrap grid's columns share the row exactly. Columns = the whole
// tiles of the minimum width that fit the available width, at most the item count; with best fill
// the last row is balanced (5 items that fit 4 per row become 3 + 2). The width is the row's share
// rounded down to whole physical pixels at the display scale, then kept within the tile's minimum
// and maximum. No result (the grid keeps its width) for a minimum of 0, no column or a scale of 0.
// Plain functions.

#include <optional>

namespace Orvel::UI::UWP::Interactions {

struct WrapGridWidth {
    double ItemWidth = 0;
    int Columns = 0;
};

std::optional<WrapGridWidth> ComputeWrapGridWidth(int count, double available, double minItem, double maxItem, double scale, bool bestFill);

}  // namespace Orvel::UI::UWP::Interactions
