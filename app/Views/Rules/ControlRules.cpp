/*
 * Computes how many points a chart of a given width needs, with guards for sizes that cannot be
 * divided or converted.
 */
#include "app/Views/Rules/ControlRules.h"

#include <cmath>
#include <limits>

namespace Rivulo::Views::Controls {

std::optional<int32_t> ChartPoolSize(double chartWidth, double stepX) {
    // Written as a negated comparison so that NaN is rejected too.
    if (!(stepX > 0)) {
        return std::nullopt;
    }
    if (!(chartWidth > 0)) {
        return 0;
    }
    const double points = std::ceil(chartWidth / stepX);
    // Limited before the cast, because converting a double beyond int32_t's range is undefined.
    // Width 100 with step 30 gives 3.33, rounded up to 4.
    return points >= std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                          : static_cast<int32_t>(points);
}

}  // namespace Rivulo::Views::Controls
