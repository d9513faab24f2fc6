/*
 * Checks when a delay finishes, how a cancellation ends it and that it lets go of its clock. The
 * tests move a ManualClock by hand up to or just short of a deadline, or cancel the token, and use
 * Finishes to give the completing thread time to act. Only the last test lets a delay run on real
 * time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Delay.h"
#include "platform/core/tests/AsyncTestSupport.h"

using namespace std::chrono_literals;
using namespace Rivulo::Platform;
using Rivulo::Platform::Testing::Eventually;
using Rivulo::Platform::Testing::Finishes;

TEST(Delay, FinishesWhenTheClockHasAdvancedFarEnough) {
    ManualClock clock;
    Task<void> shortDelay = Delay(clock, 5s);
    Task<void> longDelay = Delay(clock, 20s);
    // One timer thread serves both delays, so the clock counts one waiter, not two.
    ASSERT_TRUE(Eventually([&] { return clock.Waiters() == 1; }));
    clock.Advance(4s);
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(shortDelay.IsCompleted());
    clock.Advance(1s);
    ASSERT_TRUE(Finishes(shortDelay));
    EXPECT_NO_THROW(shortDelay.Wait());
    EXPECT_FALSE(longDelay.IsCompleted());
    // 4 s, 1 s and 15 s add up to 20 s, which reaches the long delay's deadline exactly.
    clock.Advance(15s);
    ASSERT_TRUE(Finishes(longDelay));
    EXPECT_NO_THROW(longDelay.Wait());
}

TEST(Delay, ZeroOrNegativeSpanFinishesAtOnce) {
    ManualClock clock;
    // The clock is never advanced here, so these tasks must be complete when Delay returns.
    EXPECT_TRUE(Delay(clock, 0s).IsCompleted());
    EXPECT_TRUE(Delay(clock, -3s).IsCompleted());
}

TEST(Delay, CancellationBeforeAndDuringTheWait) {
    ManualClock clock;
    CancellationTokenSource before;
    before.Cancel();
    // The token is already cancelled, so the task comes back finished although its second has not
    // passed.
    Task<void> never = Delay(clock, 1s, before.Token());
    ASSERT_TRUE(never.IsCompleted());
    EXPECT_THROW(never.Wait(), OperationCanceledException);

    CancellationTokenSource during;
    Task<void> waiting = Delay(clock, 1h, during.Token());
    Task<void> other = Delay(clock, 2s);
    // The clock stands still, so the cancellation alone can end the hour-long delay.
    during.Cancel();
    ASSERT_TRUE(Finishes(waiting));
    try {
        waiting.Wait();
        FAIL() << "not cancelled";
    } catch (const OperationCanceledException& e) {
        // The exception carries the token that caused it, which lets a catcher tell its own
        // cancellation from another.
        EXPECT_TRUE(e.Token() == during.Token());
    }
    // The other delay on the same clock is unaffected.
    EXPECT_FALSE(other.IsCompleted());
    clock.Advance(2s);
    ASSERT_TRUE(Finishes(other));

    // Cancelling after the delay finished changes nothing.
    CancellationTokenSource after;
    Task<void> done = Delay(clock, 1s, after.Token());
    clock.Advance(1s);
    ASSERT_TRUE(Finishes(done));
    after.Cancel();
    EXPECT_NO_THROW(done.Wait());
}

TEST(Delay, ClockCanGoOnceItsDelaysAreDone) {
    // Each clock gets a short-lived timer thread; destroying the clock right after its last delay
    // finished or was cancelled must be safe (ASan/TSan watch this).
    for (int round = 0; round < 200; ++round) {
        auto clock = std::make_unique<ManualClock>();
        CancellationTokenSource cts;
        Task<void> a = Delay(*clock, 1s);
        Task<void> b = Delay(*clock, 1h, cts.Token());
        clock->Advance(1s);
        ASSERT_TRUE(Finishes(a));
        // The clock is at 1 s and this delay is due after an hour, so cancelling is what ends it
        // before the clock goes.
        cts.Cancel();
        ASSERT_TRUE(Finishes(b));
        clock.reset();
    }
}

TEST(Delay, RealClockDelayFinishes) {
    auto start = std::chrono::steady_clock::now();
    // Without a clock argument the delay follows real time, and Get blocks this thread until it is
    // over.
    Delay(20ms).Get();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}
