#pragma once

// Small rules of the views' controls: the speed chart's pool size and the progress-to-width
// converter. Plain values, any thread.

#include <cstdint>
#include <optional>

namespace Rivulo::Views::Controls {

// Points a running chart keeps: the chart's width over the step's X, rounded up; nullopt (keep the
// pool) when the step is not positive. A width that is not positive keeps none.
std::optional<int32_t> ChartPoolSize(double chartWidth, double stepX);

// ProgressToWidthConverter: parameter × value / 100 (a percentage of the full width).
inline double ProgressToWidth(double percent, double fullWidth) { return fullWidth * percent / 100; }

}  // namespace Rivulo::Views::Controls
