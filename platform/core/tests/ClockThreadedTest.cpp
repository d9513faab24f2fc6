/*
 * Checks how the manual and the system clock move and how WaitUntil blocks a thread on the
 * caller's own mutex and condition variable. WaitUntil returns true once the deadline is reached
 * and false after an earlier wake, so callers loop on it. The tests with a single waiting thread
 * poll Waiters() to learn that it has parked before they advance the clock or notify.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/core/Clock.h"

using namespace std::chrono_literals;
using Rivulo::Platform::ManualClock;
using Rivulo::Platform::SystemClock;

TEST(ManualClock, AdvanceMovesBothClocks) {
    ManualClock clock;
    auto t0 = clock.Now();
    auto w0 = clock.WallNow();
    clock.Advance(1500ms);
    EXPECT_EQ(clock.Now() - t0, 1500ms);
    EXPECT_EQ(clock.WallNow() - w0, 1500ms);
}

TEST(ManualClock, PastDeadlineReturnsAtOnce) {
    ManualClock clock;
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    // A deadline equal to the present counts as reached, so the call returns without parking;
    // nobody here would wake it.
    EXPECT_TRUE(clock.WaitUntil(lock, cv, clock.Now()));
    EXPECT_EQ(clock.Waiters(), 0u);
}

TEST(ManualClock, AdvanceWakesWaitersOnlyWhenDeadlinePasses) {
    ManualClock clock;
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> done{false};
    auto deadline = clock.Now() + 10s;
    std::thread waiter([&] {
        std::unique_lock lock(m);
        while (!clock.WaitUntil(lock, cv, deadline)) {
        }
        done = true;
    });
    while (clock.Waiters() == 0) {
        std::this_thread::yield();
    }
    // Half of the 10 s; the waiter must not take this wake for the end of its wait.
    clock.Advance(5s);
    // The waiter wakes, sees the deadline ahead and parks again.
    while (clock.Waiters() == 0) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(done.load());
    clock.Advance(5s);
    waiter.join();
    EXPECT_TRUE(done.load());
}

TEST(ManualClock, NotifyWakesWaitBeforeDeadline) {
    ManualClock clock;
    std::mutex m;
    std::condition_variable cv;
    bool flag = false;
    bool timedOut = true;
    std::thread waiter([&] {
        std::unique_lock lock(m);
        while (!flag) {
            // The clock never moves in this test, so a true result would be a false timeout and
            // would leave timedOut set.
            if (clock.WaitUntil(lock, cv, clock.Now() + 1h)) {
                return;
            }
        }
        timedOut = false;
    });
    while (clock.Waiters() == 0) {
        std::this_thread::yield();
    }
    {
        // The waiter checks flag under this mutex, so setting it under the lock keeps the change
        // from slipping in between that check and the wait.
        std::lock_guard g(m);
        flag = true;
    }
    cv.notify_all();
    waiter.join();
    EXPECT_FALSE(timedOut);
}

TEST(ManualClock, ManyWaitersUnderConcurrentAdvance) {
    ManualClock clock;
    constexpr int kWaiters = 8;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    auto start = clock.Now();
    for (int i = 0; i < kWaiters; ++i) {
        threads.emplace_back([&, i] {
            std::mutex m;  // each waiter's own, gone when it returns
            std::condition_variable cv;
            std::unique_lock lock(m);
            // Deadlines run from 1 s to 8 s after the shared start, so with steps of 100 ms the
            // last is reached after 80 advances, and waiters leave while the clock keeps moving
            // for the others.
            while (!clock.WaitUntil(lock, cv, start + std::chrono::seconds(i + 1))) {
            }
            ++finished;
        });
    }
    while (finished.load() < kWaiters) {
        clock.Advance(100ms);
        std::this_thread::yield();
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(clock.Waiters(), 0u);
}

TEST(SystemClock, WaitTimesOut) {
    auto& clock = SystemClock::Instance();
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    auto begin = clock.Now();
    auto deadline = begin + 20ms;
    // A condition variable may wake early, so only a true result ends the loop.
    while (!clock.WaitUntil(lock, cv, deadline)) {
    }
    EXPECT_GE(clock.Now(), deadline);
}
