/*
 * Checks that RunOnMainThreadAsync carries work to the installed UI dispatcher and brings its
 * result or failure back to the caller. The fixture plays the UI with a ThreadExecutor: a call
 * from another thread is queued there, while a call made on that thread runs inline before it
 * returns. If the work itself returns a task, the caller's task follows it to its end. The
 * dispatcher is one process-wide setting, so the tests that install one take it out again before
 * they end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/core/MainThread.h"
#include "platform/core/tests/AsyncTestSupport.h"

using namespace std::chrono_literals;
using namespace Rivulo::Platform;
using Rivulo::Platform::Testing::FailureText;
using Rivulo::Platform::Testing::Finishes;
using Rivulo::Platform::Testing::TestLoop;

namespace {

// A UI dispatcher on a thread of its own, installed for the test.
class MainThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui_ = std::make_shared<ThreadExecutor>();
        SetMainThreadDispatcher(ui_);
    }
    void TearDown() override {
        // Taken out first, so that no later call finds the dispatcher while it is going away.
        SetMainThreadDispatcher(nullptr);
        ui_.reset();
    }

    // Runs fn on the UI thread and waits.
    template <typename F>
    void OnUi(F fn) {
        // The posted item uses fn and done by reference, which is sound because the wait below
        // keeps this frame alive until both have been used. Calling this on the UI thread would
        // block forever, since the wait would hold up the very item it waits for.
        std::promise<void> done;
        ui_->Post([&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    }

    std::shared_ptr<ThreadExecutor> ui_;
};

// Awaiting a finished task does not suspend, so the whole body runs in one go where it was
// started. The caller must keep ranOnUi alive until the task has finished.
Task<int> UiValueAsync(std::shared_ptr<ThreadExecutor> ui, bool& ranOnUi) {
    co_await CompletedTask();
    ranOnUi = ui->IsCurrent();
    co_return 40;
}

}  // namespace

TEST_F(MainThreadTest, FromAnotherThreadTheWorkRunsOnTheUiThread) {
    // Each form: value, nothing, task of a value, task of nothing.
    std::atomic<bool> onUi{false};
    Task<int> value = RunOnMainThreadAsync([&] {
        onUi = ui_->IsCurrent();
        return 7;
    });
    ASSERT_TRUE(Finishes(value));
    EXPECT_EQ(value.Get(), 7);
    EXPECT_TRUE(onUi.load());

    std::atomic<bool> actionOnUi{false};
    Task<void> action = RunOnMainThreadAsync([&] { actionOnUi = ui_->IsCurrent(); });
    ASSERT_TRUE(Finishes(action));
    action.Wait();
    EXPECT_TRUE(actionOnUi.load());

    bool taskOnUi = false;
    // The work returns a Task<int> and the caller gets a Task<int> as well, not a task inside a
    // task, so Get yields 40 directly.
    Task<int> fromTask = RunOnMainThreadAsync([&] { return UiValueAsync(ui_, taskOnUi); });
    ASSERT_TRUE(Finishes(fromTask));
    EXPECT_EQ(fromTask.Get(), 40);
    EXPECT_TRUE(taskOnUi);

    // A task that suspends on the UI thread resumes there and finishes the caller's task.
    TaskCompletionSource<void> gate;
    std::atomic<bool> resumedOnUi{false};
    // The gate and the executor are parameters because a coroutine copies those into its frame,
    // whereas captures would live only as long as the lambda object. The flag is a reference and
    // must outlive the task.
    auto waitsForGate = [](Task<void> g, std::shared_ptr<ThreadExecutor> ui,
                           std::atomic<bool>& flag) -> Task<void> {
        co_await g;
        flag = ui->IsCurrent();
    };
    Task<void> voidTask = RunOnMainThreadAsync([&] { return waitsForGate(gate.GetTask(), ui_, resumedOnUi); });
    // Time for the work to reach the gate; the caller's task must stay pending although the posted
    // lambda has already returned.
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(voidTask.IsCompleted());
    // Completed from the test thread, so finding the UI executor afterwards shows that the
    // coroutine was sent back there.
    gate.SetResult();
    ASSERT_TRUE(Finishes(voidTask));
    voidTask.Wait();
    EXPECT_TRUE(resumedOnUi.load());
}

TEST_F(MainThreadTest, OnTheUiThreadTheWorkRunsInlineAtOnce) {
    bool ranInline = false;
    bool ranBeforeTheCallReturned = false;
    Task<int> task;
    OnUi([&] {
        task = RunOnMainThreadAsync([&] {
            ranInline = true;
            return 3;
        });
        // Queued work could not run before this item of the UI queue ends.
        ranBeforeTheCallReturned = ranInline;
    });
    EXPECT_TRUE(ranBeforeTheCallReturned);
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_EQ(task.Get(), 3);
}

TEST_F(MainThreadTest, FailuresReachTheCallerOnBothPaths) {
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void, which is the other form.
    Task<int> fromElsewhere = RunOnMainThreadAsync([]() -> int { throw std::runtime_error("ui work failed"); });
    ASSERT_TRUE(Finishes(fromElsewhere));
    EXPECT_EQ(FailureText(fromElsewhere), "ui work failed");

    auto failing = []() -> Task<void> {
        throw std::invalid_argument("async ui work failed");
        // Never reached, but it makes the lambda a coroutine, so the exception is stored in its
        // task instead of leaving the call.
        co_return;
    };
    Task<void> taskForm = RunOnMainThreadAsync(failing);
    ASSERT_TRUE(Finishes(taskForm));
    EXPECT_THROW(taskForm.Wait(), std::invalid_argument);

    Task<void> inlineFailure;
    // The exception must end up in the task on the inline path too; if it left the call, OnUi
    // would skip set_value and the item would not complete normally.
    OnUi([&] { inlineFailure = RunOnMainThreadAsync([] { throw std::runtime_error("inline failure"); }); });
    ASSERT_TRUE(inlineFailure.IsCompleted());
    EXPECT_EQ(FailureText(inlineFailure), "inline failure");
}

TEST_F(MainThreadTest, CallerResumesOnItsOwnExecutor) {
    TestLoop loop;
    std::atomic<bool> backOnLoop{false};
    auto caller = [](TestLoop& l, std::atomic<bool>& flag) -> Task<int> {
        // The work runs on the UI thread, but this coroutine was started on the loop, so the await
        // brings the rest back there.
        int v = co_await RunOnMainThreadAsync([] { return 2; });
        flag = l.IsCurrent();
        co_return v;
    };
    Task<int> task;
    // Makes the call on the loop's thread, so that the loop is the executor the coroutine starts
    // on.
    loop.RunSync([&] { task = caller(loop, backOnLoop); });
    ASSERT_TRUE(Finishes(task));
    EXPECT_EQ(task.Get(), 2);
    EXPECT_TRUE(backOnLoop.load());
}

TEST_F(MainThreadTest, WorkFromOnePoolThreadRunsInPostingOrder) {
    std::vector<int> order;  // touched on the UI thread only
    std::promise<std::vector<Task<void>>> posted;
    // A single pool item posts all 50 pieces, which gives one definite posting order to compare
    // with. The promise hands the tasks over to the test thread.
    PoolExecutor().Post([&] {
        std::vector<Task<void>> tasks;
        for (int i = 0; i < 50; ++i) {
            tasks.push_back(RunOnMainThreadAsync([&order, i] { order.push_back(i); }));
        }
        posted.set_value(std::move(tasks));
    });
    Task<void> all = WhenAll(posted.get_future().get());
    ASSERT_TRUE(Finishes(all));
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) {
        expected[i] = i;
    }
    // Compared on the UI thread, the same one that filled the vector.
    OnUi([&] { EXPECT_EQ(order, expected); });
}

TEST(MainThread, WithoutADispatcherTheTaskFailsClearly) {
    SetMainThreadDispatcher(nullptr);
    bool ran = false;
    Task<int> task = RunOnMainThreadAsync([&] {
        ran = true;
        return 1;
    });
    // There is no queue for the work to wait in, so the task has already failed when the call
    // returns.
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_FALSE(ran);
    EXPECT_THROW(task.Get(), ExecutorStoppedException);
    EXPECT_EQ(FailureText(task), "No UI dispatcher has been set");
}

TEST(MainThread, StoppedDispatcherFailsTheTaskAndLeavesNothingWaiting) {
    // Refused: stopped before the call.
    auto ui = std::make_shared<ThreadExecutor>();
    SetMainThreadDispatcher(ui);
    ui->Stop();
    // The stopped executor is still installed, so the message must differ from the one for a
    // dispatcher that was never set.
    Task<int> refused = RunOnMainThreadAsync([] { return 1; });
    ASSERT_TRUE(Finishes(refused));
    EXPECT_EQ(FailureText(refused), "The UI dispatcher has stopped");

    // Dropped: an executor that accepted the work and then threw it away unrun.
    struct Dropping final : IExecutor {
        // Claims to have accepted the work and then destroys it, so the destruction of the
        // function is the only sign from which the caller's task can learn that it will never run.
        bool Post(std::function<void()> work) override {
            work = nullptr;
            return true;
        }
        bool IsCurrent() const override { return false; }
    };
    SetMainThreadDispatcher(std::make_shared<Dropping>());
    Task<void> dropped = RunOnMainThreadAsync([] {});
    ASSERT_TRUE(Finishes(dropped));
    EXPECT_THROW(dropped.Wait(), ExecutorStoppedException);
    SetMainThreadDispatcher(nullptr);
}

TEST(MainThread, WorkSuspendedWhenTheDispatcherStopsStillFinishesTheCallersTask) {
    auto ui = std::make_shared<ThreadExecutor>();
    SetMainThreadDispatcher(ui);
    TaskCompletionSource<int> gate;
    // The await binds tighter than the plus, so a gate result of 1 gives 2.
    auto work = [](Task<int> g) -> Task<int> { co_return co_await g + 1; };
    Task<int> caller = RunOnMainThreadAsync([&] { return work(gate.GetTask()); });
    // Gives up the installed reference, so that the reset on the next line can really end the
    // executor.
    SetMainThreadDispatcher(nullptr);
    ui.reset();  // runs the queued work, which suspends on the gate, then ends the UI thread
    // The UI thread has ended by now, so the rest of the work has to run elsewhere for the
    // caller's task to finish.
    gate.SetResult(1);
    ASSERT_TRUE(Finishes(caller));
    EXPECT_EQ(caller.Get(), 2);
}
