/*
 * Counts bytes and turns each closed period into a speed, then averages the speeds kept in a ring
 * of slots. AddDelta feeds both the lifetime total and the current period's count; either Tick may
 * close the period through TimePeriodPassed, which empties that count and recomputes the rate that
 * Rate returns.
 */
#include "engine/core/SpeedMonitor.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "engine/core/Saturate.h"
#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Common {

using Client::SaturatingAdd;

namespace {

__extension__ typedef __int128 Wide;

// Clamps to the ends of int64 where a plain cast would lose the high bits.
int64_t Narrow(Wide value) noexcept {
    if (value > std::numeric_limits<int64_t>::max()) {
        return std::numeric_limits<int64_t>::max();
    }
    if (value < std::numeric_limits<int64_t>::min()) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(value);
}

}  // namespace

SpeedMonitor::SpeedMonitor(Clock& clock) : SpeedMonitor(DefaultAveragePeriod, clock) {}

SpeedMonitor::SpeedMonitor(int32_t averagingPeriod, Clock& clock) : clock_(&clock) {
    if (averagingPeriod < 0) {
        throw ArgumentOutOfRangeException("averagingPeriod");
    }
    speeds_.assign(static_cast<size_t>(std::max(1, averagingPeriod)), 0);
    // A negative index marks the warm-up: it counts the slots still to be filled, and reaches 0
    // when the ring is full.
    speedsIndex_ = -static_cast<int32_t>(speeds_.size());
    lastUpdated_ = clock_->Now();
}

void SpeedMonitor::AddDelta(int64_t bytes) noexcept {
    total_ = SaturatingAdd(total_, bytes);
    tempRecvCount_ = SaturatingAdd(tempRecvCount_, bytes);
}

void SpeedMonitor::Tick() noexcept {
    const auto now = clock_->Now();
    // A monotonic clock never goes back; clamp anyway so a bad clock cannot give a negative period.
    const int64_t ms = std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(now - lastUpdated_).count());
    lastUpdated_ = now;
    if (ms > 800) {
        TimePeriodPassed(ms);
    }
}

void SpeedMonitor::Tick(int32_t elapsedMilliseconds) {
    if (elapsedMilliseconds < 1) {
        throw ArgumentOutOfRangeException("elapsedMilliseconds");
    }
    lastUpdated_ = clock_->Now();
    TimePeriodPassed(elapsedMilliseconds);
}

void SpeedMonitor::Reset() noexcept {
    total_ = 0;
    speed_ = 0;
    tempRecvCount_ = 0;
    lastUpdated_ = clock_->Now();
    // The old speeds can stay in their slots, because the restarted warm-up averages only slots
    // written since.
    speedsIndex_ = -static_cast<int32_t>(speeds_.size());
}

void SpeedMonitor::TimePeriodPassed(int64_t milliseconds) noexcept {
    // Bytes per second: 3000 bytes in 1500 ms give 2000. The product is formed in 128 bits since
    // it can exceed int64. The divisor is at least 1, as one Tick passes more than 800 and the
    // other rejects values below 1.
    const int64_t current = Narrow(static_cast<Wide>(tempRecvCount_) * 1000 / milliseconds);
    tempRecvCount_ = 0;

    const auto length = static_cast<int32_t>(speeds_.size());
    int32_t count = 0;
    // With 12 slots the first period has index -12: it writes slot 0, the index becomes -11 and
    // count is 1. The twelfth brings the index to 0 and count to 12; from then on the oldest slot
    // is overwritten.
    if (speedsIndex_ < 0) {
        speeds_[static_cast<size_t>(length + speedsIndex_)] = current;
        ++speedsIndex_;
        count = length + speedsIndex_;
    } else {
        speeds_[static_cast<size_t>(speedsIndex_)] = current;
        speedsIndex_ = (speedsIndex_ + 1) % length;
        count = length;
    }

    Wide sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        sum += speeds_[static_cast<size_t>(i)];
    }
    // Count is at least 1 in both branches, so the division is always defined.
    speed_ = Narrow(sum / count);
}

}  // namespace Zelvano::Common
