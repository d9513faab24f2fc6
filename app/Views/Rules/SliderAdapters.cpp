/*
 * Maps between slider positions and setting values along linear, square and exponential curves,
 * and rounds slider doubles to integers. Each AdaptBack first normalises the value with
 * UnuseLimit, then undoes its own curve.
 */
#include "app/Views/Rules/SliderAdapters.h"

#include <algorithm>
#include <limits>
#include <numbers>

namespace Rivulo::Views::BaseControls {
namespace {

// e⁰, e¹ and their difference, computed once.
const double kStart = std::exp(0.0);
const double kFinish = std::exp(1.0);
const double kDiff = kFinish - kStart;

}  // namespace

double GetEpsilon(double stepFrequency) { return std::min(0.0001, stepFrequency / 10); }

double SliderAdapter::FixValue(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    return std::clamp(v, 0.0, 1.0);
}

double LimitAdapter::UnuseLimit(double v) const {
    const double range = Maximum - Minimum;
    if (range == 0 || std::isnan(range)) {
        return 0;
    }
    return FixValue((v - Minimum) / range);
}

double SquareAdapter::AdaptBack(double v) const {
    const double root = std::sqrt(UnuseLimit(v));
    return FixValue(std::isnan(root) ? 0 : root);
}

// With limits 0 and 100, position 0.5 gives 100 * (1.6487 - 1) / 1.7183, about 37.75; the ends
// give exactly the limits.
double ExponentAdapter::Adapt(double x) const { return Minimum + (Maximum - Minimum) * (std::exp(x) - kStart) / kDiff; }

double ExponentAdapter::AdaptBack(double v) const {
    // Solves Adapt for x; the 1 added is kStart, e⁰.
    const double position = std::log(kDiff * UnuseLimit(v) + 1);
    return std::isfinite(position) ? position : 0;
}

int32_t IntConverter::ConvertBack(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double rounded = std::nearbyint(value);  // the default rounding mode: ties to even
    // The range checks come before the cast, because casting a double outside int32_t is
    // undefined.
    if (rounded <= std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    if (rounded >= std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(rounded);
}

}  // namespace Rivulo::Views::BaseControls
