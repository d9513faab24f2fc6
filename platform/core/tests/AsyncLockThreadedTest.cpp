/*
 * Checks how AsyncLock passes its single slot between handles: order of service, cancellation,
 * ownership of the handle, the thread a waiter resumes on, and a race between release and cancel.
 * The usual pattern is to take a handle, queue further lock tasks behind it, dispose the handle
 * and see who gets the slot. Hand-over may complete on another thread, so tests poll with Finishes
 * before reading a queued task's result. The race test shares plain variables between three
 * threads, and two rendezvous per round keep their accesses apart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/AsyncLock.h"
#include "platform/core/tests/AsyncTestSupport.h"

using namespace std::chrono_literals;
using namespace Rivulo::Platform;
using Rivulo::Platform::Testing::Eventually;
using Rivulo::Platform::Testing::Finishes;
using Rivulo::Platform::Testing::TestLoop;
using Handle = AsyncLock::AsyncLockResult;

namespace {

// Takes the lock, records `id` and holds it until `release` finishes.
Task<void> Critical(AsyncLock& lock, int id, std::vector<int>& order, std::mutex& orderMutex,
                    Task<void> release) {
    // The handle is a local of the coroutine, so the lock stays held across the wait for `release`
    // and is given back when the body ends. The lock, vector and mutex come by reference and must
    // outlive the task.
    auto handle = co_await lock.LockAsync();
    {
        // Scoped to end before the next co_await: the coroutine may resume on another thread, and
        // a std::mutex must be unlocked by the thread that locked it.
        std::lock_guard guard(orderMutex);
        order.push_back(id);
    }
    co_await release;
}

// A reusable rendezvous for two threads.
class Rendezvous {
public:
    explicit Rendezvous(int parties) : parties_(parties) {}
    void Arrive() {
        std::unique_lock lock(mutex_);
        // Waiters watch the generation, not the count, because the count is back at 0 before they
        // wake and may already be rising for the next round. With three parties, two arrivals wait
        // at generation 0; the third resets the count, moves to generation 1 and wakes them.
        int generation = generation_;
        if (++arrived_ == parties_) {
            arrived_ = 0;
            ++generation_;
            cv_.notify_all();
            return;
        }
        cv_.wait(lock, [&] { return generation_ != generation; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    const int parties_;
    int arrived_ = 0;
    int generation_ = 0;
};

}  // namespace

TEST(AsyncLock, SecondLockWaitsForTheFirstHandle) {
    AsyncLock lock;
    Task<Handle> first = lock.LockAsync();
    ASSERT_TRUE(first.IsCompleted());
    Handle h1 = first.Get();
    EXPECT_TRUE(h1.OwnsLock());
    Task<Handle> second = lock.LockAsync();
    // Gives a wrongly granted second lock time to show itself.
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(second.IsCompleted());
    h1.Dispose();
    ASSERT_TRUE(Finishes(second));
    Handle h2 = std::move(second).Get();
    EXPECT_TRUE(lock.IsHeld());
    h2.Dispose();
    EXPECT_FALSE(lock.IsHeld());
}

TEST(AsyncLock, WaitersAreServedFirstInFirstOut) {
    AsyncLock lock;
    Handle holder = lock.LockAsync().Get();
    std::vector<int> order;
    std::mutex orderMutex;
    std::vector<Task<void>> done;
    TaskCompletionSource<void> release;
    for (int i = 0; i < 8; ++i) {
        done.push_back(Critical(lock, i, order, orderMutex, release.GetTask()));
    }
    // All eight are queued before the holder lets go, so the loop order is the order of arrival
    // that the result is compared with.
    EXPECT_EQ(lock.WaiterCount(), 8u);
    release.SetResult();  // each one holds only until it resumes
    holder.Dispose();
    Task<void> all = WhenAll(done);
    ASSERT_TRUE(Finishes(all));
    all.Wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(lock.IsHeld());
}

TEST(AsyncLock, CancelledWaiterDoesNotTakeTheLock) {
    AsyncLock lock;
    Handle holder = lock.LockAsync().Get();

    // Already cancelled: fails at once and leaves the owner holding it.
    CancellationTokenSource cancelled;
    cancelled.Cancel();
    Task<Handle> refused = lock.LockAsync(cancelled.Token());
    ASSERT_TRUE(refused.IsCompleted());
    EXPECT_THROW(refused.Get(), OperationCanceledException);
    EXPECT_TRUE(lock.IsHeld());
    // Also when the lock is free: a cancelled token never takes it.
    AsyncLock free;
    EXPECT_THROW(free.LockAsync(cancelled.Token()).Get(), OperationCanceledException);
    EXPECT_FALSE(free.IsHeld());

    // Cancelled while waiting: leaves the queue; the next waiter gets the lock.
    CancellationTokenSource source;
    // Queued ahead of `next`, so `next` can get the lock only if the cancelled entry really left
    // the queue.
    Task<Handle> waiting = lock.LockAsync(source.Token());
    Task<Handle> next = lock.LockAsync();
    source.Cancel();
    ASSERT_TRUE(Finishes(waiting));
    try {
        waiting.Get();
        FAIL() << "not cancelled";
    } catch (const OperationCanceledException& e) {
        EXPECT_TRUE(e.Token() == source.Token());
    }
    EXPECT_EQ(lock.WaiterCount(), 1u);
    holder.Dispose();
    ASSERT_TRUE(Finishes(next));
    EXPECT_TRUE(std::move(next).Get().OwnsLock());  // released again at the end of the statement
    EXPECT_FALSE(lock.IsHeld());

    // Cancelling after the lock was handed over changes nothing.
    CancellationTokenSource late;
    Handle got = lock.LockAsync(late.Token()).Get();
    late.Cancel();
    EXPECT_TRUE(got.OwnsLock());
    EXPECT_TRUE(lock.IsHeld());
}

TEST(AsyncLock, HandleReleasesExactlyOnce) {
    AsyncLock lock;
    Handle h = lock.LockAsync().Get();
    Handle moved = std::move(h);
    EXPECT_FALSE(h.OwnsLock());
    h.Dispose();  // moved from: nothing to release
    EXPECT_TRUE(lock.IsHeld());
    // Queued before the release, so the first Dispose hands the slot to this waiter. If the second
    // Dispose released again, it would free the waiter's slot and `third` could complete early.
    Task<Handle> waiter = lock.LockAsync();
    moved.Dispose();
    moved.Dispose();  // a second release neither throws nor frees a second slot
    ASSERT_TRUE(Finishes(waiter));
    EXPECT_TRUE(lock.IsHeld());
    Task<Handle> third = lock.LockAsync();
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(third.IsCompleted());
    std::move(waiter).Get().Dispose();
    ASSERT_TRUE(Finishes(third));
}

TEST(AsyncLock, AbandonedLockTaskGivesTheLockBack) {
    AsyncLock lock;
    Handle holder = lock.LockAsync().Get();
    // The task is destroyed at the end of this statement, while `holder` still has the lock, so
    // `after` stands behind a request that has no owner.
    static_cast<void>(lock.LockAsync());  // nobody will take this handle
    Task<Handle> after = lock.LockAsync();
    holder.Dispose();
    ASSERT_TRUE(Finishes(after));
    EXPECT_TRUE(std::move(after).Get().OwnsLock());
    EXPECT_FALSE(lock.IsHeld());
}

TEST(AsyncLock, HandleMayOutliveTheLock) {
    Handle h;
    {
        AsyncLock lock;
        h = lock.LockAsync().Get();
    }
    EXPECT_TRUE(h.OwnsLock());
    h.Dispose();
    EXPECT_FALSE(h.OwnsLock());
}

TEST(AsyncLock, ContinuationResumesOnTheWaitersExecutor) {
    AsyncLock lock;
    Handle holder = lock.LockAsync().Get();
    TestLoop loop;
    std::atomic<bool> onLoop{false};
    auto body = [](AsyncLock& l, TestLoop& where, std::atomic<bool>& flag) -> Task<void> {
        auto handle = co_await l.LockAsync();
        flag = where.IsCurrent();
    };
    Task<void> task;
    // The body starts on the loop, which makes that its executor. RunSync returns once the body is
    // suspended on the held lock, so the waiter is queued before the Dispose below.
    loop.RunSync([&] { task = body(lock, loop, onLoop); });
    holder.Dispose();  // hands over from this thread; the waiter resumes on its loop
    ASSERT_TRUE(Finishes(task));
    EXPECT_TRUE(onLoop.load());
}

TEST(AsyncLock, LockCancelRacesNeverLoseTheSlot) {
    AsyncLock lock;
    constexpr int kRounds = 10000;
    Rendezvous start(3);
    Rendezvous end(3);
    // These three need no lock of their own: this thread writes them only while the others are
    // between `end` and the next `start`, and in between each helper touches just one, the holder
    // or the source.
    Handle holder;
    CancellationTokenSource source;
    Task<Handle> contender;
    std::atomic<bool> quit{false};
    std::atomic<int> granted{0};
    std::atomic<int> cancelled{0};

    std::thread releaser([&] {
        for (;;) {
            start.Arrive();
            if (quit) {
                return;
            }
            holder.Dispose();
            end.Arrive();
        }
    });
    std::thread canceller([&] {
        for (;;) {
            start.Arrive();
            if (quit) {
                return;
            }
            source.Cancel();
            end.Arrive();
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        holder = lock.LockAsync().Get();
        // A cancelled source stays cancelled, so each round needs a fresh one.
        source = CancellationTokenSource();
        contender = lock.LockAsync(source.Token());
        start.Arrive();
        end.Arrive();
        ASSERT_TRUE(Finishes(contender)) << "round " << round;
        // Either side may win the race; what matters is that the slot is free again afterwards. A
        // grant is disposed here, and after a cancellation the holder's release must have left the
        // lock open.
        if (contender.IsFaulted()) {
            ++cancelled;
            EXPECT_THROW(contender.Get(), OperationCanceledException);
        } else {
            ++granted;
            std::move(contender).Get().Dispose();
        }
        contender = Task<Handle>();
        ASSERT_FALSE(lock.IsHeld()) << "round " << round;
        ASSERT_EQ(lock.WaiterCount(), 0u) << "round " << round;
    }
    // Set before the last arrival, so both helpers see it once released. They return without
    // arriving at `end`, so this thread must not wait there either.
    quit = true;
    start.Arrive();
    releaser.join();
    canceller.join();
    EXPECT_EQ(granted + cancelled, kRounds);
    Task<Handle> final = lock.LockAsync();
    ASSERT_TRUE(final.IsCompleted());
    EXPECT_TRUE(std::move(final).Get().OwnsLock());
}
