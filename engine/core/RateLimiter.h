#pragma once

// Token buckets that cap transfer speeds. A RateLimiter holds a budget of bytes that each update
// tops up from the configured cap and the measured rate, with a feedback term that steers the
// measured rate towards 105 % of the cap; every transfer asks for its byte count first and is
// refused when the budget is short. Rates are bytes per second; a cap of 0 is unlimited.
//
// TryProcess may be called from any thread at any time (socket completions, the loops);
// UpdateChunks comes from the thread that owns the limiter's schedule (it is serialised anyway).
// Budgets, rates and sums are 64-bit; float-to-integer steps saturate.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/core/Clock.h"

namespace Zelvano::Client {

class IRateLimiter {
public:
    virtual ~IRateLimiter() = default;

    virtual bool Unlimited() const = 0;
    virtual bool TryProcess(int64_t amount) = 0;
    virtual void UpdateChunks(int64_t maxRate, int64_t actualRate) = 0;
};

class RateLimiter final : public IRateLimiter {
public:
    using Clock = Rivulo::Platform::IClock;

    // Unlimited until the first update with a cap.
    explicit RateLimiter(Clock& clock = Rivulo::Platform::SystemClock::Instance());

    bool Unlimited() const override { return unlimited_.load(std::memory_order_relaxed); }
    // Takes `amount` from the budget when it holds that much; true at once when unlimited.
    bool TryProcess(int64_t amount) override;
    void UpdateChunks(int64_t maxRate, int64_t actualRate) override;

    // The current budget in bytes.
    int64_t Chunks() const noexcept { return chunks_.load(std::memory_order_relaxed); }

private:
    Clock& clock_;
    std::atomic<bool> unlimited_{false};
    std::mutex updateMutex_;
    int64_t savedError_ = 0;  // under updateMutex_
    std::atomic<int64_t> chunks_{0};
    Clock::TimePoint lastUpdateTime_;  // under updateMutex_
};

}  // namespace Zelvano::Client
