#include "platform/core/Clock.h"

#include <algorithm>
#include <memory>

namespace Rivulo::Platform {

bool SystemClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            TimePoint deadline) {
    return cv.wait_until(lock, deadline) == std::cv_status::timeout || Now() >= deadline;
}

SystemClock& SystemClock::Instance() {
    static SystemClock* clock = new SystemClock();
    return *clock;
}

ManualClock::ManualClock(TimePoint start, WallTime wallStart) : now_(start), wall_(wallStart) {}

IClock::TimePoint ManualClock::Now() const {
    std::lock_guard guard(mutex_);
    return now_;
}

IClock::WallTime ManualClock::WallNow() const {
    std::lock_guard guard(mutex_);
    return wall_;
}

bool ManualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            TimePoint deadline) {
    auto self = std::make_shared<Waiter>(Waiter{lock.mutex(), &cv});
    {
        std::lock_guard guard(mutex_);
        if (now_ >= deadline) {
            return true;
        }
        waiters_.push_back(self);
    }
    // Advance() takes lock's mutex before it notifies, so it cannot slip in between the check above
    // and this wait.
    cv.wait(lock);

    // An Advance() may still be on its way to notify us; our mutex and cv must outlive that, and it
    // needs our mutex to get there, so let go of it while we wait.
    std::unique_lock guard(mutex_);
    std::erase(waiters_, self);
    if (self->pins > 0) {
        lock.unlock();
        unpinned_.wait(guard, [&] { return self->pins == 0; });
        guard.unlock();
        lock.lock();
        guard.lock();
    }
    return now_ >= deadline;
}

void ManualClock::Advance(Duration by) {
    std::vector<std::shared_ptr<Waiter>> toWake;
    {
        std::lock_guard guard(mutex_);
        now_ += by;
        wall_ += std::chrono::duration_cast<WallTime::duration>(by);
        toWake = waiters_;
        for (auto& w : toWake) {
            ++w->pins;
        }
    }
    for (auto& w : toWake) {
        {
            std::lock_guard waiterGuard(*w->mutex);
            w->cv->notify_all();
        }
        std::lock_guard guard(mutex_);
        --w->pins;
    }
    std::lock_guard guard(mutex_);
    unpinned_.notify_all();
}

void ManualClock::SetWallTime(WallTime wall) {
    std::lock_guard guard(mutex_);
    wall_ = wall;
}

size_t ManualClock::Waiters() const {
    std::lock_guard guard(mutex_);
    return waiters_.size();
}

}  // namespace Rivulo::Platform
