/*
 * Computes how many columns fit and how wide each tile is, in that order, since best fill may
 * lower the column count before the width is shared out.
 */
#include "lib/ui/interactions/WrapGridWidth.h"

#include <algorithm>
#include <cmath>

namespace Orvel::UI::UWP::Interactions {

std::optional<WrapGridWidth> ComputeWrapGridWidth(int count, double available, double minItem, double maxItem, double scale, bool bestFill) {
    // Written as a negation so that a NaN minimum is refused too.
    if (!(minItem > 0) || count <= 0 || !std::isfinite(available)) {
        return std::nullopt;
    }
    double fit = std::floor(std::max(0.0, available / minItem));
    // Capped while still a double, so the cast cannot overflow.
    int columns = static_cast<int>(std::min(fit, static_cast<double>(count)));
    if (columns == 0) {
        return std::nullopt;
    }
    if (bestFill && count % columns != 0) {
        int rows = count / columns;
        // For 9 items at 4 per row, rows is 2 and columns becomes 11 / 3 = 3.
        columns = (count + rows) / (rows + 1);  // ceil(count / (rows + 1))
    }
    if (!(scale > 0) || !std::isfinite(scale)) {
        return std::nullopt;
    }
    double width = std::floor(scale * available / columns) / scale;
    width = std::max(width, minItem);
    if (width > maxItem) {
        width = maxItem;
    }
    return WrapGridWidth{width, columns};
}

}  // namespace Orvel::UI::UWP::Interactions
