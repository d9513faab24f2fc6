#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/core/TimerQueue.h"

using namespace std::chrono_literals;
using Rivulo::Platform::IClock;
using Rivulo::Platform::SystemClock;
using Rivulo::Platform::detail::TimerQueue;

namespace {

// A real-time clock whose wait can be held up once it has been woken: the timer thread then sits
// inside the clock with the queue's lock released, so that the test can schedule a timer at the
// very moment another thread's Cancel competes for that lock.
class HoldingClock final : public IClock {
public:
    TimePoint Now() const override { return SystemClock::Instance().Now(); }
    WallTime WallNow() const override { return SystemClock::Instance().WallNow(); }

    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) override {
        {
            std::lock_guard guard(mutex_);
            ++waits_;
        }
        changed_.notify_all();
        const bool passed = cv.wait_until(lock, deadline) == std::cv_status::timeout;
        std::unique_lock guard(mutex_);
        if (hold_) {
            hold_ = false;
            held_ = true;
            changed_.notify_all();
            lock.unlock();
            changed_.wait(guard, [&] { return !held_; });
            guard.unlock();
            lock.lock();
        }
        return passed || Now() >= deadline;
    }

    // The next wake-up of the timer thread waits inside the clock until Release.
    void HoldNextWake() {
        std::lock_guard guard(mutex_);
        hold_ = true;
    }
    bool WaitHeld(std::chrono::milliseconds limit) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, limit, [&] { return held_; });
    }
    void Release() {
        {
            std::lock_guard guard(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    bool WaitForWaits(int count, std::chrono::milliseconds limit) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, limit, [&] { return waits_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waits_ = 0;
    bool hold_ = false;
    bool held_ = false;
};

}  // namespace

// Cancelling the last timer waits for the timer thread to leave the clock. When another timer is
// scheduled before that thread has left, it goes straight back into the clock for the new timer;
// the cancel must not wait until that one is due.
TEST(TimerQueueThreadedTest, CancelOfTheLastTimerDoesNotWaitForATimerScheduledMeanwhile) {
    HoldingClock clock;
    auto& queue = TimerQueue::Instance();
    const auto first = queue.Schedule(clock, clock.Now() + 1h, [] {});
    ASSERT_TRUE(clock.WaitForWaits(1, 10s)) << "the timer thread never waited";

    clock.HoldNextWake();
    auto cancelled = std::async(std::launch::async, [&] { return queue.Cancel(first); });
    ASSERT_TRUE(clock.WaitHeld(10s)) << "the cancel did not wake the timer thread";
    // The cancel now waits for the thread to leave the clock; a new timer arrives before it has.
    const auto second = queue.Schedule(clock, clock.Now() + 1h, [] {});
    clock.Release();
    ASSERT_TRUE(clock.WaitForWaits(2, 10s)) << "the timer thread did not wait for the new timer";

    const bool returned = cancelled.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the cancel waited for a timer due in an hour";
    // Also ends a cancel that is still stuck (the thread leaves the clock for this one).
    EXPECT_TRUE(queue.Cancel(second));
    EXPECT_TRUE(cancelled.get());
}

// The usual case still holds: once Cancel of the last timer returns, the thread is out of the clock,
// so the clock may go.
TEST(TimerQueueThreadedTest, CancelOfTheLastTimerReturnsWithTheThreadOutOfTheClock) {
    for (int round = 0; round < 20; ++round) {
        auto clock = std::make_unique<HoldingClock>();
        auto& queue = TimerQueue::Instance();
        bool fired = false;
        const auto id = queue.Schedule(*clock, clock->Now() + 1h, [&fired] { fired = true; });
        ASSERT_TRUE(clock->WaitForWaits(1, 10s));
        EXPECT_TRUE(queue.Cancel(id));
        EXPECT_FALSE(queue.Cancel(id));
        clock.reset();  // ASan finds a thread still inside it
        EXPECT_FALSE(fired);
    }
}
