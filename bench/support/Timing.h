#pragma once

// Durations as the benches print them, on the steady clock.

#include <chrono>

namespace RivuloBench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace RivuloBench
