#pragma once

// WithCancellation: stop waiting for a task when a token fires, without cancelling the task.
//
//   auto value = co_await WithCancellation(DownloadAsync(), token);
//
// The outcome is decided once, when the first of the two is done: when the task and the token are
// both done at that moment, the task counts as first. The token first: the result fails with
// OperationCanceledException carrying the token, and the task runs on; its later result or failure
// is not observed here (a failure nobody else observes reaches the unobserved-failure handler).
// Otherwise the result is exactly the task's: its value, its failure or its cancellation.

#include "platform/core/Cancellation.h"
#include "platform/core/Task.h"

namespace Rivulo::Platform {

template <typename T>
Task<T> WithCancellation(Task<T> task, CancellationToken token) {
    TaskCompletionSource<bool> cancelled;
    size_t first;
    {
        auto registration = token.Register([cancelled] { cancelled.TrySetResult(true); });
        first = co_await WhenAny(task, cancelled.GetTask());
    }
    if (first != 0) {
        throw OperationCanceledException(token);
    }
    co_return co_await std::move(task);
}

}  // namespace Rivulo::Platform
