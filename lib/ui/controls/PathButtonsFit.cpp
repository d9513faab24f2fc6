/*
 * Works on parallel lists of item indices and widths, narrowing or dropping entries until their
 * sum fits. The ellipsis joins the lists last, so the steps before it see real items only. Widths
 * 50, 60, 70, 40 with an ellipsis of 20 in 150 leave 130: items 1 and 2 go, and the result is {0,
 * kEllipsis, 3} with widths 50, 20, 40.
 */
#include "lib/ui/controls/PathButtonsFit.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Orvel::UI::Helper::Controls {

PathButtonsFit FitPathButtons(const std::vector<double>& naturalWidths, double ellipsisWidth, double available) {
    PathButtonsFit fit;
    const int count = static_cast<int>(naturalWidths.size());
    if (count == 0) {
        return fit;
    }
    for (int i = 0; i < count; ++i) {
        fit.Placed.push_back(i);
        fit.Widths.push_back(naturalWidths[i]);
    }
    double required = std::accumulate(naturalWidths.begin(), naturalWidths.end(), 0.0);
    // A negative, infinite or NaN width counts as 0.
    double free = std::isfinite(available) ? std::max(available, 0.0) : 0.0;
    if (free >= required) {
        return fit;
    }
    const auto reduce = [&](size_t placed, double width) {
        required = required - fit.Widths[placed] + width;
        fit.Widths[placed] = width;
    };
    if (count == 1) {
        reduce(0, free);
        return fit;
    }
    if (count > 2) {
        free = std::max(free - ellipsisWidth, 0.0);
        while (required > free && fit.Placed.size() > 2) {
            fit.EllipsisItem = fit.Placed[1];
            required -= fit.Widths[1];
            fit.Placed.erase(fit.Placed.begin() + 1);
            fit.Widths.erase(fit.Widths.begin() + 1);
        }
    }
    if (required > free) {
        const size_t last = fit.Placed.size() - 1;
        const double half = free * 0.5;
        // Both cannot be below half here, since their sum exceeds free. With 100 free, widths 30
        // and 90 become 30 and 70.
        if (fit.Widths[0] < half) {
            reduce(last, std::max(free - fit.Widths[0], 0.0));
        } else if (fit.Widths[last] < half) {
            reduce(0, std::max(free - fit.Widths[last], 0.0));
        } else {
            reduce(0, half);
            reduce(last, half);
        }
    }
    if (fit.EllipsisItem >= 0 || count > 2) {
        fit.Placed.insert(fit.Placed.begin() + 1, kEllipsis);
        fit.Widths.insert(fit.Widths.begin() + 1, ellipsisWidth);
    }
    return fit;
}

}  // namespace Orvel::UI::Helper::Controls
