/*
 * Checks which cancellation callbacks run, how often, in what order and how long they are kept
 * alive. A test takes a token from a source, registers a lambda that leaves a mark in a local
 * variable, cancels directly or through a ManualClock timer, and then reads the mark. Where a
 * second thread takes part, promises, joins or Eventually put the steps in order before the
 * outcome is asserted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/core/tests/AsyncTestSupport.h"

using namespace std::chrono_literals;
using namespace Rivulo::Platform;
using Rivulo::Platform::Testing::Eventually;
using Rivulo::Platform::Testing::UnobservedCollector;

TEST(Cancellation, CallbacksRunOnceInRegistrationOrder) {
    CancellationTokenSource source;
    CancellationToken token = source.Token();
    EXPECT_TRUE(token.CanBeCanceled());
    EXPECT_FALSE(token.IsCancellationRequested());
    std::vector<int> order;
    auto r1 = token.Register([&] { order.push_back(1); });
    auto r2 = token.Register([&] { order.push_back(2); });
    auto r3 = token.Register([&] { order.push_back(3); });
    // Disposing before the cancel takes callback 2 out for good, so order ends as {1, 3}.
    r2.Dispose();
    source.Cancel();
    // The repeated Cancel must find nothing left to run; running the callbacks again would give
    // {1, 3, 1, 3}.
    source.Cancel();
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    EXPECT_TRUE(token.IsCancellationRequested());
    EXPECT_TRUE(source.IsCancellationRequested());
    EXPECT_THROW(token.ThrowIfCancellationRequested(), OperationCanceledException);

    // Registering after the cancellation runs the callback at once, here.
    bool ranHere = false;
    auto late = token.Register([&] { ranHere = true; });
    EXPECT_TRUE(ranHere);
}

TEST(Cancellation, NoneTokenNeverFires) {
    CancellationToken none = CancellationToken::None();
    EXPECT_FALSE(none.CanBeCanceled());
    bool ran = false;
    // Unlike a token that is already cancelled, this one must not run the callback during
    // Register.
    auto registration = none.Register([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_NO_THROW(none.ThrowIfCancellationRequested());
}

TEST(Cancellation, ThrowingCallbackDoesNotStopTheOthersNorCancel) {
    UnobservedCollector unobserved;
    CancellationTokenSource source;
    bool second = false;
    // Registered first, so its exception comes before the second callback has had its turn.
    auto r1 = source.Token().Register([] { throw std::runtime_error("callback failed"); });
    auto r2 = source.Token().Register([&] { second = true; });
    EXPECT_NO_THROW(source.Cancel());
    EXPECT_TRUE(second);
    // Cancel does not pass the exception on, so the handler for unobserved failures is where it
    // shows.
    EXPECT_EQ(unobserved.Messages(), std::vector<std::string>{"callback failed"});
}

TEST(Cancellation, DisposeWaitsForACallbackRunningElsewhere) {
    CancellationTokenSource source;
    std::promise<void> entered;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    std::atomic<bool> callbackDone{false};
    auto registration = source.Token().Register([&] {
        entered.set_value();
        releaseFuture.wait();
        callbackDone = true;
    });
    std::thread canceller([&] { source.Cancel(); });
    // Dispose may start only once the callback is running; earlier it could simply remove the
    // callback and there would be nothing to wait for.
    entered.get_future().wait();
    std::atomic<bool> disposed{false};
    std::thread disposer([&] {
        registration.Dispose();
        disposed = true;
    });
    // Gives a Dispose that returned too early the time to set its flag.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(disposed.load());  // still inside the callback
    // Has to come before the joins, since both threads are held up until the callback ends.
    release.set_value();
    disposer.join();
    canceller.join();
    EXPECT_TRUE(callbackDone.load());
    EXPECT_TRUE(disposed.load());
}

TEST(Cancellation, CallbackMayDisposeItsOwnRegistration) {
    CancellationTokenSource source;
    // The lambda needs to reach its registration, which Register returns only after the lambda
    // exists; the shared pointer gives both a common place that is filled in afterwards.
    auto registration = std::make_shared<CancellationTokenRegistration>();
    bool ran = false;
    *registration = source.Token().Register([&ran, registration] {
        ran = true;
        // This runs on the thread that runs the callback, so waiting for the callback to end, as
        // in the test above, would never finish.
        registration->Dispose();
    });
    source.Cancel();
    EXPECT_TRUE(ran);
}

TEST(Cancellation, DroppingTheLastSourceReleasesCallbacks) {
    auto witness = std::make_shared<int>(0);
    std::weak_ptr<int> weak = witness;
    CancellationToken token;
    CancellationTokenRegistration registration;
    {
        CancellationTokenSource source;
        CancellationTokenSource copy = source;
        token = source.Token();
        registration = token.Register([witness] {});
        // From here on the callback's capture is the only owner left, so weak tells whether the
        // callback still exists.
        witness.reset();
        EXPECT_FALSE(weak.expired());
    }
    EXPECT_TRUE(weak.expired());
    // Losing the last source frees the callback but does not count as a cancellation.
    EXPECT_FALSE(token.IsCancellationRequested());
}

TEST(Cancellation, CancelAfterFollowsTheClock) {
    ManualClock clock;
    CancellationTokenSource source;
    std::atomic<bool> fired{false};
    auto registration = source.Token().Register([&] { fired = true; });
    source.CancelAfter(30s, clock);
    // Time may move only after the timer has parked on the clock, so the advances below meet a
    // real waiter.
    ASSERT_TRUE(Eventually([&] { return clock.Waiters() == 1; }));
    clock.Advance(29s);
    // 29 of the 30 seconds have passed; the pause gives a timer that fires too early the time to
    // show itself.
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(source.IsCancellationRequested());
    clock.Advance(1s);
    ASSERT_TRUE(Eventually([&] { return fired.load(); }));
    EXPECT_TRUE(source.IsCancellationRequested());

    // A later CancelAfter replaces the earlier one; dropping the source removes it.
    ManualClock clock2;
    {
        CancellationTokenSource replaced;
        replaced.CancelAfter(10s, clock2);
        replaced.CancelAfter(60s, clock2);
        // 30 s lies past the replaced deadline of 10 s and short of the new one at 60 s, so a
        // cancellation here could only come from the old timer.
        clock2.Advance(30s);
        std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(replaced.IsCancellationRequested());
    }
    // The clock's timer thread has let go of clock2 once its last timer is gone.
    ASSERT_TRUE(Eventually([&] { return clock2.Waiters() == 0; }));
}

TEST(Cancellation, RegisterAndCancelRace) {
    for (int round = 0; round < 2000; ++round) {
        CancellationTokenSource source;
        std::atomic<int> runs{0};
        std::thread canceller([&] { source.Cancel(); });
        // Register may land before, during or after Cancel; the callback then runs on the
        // cancelling thread or at once on this one, but exactly once in total.
        auto registration = source.Token().Register([&] { ++runs; });
        canceller.join();
        EXPECT_EQ(runs.load(), 1) << "round " << round;
    }
}
