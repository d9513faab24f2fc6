/*
 * Implements a byte budget that transfers draw down without a lock while a periodic update refills
 * it. TryProcess and UpdateChunks meet in the atomics chunks_ and unlimited_; the mutex serialises
 * updates alone and guards the time and error carried from one update to the next.
 */
#include "engine/core/RateLimiter.h"

#include <algorithm>
#include <chrono>

#include "engine/core/Saturate.h"

namespace Zelvano::Client {

// The flag starts out false, so this update with a cap of 0 is what makes a new limiter unlimited.
RateLimiter::RateLimiter(Clock& clock) : clock_(clock), lastUpdateTime_(clock.Now()) { UpdateChunks(0, 0); }

bool RateLimiter::TryProcess(int64_t amount) {
    if (unlimited_.load(std::memory_order_relaxed)) {
        return true;
    }
    int64_t current = chunks_.load(std::memory_order_relaxed);
    do {
        if (current < amount) {
            // A failed exchange reloads current, so the budget is compared with the amount again
            // before each new attempt.
            return false;
        }
    } while (!chunks_.compare_exchange_weak(current, SaturatingSub(current, amount), std::memory_order_relaxed));
    return true;
}

void RateLimiter::UpdateChunks(int64_t maxRate, int64_t actualRate) {
    std::lock_guard lock(updateMutex_);
    const auto now = clock_.Now();
    const auto elapsed = std::max(Clock::Duration::zero(), now - lastUpdateTime_);
    lastUpdateTime_ = now;

    const bool unlimited = maxRate == 0;
    unlimited_.store(unlimited, std::memory_order_relaxed);
    // The time was already moved on above, so a later cap earns no budget for the unlimited spell.
    if (unlimited) {
        return;
    }

    // For example, a cap of 1000 gives a target of 1050. With a measured rate of 850 the error is
    // 200; with a saved error of 100 the correction is 80 + 60 = 140, so one second adds 1190
    // bytes. The budget is then held between 525 and 1260.
    const int64_t target = SaturateToInt64(static_cast<double>(maxRate) * 1.05);
    const int64_t error = SaturatingSub(target, actualRate);
    const int64_t correction =
        SaturateToInt64(0.4 * static_cast<double>(error) + 0.6 * static_cast<double>(savedError_));
    savedError_ = error;

    const double seconds = std::chrono::duration<double>(elapsed).count();
    const int64_t added = SaturateToInt64(seconds * static_cast<double>(SaturatingAdd(target, correction)));
    int64_t current = chunks_.load(std::memory_order_relaxed);
    // An exchange loop rather than a store, so bytes deducted by TryProcess between the load and
    // the write are not given back.
    while (!chunks_.compare_exchange_weak(current, SaturatingAdd(current, added), std::memory_order_relaxed)) {
    }

    const int64_t ceiling = SaturateToInt64(static_cast<double>(target) * 1.2);
    const int64_t floor = target >> 1;
    if (chunks_.load(std::memory_order_relaxed) > ceiling) {
        chunks_.store(ceiling, std::memory_order_relaxed);
    }
    if (chunks_.load(std::memory_order_relaxed) < floor) {
        chunks_.store(floor, std::memory_order_relaxed);
    }
    if (target == 0) {
        chunks_.store(0, std::memory_order_relaxed);
    }
}

}  // namespace Zelvano::Client
