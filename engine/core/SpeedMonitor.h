#pragma once

// A byte counter with a rate in bytes per second averaged over the last few measuring periods
// (12 by default, one period per Tick about once a second). While the first periods are still
// being measured the rate is the average of those measured so far.
//
// Counts, rates and sums are 64-bit and saturate; elapsed time comes from the monotonic clock.
// No lock: a monitor is driven by one thread or under its owner's lock.

#include <cstdint>
#include <vector>

#include "platform/core/Clock.h"

namespace Zelvano::Common {

class SpeedMonitor {
public:
    using Clock = Rivulo::Platform::IClock;

    static constexpr int32_t DefaultAveragePeriod = 12;

    explicit SpeedMonitor(Clock& clock = Rivulo::Platform::SystemClock::Instance());
    // A negative period is an out-of-range error naming "averagingPeriod"; 0 gives one slot.
    explicit SpeedMonitor(int32_t averagingPeriod, Clock& clock = Rivulo::Platform::SystemClock::Instance());

    void AddDelta(int64_t bytes) noexcept;

    // Closes a period when more than 800 ms have passed since the previous Tick or Reset;
    // otherwise the bytes stay counted for the next period.
    void Tick() noexcept;
    // Closes a period of the given length; a length below 1 is an out-of-range error naming
    // "elapsedMilliseconds".
    void Tick(int32_t elapsedMilliseconds);

    void Reset() noexcept;

    int64_t Rate() const noexcept { return speed_; }
    int64_t Total() const noexcept { return total_; }

private:
    void TimePeriodPassed(int64_t milliseconds) noexcept;

    Clock* clock_;
    int64_t total_ = 0;
    int64_t speed_ = 0;
    std::vector<int64_t> speeds_;
    int32_t speedsIndex_;
    Clock::TimePoint lastUpdated_;
    int64_t tempRecvCount_ = 0;
};

}  // namespace Zelvano::Common
