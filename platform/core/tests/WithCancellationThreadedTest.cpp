/*
 * Checks which outcome WithCancellation hands its caller when a task and a cancellation token
 * compete. The tests fix the order of the two events: both done before the call, token first, task
 * first, and finally a real race. Tasks are driven through a TaskCompletionSource, so the test
 * decides when and how the inner task ends, while a separate CancellationTokenSource supplies the
 * token. They also follow the inner task after the caller has been released, since cancelling the
 * wait leaves that task running and its later failure still has to surface somewhere.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "platform/core/TaskCancellationExtension.h"
#include "platform/core/tests/AsyncTestSupport.h"

using namespace std::chrono_literals;
using namespace Rivulo::Platform;
using Rivulo::Platform::Testing::Eventually;
using Rivulo::Platform::Testing::FailureText;
using Rivulo::Platform::Testing::Finishes;
using Rivulo::Platform::Testing::UnobservedCollector;

namespace {

enum class Outcome { Value, Failure, Cancelled };

// Returns a task that has already ended in the given way, so no thread or timing is involved. The
// Cancelled case leaves the switch and is built from a completion source cancelled without a
// token, which lets a test tell this cancellation from one caused by the caller's token.
Task<int> Make(Outcome outcome) {
    switch (outcome) {
        case Outcome::Value:
            return FromResult(11);
        case Outcome::Failure:
            return FromException<int>(std::make_exception_ptr(std::runtime_error("task failed")));
        case Outcome::Cancelled:
            break;
    }
    TaskCompletionSource<int> source;
    source.SetCanceled();
    return source.GetTask();
}

}  // namespace

// Both finished when the check is made: the given task's outcome, whatever it is.
TEST(WithCancellation, BothDoneAtTheCheckTheTaskWins) {
    // Cancelled before the loop, so in each case both the token and the task are finished when
    // WithCancellation is called.
    CancellationTokenSource cancelled;
    cancelled.Cancel();
    struct Case {
        Outcome outcome;
        const char* text;
    };
    for (const Case& c : {Case{Outcome::Value, ""}, Case{Outcome::Failure, "task failed"},
                          Case{Outcome::Cancelled, "The operation was canceled."}}) {
        Task<int> result = WithCancellation(Make(c.outcome), cancelled.Token());
        // Checked without waiting: with both sides done, the result must already be complete when
        // the call returns.
        ASSERT_TRUE(result.IsCompleted());
        EXPECT_EQ(FailureText(result), c.text);
        if (c.outcome == Outcome::Value) {
            EXPECT_EQ(result.Get(), 11);
        }
        if (c.outcome == Outcome::Cancelled) {
            // The task's own cancellation, not one carrying the caller's token.
            try {
                result.Get();
            } catch (const OperationCanceledException& e) {
                EXPECT_FALSE(e.Token() == cancelled.Token());
            }
        }
    }
}

TEST(WithCancellation, TokenFirstFailsWithTheTokenWhileTheTaskRunsOn) {
    UnobservedCollector unobserved;
    CancellationTokenSource source;
    TaskCompletionSource<int> work;
    Task<int> result = WithCancellation(work.GetTask(), source.Token());
    EXPECT_FALSE(result.IsCompleted());
    source.Cancel();
    // Waited for with Finishes, because completion is not required to have happened by the time
    // Cancel returns.
    ASSERT_TRUE(Finishes(result));
    try {
        result.Get();
        FAIL() << "not cancelled";
    } catch (const OperationCanceledException& e) {
        // The exception must carry the caller's token, the opposite of the case where the task
        // itself was cancelled.
        EXPECT_TRUE(e.Token() == source.Token());
    }
    // The task was not cancelled; it completes later, and successfully.
    Task<int> task = work.GetTask();
    EXPECT_FALSE(task.IsCompleted());
    work.SetResult(5);
    EXPECT_EQ(task.Get(), 5);
    EXPECT_TRUE(unobserved.Messages().empty());
}

// Once the token has ended the wait, nobody looks at the inner task, so its exception must reach
// the unobserved collector. The inner block destroys the result first; waiting on that result
// observes only the cancellation, not the failure set afterwards.
TEST(WithCancellation, AbandonedTaskThatFailsLaterIsReportedAsUnobserved) {
    UnobservedCollector unobserved;
    CancellationTokenSource source;
    TaskCompletionSource<void> work;
    {
        Task<void> result = WithCancellation(work.GetTask(), source.Token());
        source.Cancel();
        ASSERT_TRUE(Finishes(result));
        EXPECT_THROW(result.Wait(), OperationCanceledException);
    }
    work.SetException(std::make_exception_ptr(std::runtime_error("failed after the caller left")));
    work = TaskCompletionSource<void>();  // drops the last reference to the failed task
    ASSERT_TRUE(Eventually([&] { return !unobserved.Messages().empty(); }));
    EXPECT_EQ(unobserved.Messages(), std::vector<std::string>{"failed after the caller left"});
}

// The token stays quiet until the result has finished, so value, failure and cancellation must
// each pass through unchanged.
TEST(WithCancellation, OtherwiseExactlyTheTasksOutcome) {
    struct Case {
        Outcome outcome;
        const char* text;
    };
    for (const Case& c : {Case{Outcome::Value, ""}, Case{Outcome::Failure, "task failed"},
                          Case{Outcome::Cancelled, "The operation was canceled."}}) {
        CancellationTokenSource source;
        TaskCompletionSource<int> work;
        Task<int> result = WithCancellation(work.GetTask(), source.Token());
        // The task ends on another thread, joined at once, so work is complete before the loop
        // goes on and the captured locals outlive the thread.
        std::thread([&] {
            if (c.outcome == Outcome::Value) {
                work.SetResult(11);
            } else if (c.outcome == Outcome::Failure) {
                work.SetException(std::make_exception_ptr(std::runtime_error("task failed")));
            } else {
                work.SetCanceled();
            }
        }).join();
        ASSERT_TRUE(Finishes(result));
        source.Cancel();  // too late to matter
        EXPECT_EQ(FailureText(result), c.text);
        if (c.outcome == Outcome::Value) {
            EXPECT_EQ(result.Get(), 11);
        }
    }

    // A token that can never fire.
    TaskCompletionSource<void> work;
    Task<void> result = WithCancellation(work.GetTask(), CancellationToken::None());
    work.SetResult();
    ASSERT_TRUE(Finishes(result));
    EXPECT_NO_THROW(result.Wait());
}

// Either side may win, so both endings are accepted: a cancellation exception, or this round's own
// number. A mixed state, a hang or another round's value fails. Many rounds give the two threads
// different interleavings.
TEST(WithCancellation, RaceOfTokenAndTaskGivesOneOfTheTwo) {
    for (int round = 0; round < 2000; ++round) {
        CancellationTokenSource source;
        TaskCompletionSource<int> work;
        Task<int> result = WithCancellation(work.GetTask(), source.Token());
        std::thread canceller([&] { source.Cancel(); });
        work.SetResult(round);
        // Joined before the checks, so a failed ASSERT cannot leave the function with a joinable
        // thread, whose destructor would terminate the process.
        canceller.join();
        ASSERT_TRUE(Finishes(result));
        if (result.IsFaulted()) {
            EXPECT_THROW(result.Get(), OperationCanceledException);
        } else {
            EXPECT_EQ(result.Get(), round);
        }
    }
}
