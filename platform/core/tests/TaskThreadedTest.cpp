/*
 * Checks coroutine tasks: how results, failures and cancellations pass through awaits, where a
 * coroutine resumes, when blocking is refused and how several tasks are combined. A
 * TaskCompletionSource usually serves as the hand-worked end of a chain: coroutines await its
 * task, then the test completes it from a chosen thread and reads the outcome. A coroutine runs at
 * once up to its first pending await and later goes on where it was started: on the same
 * dispatcher, or on the pool if it had none or the dispatcher has stopped. Finishes waits with a
 * limit, so a lost completion fails the test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Task.h"
#include "platform/core/WorkerPool.h"
#include "platform/core/tests/AsyncTestSupport.h"

using namespace std::chrono_literals;
using namespace Rivulo::Platform;
using Rivulo::Platform::Testing::Eventually;
using Rivulo::Platform::Testing::FailureText;
using Rivulo::Platform::Testing::Finishes;
using Rivulo::Platform::Testing::TestLoop;
using Rivulo::Platform::Testing::UnobservedCollector;

namespace {

// The task is taken by value, so the coroutine's frame keeps it alive while suspended.
Task<int> Twice(Task<int> inner) { co_return 2 * co_await inner; }

Task<int> Immediate(int v) { co_return v; }

// The co_return is never reached, but it makes this a coroutine, so the exception is stored in the
// task rather than thrown at the caller.
Task<void> Throws(std::string message) {
    throw std::runtime_error(message);
    co_return;
}

// Reads as (co_await inner) + 1, so a chain of n calls adds n to the bottom result.
Task<int> AddOne(Task<int> inner) { co_return co_await inner + 1; }

// Records where each part of a coroutine ran.
struct Places {
    std::thread::id before;
    std::thread::id after;
    // Compared by address only and never followed, so it does not matter whether the executor
    // still exists.
    IExecutor* executorAfter = nullptr;
};

// places is a reference, so the caller must keep it alive until the task has finished and should
// read it only then.
Task<int> AwaitAndRecord(Task<int> inner, Places& places) {
    places.before = std::this_thread::get_id();
    int v = co_await inner;
    places.after = std::this_thread::get_id();
    places.executorAfter = CurrentExecutor();
    co_return v;
}

}  // namespace

TEST(Task, AwaitingFinishedAndPendingTasks) {
    // Finished: the coroutine runs through on the calling thread.
    Task<int> done = Twice(Immediate(21));
    ASSERT_TRUE(done.IsCompleted());
    EXPECT_EQ(done.Get(), 42);

    // Pending: finishes once the source is set from another thread.
    TaskCompletionSource<int> source;
    Task<int> pending = Twice(source.GetTask());
    EXPECT_FALSE(pending.IsCompleted());
    // The lambda holds a copy of the source; copies share one state, so completing the copy
    // finishes the task taken from the original.
    std::thread([source] { source.SetResult(5); }).join();
    ASSERT_TRUE(Finishes(pending));
    EXPECT_EQ(pending.Get(), 10);
    // The result can be read again (copies) and by other copies of the task.
    Task<int> copy = pending;
    EXPECT_EQ(copy.Get(), 10);
}

TEST(Task, FailuresTravelThroughChainsOfAwaits) {
    TaskCompletionSource<int> source;
    Task<int> chain = AddOne(AddOne(AddOne(source.GetTask())));
    // The exception has to pass three awaits and still arrive with its own type and text.
    source.SetException(std::make_exception_ptr(std::out_of_range("deep failure")));
    ASSERT_TRUE(Finishes(chain));
    EXPECT_TRUE(chain.IsFaulted());
    EXPECT_THROW(chain.Get(), std::out_of_range);
    EXPECT_EQ(FailureText(chain), "deep failure");

    Task<void> thrown = Throws("at once");
    ASSERT_TRUE(thrown.IsCompleted());
    EXPECT_THROW(thrown.Wait(), std::runtime_error);
}

TEST(Task, CompletionSourceFirstCompletionWins) {
    TaskCompletionSource<std::string> source;
    EXPECT_TRUE(source.TrySetResult("first"));
    EXPECT_FALSE(source.TrySetResult("second"));
    EXPECT_FALSE(source.TrySetException(std::make_exception_ptr(std::runtime_error("late"))));
    // The Try forms report a late completion by returning false, while SetResult throws.
    EXPECT_THROW(source.SetResult("third"), std::logic_error);
    EXPECT_EQ(source.GetTask().Get(), "first");

    TaskCompletionSource<void> canceled;
    CancellationTokenSource cts;
    // The token is merely passed along as the cause; its own source was never cancelled.
    EXPECT_TRUE(canceled.TrySetCanceled(cts.Token()));
    try {
        canceled.GetTask().Wait();
        FAIL() << "no cancellation";
    } catch (const OperationCanceledException& e) {
        EXPECT_TRUE(e.Token() == cts.Token());
    }
}

TEST(Task, DroppedSourceFailsTheTaskInsteadOfLeavingItPending) {
    UnobservedCollector unobserved;
    Task<int> task;
    Task<int> awaiting;
    {
        // The only source of this task. When it goes at the closing brace nobody can complete the
        // task any more, so the task and the coroutine awaiting it must fail instead of waiting
        // forever.
        TaskCompletionSource<int> source;
        task = source.GetTask();
        awaiting = AddOne(task);
    }
    ASSERT_TRUE(Finishes(awaiting));
    EXPECT_THROW(task.Get(), std::future_error);
    EXPECT_THROW(awaiting.Get(), std::future_error);

    // A source dropped with nobody holding its task is no failure of anyone's.
    { TaskCompletionSource<int> unused; }
    // Both failures above have been read, so a message here would have to come from the unused
    // source.
    EXPECT_TRUE(unobserved.Messages().empty());
}

TEST(Task, MoveOnlyResultGoesToTheFirstTaker) {
    TaskCompletionSource<std::unique_ptr<int>> source;
    Task<std::unique_ptr<int>> task = source.GetTask();
    Task<std::unique_ptr<int>> other = task;
    source.SetResult(std::make_unique<int>(7));
    // The pointer cannot be copied, so Get moves it out of the state that both tasks share. The
    // second reader gets an exception rather than a null pointer.
    auto value = task.Get();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 7);
    EXPECT_THROW(other.Get(), std::logic_error);
}

TEST(Task, AbandonedTaskThatFailsLaterReachesTheUnobservedHandler) {
    UnobservedCollector unobserved;
    TaskCompletionSource<int> source;
    static_cast<void>(AddOne(source.GetTask()));  // dropped at once; the coroutine runs on
    EXPECT_TRUE(unobserved.Messages().empty());
    source.SetException(std::make_exception_ptr(std::runtime_error("nobody looked")));
    // The coroutine resumes on a pool thread, so the report may come a little after SetException
    // returns.
    ASSERT_TRUE(Eventually([&] { return !unobserved.Messages().empty(); }));
    EXPECT_EQ(unobserved.Messages(), std::vector<std::string>{"nobody looked"});

    // An observed failure is not reported.
    TaskCompletionSource<int> seen;
    {
        Task<int> t = AddOne(seen.GetTask());
        seen.SetException(std::make_exception_ptr(std::runtime_error("looked at")));
        ASSERT_TRUE(Finishes(t));
        // Get counts as looking at the failure, so dropping t at the closing brace adds nothing
        // and the count stays at the one message from above.
        EXPECT_THROW(t.Get(), std::runtime_error);
    }
    EXPECT_EQ(unobserved.Messages().size(), 1u);
}

TEST(Task, HandlerThatThrowsIsContained) {
    // The setter returns the handler it replaces, which is put back below because the setting
    // outlasts this test.
    auto previous = SetUnobservedFailureHandler([](std::exception_ptr) { throw std::runtime_error("handler"); });
    static_cast<void>(Throws("unobserved"));  // must neither throw here nor terminate
    SetUnobservedFailureHandler(previous);
    SUCCEED();
}

TEST(Task, FireAndForgetCatchesEveryFailure) {
    UnobservedCollector unobserved;
    std::promise<std::string> caught;
    TaskCompletionSource<void> source;
    // The handler may run on another thread; the promise both carries the text over and tells when
    // it has arrived.
    FireAndForget(source.GetTask(), [&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            caught.set_value(e.what());
        }
    });
    source.SetException(std::make_exception_ptr(std::runtime_error("background save failed")));
    auto future = caught.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), "background save failed");

    // Without a handler the failure is dropped; an onError that throws reaches the hook.
    FireAndForget(Throws("dropped"));
    FireAndForget(Throws("first"), [](std::exception_ptr) { throw std::runtime_error("onError failed"); });
    ASSERT_TRUE(Eventually([&] { return !unobserved.Messages().empty(); }));
    // Neither "dropped" nor "first" may appear: the one is ignored on purpose and the other was
    // handed to onError, so only the exception from onError itself remains.
    EXPECT_EQ(unobserved.Messages(), std::vector<std::string>{"onError failed"});
}

TEST(Task, AwaitResumesOnTheDispatcherItStartedOn) {
    TestLoop ui;
    TaskCompletionSource<int> source;
    Places places;
    Task<int> task;
    // RunSync returns once the coroutine has stopped at its await, so the source is sure to be
    // completed after the suspension.
    ui.RunSync([&] { task = AwaitAndRecord(source.GetTask(), places); });
    std::thread([source] { source.SetResult(3); }).join();  // completed from a foreign thread
    ASSERT_TRUE(Finishes(task));
    EXPECT_EQ(task.Get(), 3);
    // Equal ids show that the continuation was sent to the loop's thread and did not run on the
    // one that completed the source.
    EXPECT_EQ(places.before, places.after);
    EXPECT_EQ(places.executorAfter, &ui);
}

TEST(Task, AwaitFromPoolOrForeignThreadResumesOnThePool) {
    // Started on the test's own (unmarked) thread.
    TaskCompletionSource<int> source;
    Places places;
    Task<int> fromHere = AwaitAndRecord(source.GetTask(), places);
    // Completes the source on this very thread; the continuation must not run inside the call but
    // move to a pool thread, which the ids compared below confirm.
    source.SetResult(1);
    ASSERT_TRUE(Finishes(fromHere));
    fromHere.Wait();
    EXPECT_NE(places.after, std::this_thread::get_id());
    EXPECT_EQ(places.executorAfter, &PoolExecutor());

    // Started on a pool thread and completed from an executor's thread.
    TestLoop loop;
    TaskCompletionSource<int> source2;
    Places places2;
    std::promise<Task<int>> started;
    // The coroutine is called before set_value, so by the time the future delivers the task it has
    // already reached its await on the pool thread.
    PoolExecutor().Post([&] { started.set_value(AwaitAndRecord(source2.GetTask(), places2)); });
    Task<int> fromPool = started.get_future().get();
    // The loop only completes the source; it must not become the place where a coroutine from the
    // pool goes on.
    loop.RunSync([&] { source2.SetResult(2); });
    ASSERT_TRUE(Finishes(fromPool));
    fromPool.Wait();
    EXPECT_EQ(places2.executorAfter, &PoolExecutor());
}

namespace {

Task<int> OnLoop(Task<int> inner) {
    int v = co_await inner;
    co_return v;
}

// Calls OnLoop on its own executor, so both coroutines are meant to resume on the same one. The
// flag then tells whether this outer part did.
Task<int> Outer(Task<int> inner, TestLoop& expected, std::atomic<bool>& onExpected) {
    int v = co_await OnLoop(std::move(inner));
    onExpected = expected.IsCurrent();
    co_return v;
}

}  // namespace

TEST(Task, LoopNeverRunsAnotherExecutorsContinuationInline) {
    TestLoop a;
    TestLoop b;
    TaskCompletionSource<int> source;
    Task<int> onB;
    b.RunSync([&] { onB = OnLoop(source.GetTask()); });
    std::atomic<bool> onA{false};
    Task<int> onATask;
    // The coroutine started here on A awaits a task that finishes on B, so the thread finishing it
    // belongs to the wrong loop for the continuation.
    a.RunSync([&] { onATask = Outer(onB, a, onA); });
    // Read after RunSync has returned, so posts made while starting the coroutine are not counted.
    size_t postedToA = a.Posted();
    b.RunSync([&] { source.SetResult(9); });
    ASSERT_TRUE(Finishes(onATask));
    EXPECT_EQ(onATask.Get(), 9);
    EXPECT_TRUE(onA.load());
    EXPECT_EQ(a.Posted(), postedToA + 1);  // the continuation went through A's queue
}

TEST(Task, SameExecutorHandOverNeedsNoPost) {
    TestLoop loop;
    TaskCompletionSource<int> source;
    std::atomic<bool> onLoop{false};
    Task<int> outer;
    // The inner and the outer coroutine both start on this loop, so the inner one finishes on the
    // thread that the outer one needs.
    loop.RunSync([&] { outer = Outer(source.GetTask(), loop, onLoop); });
    size_t before = loop.Posted();
    source.SetResult(4);  // one post resumes the inner coroutine; the outer follows without another
    ASSERT_TRUE(Finishes(outer));
    EXPECT_EQ(outer.Get(), 4);
    EXPECT_TRUE(onLoop.load());
    EXPECT_EQ(loop.Posted(), before + 1);
}

TEST(Task, LongChainsOfCompletionsDoNotNest) {
    // Each coroutine awaits the one before it; when the bottom finishes, each level finishing hands
    // over to the next. Nested resumes would overflow the stack long before the top.
    constexpr int kDepth = 100000;
    TestLoop loop;
    TaskCompletionSource<int> bottom;
    Task<int> top;
    loop.RunSync([&] {
        top = bottom.GetTask();
        for (int i = 0; i < kDepth; ++i) {
            // Each level takes over the task below it and top then holds the newest, so 100000
            // coroutines wait in a row on the one bottom task.
            top = AddOne(std::move(top));
        }
    });
    size_t before = loop.Posted();
    // From 0 each level adds one, so the top ends at 100000.
    bottom.SetResult(0);
    ASSERT_TRUE(Finishes(top, 60s));
    EXPECT_EQ(top.Get(), kDepth);
    // A single post starts the whole chain; the further levels follow on the loop without going
    // through its queue.
    EXPECT_EQ(loop.Posted(), before + 1);
}

TEST(Task, StoppedOrDestroyedExecutorsContinuationFallsBackToThePool) {
    auto loop = std::make_unique<TestLoop>();
    TaskCompletionSource<int> source;
    Places places;
    Task<int> task;
    loop->RunSync([&] { task = AwaitAndRecord(source.GetTask(), places); });
    // The coroutine is already suspended with this loop as its place to resume, and now the loop
    // will refuse the continuation.
    loop->Stop();
    source.SetResult(8);
    ASSERT_TRUE(Finishes(task));
    EXPECT_EQ(task.Get(), 8);
    EXPECT_EQ(places.executorAfter, &PoolExecutor());

    // Destroyed, not just stopped: the continuation must not touch it.
    auto gone = std::make_unique<ThreadExecutor>();
    TaskCompletionSource<int> source2;
    Places places2;
    std::promise<Task<int>> started;
    gone->Post([&] { started.set_value(AwaitAndRecord(source2.GetTask(), places2)); });
    // Having the task in hand means that the coroutine has reached its await, so the executor can
    // be destroyed while the continuation is still outstanding.
    Task<int> task2 = started.get_future().get();
    gone.reset();
    source2.SetResult(9);
    ASSERT_TRUE(Finishes(task2));
    EXPECT_EQ(task2.Get(), 9);
    EXPECT_EQ(places2.executorAfter, &PoolExecutor());
}

TEST(Task, BlockingWaitOnASingleThreadExecutorIsRefused) {
    TestLoop loop;
    TaskCompletionSource<int> source;
    Task<int> pending = source.GetTask();
    std::string refused;
    bool finishedOk = false;
    loop.RunSync([&] {
        try {
            // Blocking here would hold the loop's only thread, which the completion itself might
            // need, so Get throws at once instead of waiting.
            pending.Get();
        } catch (const std::logic_error& e) {
            refused = e.what();
        }
        finishedOk = FromResult(1).Get() == 1;  // a finished task may be read
    });
    EXPECT_NE(refused.find("deadlock"), std::string::npos);
    EXPECT_TRUE(finishedOk);
    source.SetResult(0);

    // On the pool blocking is allowed.
    TaskCompletionSource<int> later;
    std::promise<int> got;
    // Blocks a pool thread until the test thread completes the source on the next line but one or
    // finds it already done; either order gives 6.
    PoolExecutor().Post([&] { got.set_value(later.GetTask().Get()); });
    later.SetResult(6);
    EXPECT_EQ(got.get_future().get(), 6);
}

TEST(Task, ResumeOnSwitchesExecutorAndReportsARefusal) {
    TestLoop loop;
    auto hop = [](IExecutor& target, std::atomic<bool>& there) -> Task<void> {
        // What follows the await runs on the target. If the target refuses, the await throws and
        // the line below is skipped.
        co_await ResumeOn(target);
        there = target.IsCurrent();
    };
    std::atomic<bool> there{false};
    Task<void> toLoop = hop(loop, there);
    ASSERT_TRUE(Finishes(toLoop));
    toLoop.Wait();
    EXPECT_TRUE(there.load());

    TestLoop stopped;
    stopped.Stop();
    std::atomic<bool> unused{false};
    Task<void> refused = hop(stopped, unused);
    // The refusal is known during the call itself, so the coroutine ends there and leaves nothing
    // to wait for.
    ASSERT_TRUE(refused.IsCompleted());
    EXPECT_THROW(refused.Wait(), ExecutorStoppedException);
}

TEST(Task, WhenAllCollectsResultsAndTheFirstRealFailure) {
    TaskCompletionSource<int> a;
    TaskCompletionSource<int> b;
    Task<std::vector<int>> all = WhenAll(std::vector<Task<int>>{a.GetTask(), b.GetTask(), FromResult(3)});
    // The second task finishes before the first, yet the results below come in the order of the
    // list, not of completion.
    b.SetResult(2);
    EXPECT_FALSE(all.IsCompleted());
    a.SetResult(1);
    ASSERT_TRUE(Finishes(all));
    EXPECT_EQ(all.Get(), (std::vector<int>{1, 2, 3}));

    // A cancellation first in order, a failure after it: the failure wins; nothing goes unobserved.
    UnobservedCollector unobserved;
    {
        TaskCompletionSource<void> c;
        TaskCompletionSource<int> d;
        Task<void> mixed = WhenAll(c.GetTask(), d.GetTask(), CompletedTask());
        c.SetCanceled();
        // The cancellation came earlier both in time and in position, but a real failure takes
        // precedence over it.
        d.SetException(std::make_exception_ptr(std::runtime_error("real")));
        ASSERT_TRUE(Finishes(mixed));
        EXPECT_EQ(FailureText(mixed), "real");
    }
    EXPECT_TRUE(unobserved.Messages().empty());

    // With an empty list there is nothing to wait for, so the task is complete from the start.
    EXPECT_TRUE(WhenAll(std::vector<Task<void>>{}).IsCompleted());
}

TEST(Task, WhenAnyGivesTheFirstToFinish) {
    TaskCompletionSource<int> a;
    TaskCompletionSource<void> b;
    // The result is the position among the arguments, 0 for a and 1 for b, which is why tasks of
    // different types can be mixed.
    Task<size_t> any = WhenAny(a.GetTask(), b.GetTask());
    EXPECT_FALSE(any.IsCompleted());
    b.SetException(std::make_exception_ptr(std::runtime_error("b failed")));  // failing counts
    ASSERT_TRUE(Finishes(any));
    // The winner's failure is not passed on: the combined task succeeds and just names position 1.
    EXPECT_EQ(any.Get(), 1u);
    a.SetResult(1);

    // Several finished already: the lowest index.
    EXPECT_EQ(WhenAny(std::vector<Task<int>>{a.GetTask(), FromResult(2)}).Get(), 0u);
    // An empty list has no first task to finish, so the call itself throws instead of returning a
    // task.
    EXPECT_THROW(static_cast<void>(WhenAny(std::vector<Task<int>>{})), std::invalid_argument);
}

TEST(Task, ConcurrentCompletionAndAwaitRace) {
    // Completing while awaiters register, from many threads at once.
    for (int round = 0; round < 2000; ++round) {
        TaskCompletionSource<int> source;
        Task<int> t1 = AddOne(source.GetTask());
        std::thread setter([source, round] { source.SetResult(round); });
        // The first await was registered before the setter thread started; this one races with the
        // completion and may find the source pending or done.
        Task<int> t2 = AddOne(source.GetTask());
        // Adds a second awaiter to both tasks while they may be finishing, so registration and
        // completion race here too.
        Task<size_t> any = WhenAny(t1, t2);
        setter.join();
        ASSERT_TRUE(Finishes(t1));
        ASSERT_TRUE(Finishes(t2));
        // Both awaiters must see the same value whichever side won; round 7, for example, gives 8
        // twice.
        EXPECT_EQ(t1.Get(), round + 1);
        EXPECT_EQ(t2.Get(), round + 1);
        ASSERT_TRUE(Finishes(any));
    }
}
