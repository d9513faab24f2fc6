#pragma once

// Time for the whole system: a monotonic Now(), wall time, and a timed wait that a manual clock can
// drive. Code that waits for time to pass waits through its clock, so tests advance a ManualClock
// instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace Rivulo::Platform {

class IClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~IClock() = default;

    virtual TimePoint Now() const = 0;
    virtual WallTime WallNow() const = 0;

    // Blocks on cv (whose mutex `lock` holds) until it is notified or Now() reaches deadline; may also
    // wake spuriously. Returns true when the deadline has passed. Callers loop on their own condition.
    virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           TimePoint deadline) = 0;

    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout) {
        return WaitUntil(lock, cv, Now() + timeout);
    }
};

// The real clocks.
class SystemClock final : public IClock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    WallTime WallNow() const override { return std::chrono::system_clock::now(); }
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   TimePoint deadline) override;

    static SystemClock& Instance();
};

// A clock that moves only when told to. Advance() wakes every wait in progress, so each waiter
// re-checks its deadline against the new time.
//
// Advance() takes each waiter's mutex to deliver the wake-up without a race; do not call it while
// holding a mutex that a waiter on this clock uses.
class ManualClock final : public IClock {
public:
    explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(1),
                         WallTime wallStart = WallTime{} + std::chrono::hours(24 * 365 * 50));

    TimePoint Now() const override;
    WallTime WallNow() const override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   TimePoint deadline) override;

    void Advance(Duration by);
    void SetWallTime(WallTime wall);

    // Number of waits in progress; lets a test wait until a worker is parked on the clock.
    size_t Waiters() const;

private:
    struct Waiter {
        std::mutex* mutex;
        std::condition_variable* cv;
        int pins = 0;  // Advance() calls about to notify this waiter
    };

    mutable std::mutex mutex_;
    std::condition_variable unpinned_;
    TimePoint now_;
    WallTime wall_;
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace Rivulo::Platform
