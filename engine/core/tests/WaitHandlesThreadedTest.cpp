/*
 * Checks events, groups of wait handles and asynchronous results, mostly with one thread waiting
 * while the test thread signals. Timed waits use manual clocks, so a timeout happens only when a
 * test moves the time; waits without a limit end by Set or Close. A group waits for all its
 * handles under a single deadline, and an AsyncResult offers a handle that becomes signalled on
 * completion. Waiting threads report through atomics, which the test reads after the join or while
 * the thread still runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/core/AsyncResult.h"
#include "engine/core/Errors.h"
#include "engine/core/WaitHandle.h"
#include "engine/core/WaitHandleGroup.h"
#include "engine/core/tests/ClientTestSupport.h"

using namespace std::chrono_literals;
using ClientTest::Eventually;
using ClientTest::Parked;
using Rivulo::Platform::ManualClock;
using Zelvano::ArgumentNullException;
using Zelvano::ArgumentOutOfRangeException;
using Zelvano::Client::ObjectDisposedException;
using Zelvano::Client::WaitHandleGroup;
using Zelvano::Common::AsyncResult;
using Zelvano::Common::AutoResetEvent;
using Zelvano::Common::IAsyncResult;
using Zelvano::Common::ManualResetEvent;

TEST(WaitHandle, ManualAndAutoResetEvents) {
    ManualResetEvent manual(true);
    // A timeout of 0 does not block: it only asks whether the event is set now.
    EXPECT_TRUE(manual.WaitOne(0));
    EXPECT_TRUE(manual.WaitOne(0));  // stays set
    manual.Reset();
    EXPECT_FALSE(manual.WaitOne(0));

    AutoResetEvent automatic(true);
    EXPECT_TRUE(automatic.WaitOne(0));
    EXPECT_FALSE(automatic.WaitOne(0));  // the wait consumed it

    // Both forms, plain integer and chrono, have to refuse these negative timeouts.
    EXPECT_THROW(manual.WaitOne(-2), ArgumentOutOfRangeException);
    EXPECT_THROW(manual.WaitOne(std::chrono::milliseconds(-5)), ArgumentOutOfRangeException);
}

TEST(WaitHandle, TimedWaitEndsOnTheClockAndSetWakesAWaiter) {
    ManualClock clock;
    ManualResetEvent event(false, clock);
    // −1 means that the wait has not returned yet, 0 that it timed out and 1 that it was
    // signalled.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = event.WaitOne(5000) ? 1 : 0; });
    // The wait must have begun before the clock moves. Its 5 s would otherwise count from the new
    // time, and nothing would end it.
    ASSERT_TRUE(Parked(clock));
    clock.Advance(5s);
    waiter.join();
    EXPECT_EQ(result.load(), 0);

    std::thread second([&] { result = event.WaitOne() ? 1 : 0; });  // for ever
    // Gives the thread time to block. The test also holds if Set comes first, as a manual event
    // stays set.
    std::this_thread::sleep_for(5ms);
    event.Set();
    second.join();
    EXPECT_EQ(result.load(), 1);
}

TEST(WaitHandle, ClosedHandleFailsWaitsAndIgnoresSet) {
    ManualResetEvent event(false);
    std::atomic<bool> threw{false};
    std::thread waiter([&] {
        try {
            event.WaitOne();
        } catch (const ObjectDisposedException&) {
            threw = true;
        }
    });
    std::this_thread::sleep_for(5ms);
    // Close has to wake the blocked waiter with an exception. If the thread is late, its wait on
    // the closed handle throws just the same, so either order passes.
    event.Close();
    waiter.join();
    EXPECT_TRUE(threw.load());
    EXPECT_NO_THROW(event.Set());
    EXPECT_THROW(event.WaitOne(0), ObjectDisposedException);
}

TEST(WaitHandleGroup, EmptyGroupIsSignalledAtOnce) {
    ManualClock clock;
    WaitHandleGroup group(clock);
    EXPECT_TRUE(group.WaitOne(0));
    // With no time limit, this would block for ever if an empty group were not counted as
    // signalled.
    EXPECT_TRUE(group.WaitOne());
}

TEST(WaitHandleGroup, FlattensGroupsInOrder) {
    WaitHandleGroup inner;
    inner.AddHandle(std::make_shared<ManualResetEvent>(false), "a");
    inner.AddHandle(std::make_shared<ManualResetEvent>(false), "b");
    WaitHandleGroup outer;
    outer.AddHandle(std::make_shared<ManualResetEvent>(false), "c");
    outer.AddHandle(std::make_shared<WaitHandleGroup>(), "ignored");  // empty: adds nothing
    auto innerShared = std::make_shared<WaitHandleGroup>();
    innerShared->AddHandle(std::make_shared<ManualResetEvent>(true), "a");
    innerShared->AddHandle(std::make_shared<ManualResetEvent>(false), "b");
    outer.AddHandle(innerShared, "dropped name");
    // A group that is added is replaced by its handles at that place, under their own names, so c
    // comes first and then a and b.
    EXPECT_EQ(outer.Names(), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_THROW(outer.AddHandle(nullptr, "x"), ArgumentNullException);
}

TEST(WaitHandleGroup, TextShowsEachHandlesState) {
    WaitHandleGroup group;
    group.AddHandle(std::make_shared<ManualResetEvent>(true), "DiskManager");
    EXPECT_EQ(group.ToString(), "WaitHandle: DiskManager. State: Signalled\n");
    group.AddHandle(std::make_shared<ManualResetEvent>(false), "Tracker");
    EXPECT_EQ(group.ToString(),
              "WaitHandle: DiskManager. State: Signalled\nWaitHandle: Tracker. State: Unsignalled\n");
}

TEST(WaitHandleGroup, UnsignalledHandleTimesOut) {
    ManualClock clock;
    WaitHandleGroup group(clock);
    group.AddHandle(std::make_shared<ManualResetEvent>(false, clock), "never");
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = group.WaitOne(1000) ? 1 : 0; });
    ASSERT_TRUE(Parked(clock));
    clock.Advance(1s);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
}

// The second handle gets what is left of the group's one deadline, not a timeout of its own. Each
// handle has its own clock here, so the test can see which one the group is waiting on.
TEST(WaitHandleGroup, OneDeadlineForTheWholeGroup) {
    ManualClock groupClock;
    ManualClock clockA;
    ManualClock clockB;
    WaitHandleGroup group(groupClock);
    auto a = std::make_shared<ManualResetEvent>(false, clockA);
    auto b = std::make_shared<ManualResetEvent>(false, clockB);
    group.AddHandle(a, "a");
    group.AddHandle(b, "b");
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = group.WaitOne(1000ms) ? 1 : 0; });
    ASSERT_TRUE(Parked(clockA));
    // Must come before a is set. The group works out what is left when it goes on to b: 1000 − 900
    // = 100 ms. In the other order b could be given the full 1000 ms.
    groupClock.Advance(900ms);
    a->Set();
    ASSERT_TRUE(Parked(clockB));
    clockB.Advance(100ms);  // what was left of the deadline
    // Kept in a variable because an ASSERT would leave the function here, and destroying a thread
    // that has not been joined ends the program.
    const bool ended = Eventually([&] { return result != -1; }, 5s);
    b->Set();  // lets a wrong implementation finish
    waiter.join();
    ASSERT_TRUE(ended) << "the second handle waited longer than the group's deadline";
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(group.WaitOne(0));  // both set now
}

TEST(WaitHandleGroup, WaitsForEveryHandle) {
    WaitHandleGroup group;
    auto a = std::make_shared<ManualResetEvent>(false);
    auto b = std::make_shared<ManualResetEvent>(false);
    group.AddHandle(a, "a");
    group.AddHandle(b, "b");
    std::atomic<bool> done{false};
    std::thread waiter([&] { done = group.WaitOne(); });
    // Sets the second handle first: the group must still hold out for a, whatever the order of
    // signals.
    b->Set();
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(done.load());
    a->Set();
    waiter.join();
    EXPECT_TRUE(done.load());
}

TEST(WaitHandleGroup, DisposeClosesEveryHandle) {
    WaitHandleGroup group;
    auto a = std::make_shared<ManualResetEvent>(true);
    group.AddHandle(a, "a");
    group.Dispose();
    // The group closes the handles themselves, so code that shares one can no longer wait on it
    // either.
    EXPECT_THROW(a->WaitOne(0), ObjectDisposedException);
    EXPECT_THROW(group.WaitOne(0), ObjectDisposedException);
}

TEST(AsyncResult, FirstCompletionWinsAndTheCallbackRunsOnce) {
    std::atomic<int> calls{0};
    std::shared_ptr<IAsyncResult> seen;
    auto result = std::make_shared<AsyncResult>(
        [&](const std::shared_ptr<IAsyncResult>& r) {
            ++calls;
            seen = r;
        },
        std::any(std::string("state")));
    EXPECT_FALSE(result->IsCompleted());
    EXPECT_FALSE(result->AsyncWaitHandle()->WaitOne(0));
    result->Complete(std::make_exception_ptr(std::runtime_error("first")));
    result->Complete(std::make_exception_ptr(std::runtime_error("second")));
    // A late completion without an error must not wipe out the failure already stored.
    result->Complete();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(seen.get(), result.get());
    EXPECT_TRUE(result->IsCompleted());
    // False even though Complete was called on the test's own thread.
    EXPECT_FALSE(result->CompletedSynchronously());
    EXPECT_TRUE(result->AsyncWaitHandle()->WaitOne(0));
    EXPECT_EQ(std::any_cast<std::string>(result->AsyncState()), "state");
    try {
        // An exception_ptr cannot be looked into directly, so it is thrown again to read its text.
        std::rethrow_exception(result->SavedException());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
}

TEST(AsyncResult, CompleteUsesTheSavedFailure) {
    AsyncResult plain(nullptr, {});  // not owned by a shared pointer, no callback
    plain.SetSavedException(std::make_exception_ptr(std::logic_error("stored")));
    // Complete without an argument keeps the failure stored before it and does not turn it into
    // success.
    plain.Complete();
    ASSERT_TRUE(plain.SavedException());
    EXPECT_THROW(std::rethrow_exception(plain.SavedException()), std::logic_error);

    AsyncResult success(nullptr, {});
    success.Complete();
    EXPECT_TRUE(success.IsCompleted());
    EXPECT_FALSE(success.SavedException());
}

TEST(AsyncResult, RacingCompletionsRunTheCallbackOnce) {
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> calls{0};
        auto result = std::make_shared<AsyncResult>([&](const std::shared_ptr<IAsyncResult>&) { ++calls; }, std::any());
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                // Holds the threads until all have been started, so that their calls overlap as
                // much as possible.
                while (!go) {
                }
                // Threads 1 and 3 complete with a failure, 0 and 2 with success. Which one wins is
                // open, so only the number of callbacks and the handle are checked.
                result->Complete(t % 2 ? std::make_exception_ptr(std::runtime_error("x")) : nullptr);
            });
        }
        go = true;
        for (auto& t : threads) {
            t.join();
        }
        ASSERT_EQ(calls.load(), 1);
        ASSERT_TRUE(result->AsyncWaitHandle()->WaitOne(0));
    }
}

TEST(AsyncResult, AWaiterOnAnotherThreadSeesTheResult) {
    auto result = std::make_shared<AsyncResult>(nullptr, std::any());
    std::atomic<bool> failed{false};
    std::thread waiter([&] {
        // The failure has to be stored before the handle is signalled; otherwise the waiter could
        // wake and still read null.
        result->AsyncWaitHandle()->WaitOne();
        failed = result->SavedException() != nullptr;
    });
    result->Complete(std::make_exception_ptr(std::runtime_error("io")));
    waiter.join();
    EXPECT_TRUE(failed.load());
}
