#pragma once

// The UI thread: one process-wide dispatcher and RunOnMainThreadAsync.
//
// The app sets the dispatcher at start-up, before the first RunOnMainThreadAsync (its Qt event
// loop adapted to IExecutor, with the main thread marked by an ExecutorScope), and clears it when
// the event loop ends. Tests set a ThreadExecutor.
//
// RunOnMainThreadAsync(work) runs `work` on the UI thread and returns a task with its result. `work`
// may return a value, nothing, a Task<T> or a Task<void>; a returned task is awaited on the UI
// thread. Called on the UI thread it runs the work at once, inline; from another thread it posts
// the work and never blocks. The caller's await resumes where its coroutine runs (Task.h).
// Failures of the work reach the caller's task in both cases. With no dispatcher set, or one that
// has stopped (refusing the work, or dropping it unrun), the task fails with
// ExecutorStoppedException: nothing is left waiting.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/core/Executor.h"
#include "platform/core/Task.h"

namespace Rivulo::Platform {

// Thread-safe; null clears it. Calls in progress keep the dispatcher they took.
void SetMainThreadDispatcher(std::shared_ptr<IExecutor> dispatcher);
std::shared_ptr<IExecutor> MainThreadDispatcher();

namespace detail {

template <typename R>
struct UnwrapTask {
    using Type = R;
    static constexpr bool IsTask = false;
};

template <typename T>
struct UnwrapTask<Task<T>> {
    using Type = T;
    static constexpr bool IsTask = true;
};

[[noreturn]] void ThrowNoDispatcher();
std::exception_ptr DispatcherDroppedWork();

// Runs the work and completes the source. A Task-returning work is awaited here, on the UI thread.
template <typename F, typename T>
Task<void> RunAndComplete(F work, TaskCompletionSource<T> source) {
    using R = std::invoke_result_t<F&>;
    try {
        if constexpr (UnwrapTask<R>::IsTask) {
            if constexpr (std::is_void_v<T>) {
                co_await work();
                source.TrySetResult();
            } else {
                source.TrySetResult(co_await work());
            }
        } else if constexpr (std::is_void_v<T>) {
            work();
            source.TrySetResult();
        } else {
            source.TrySetResult(work());
        }
    } catch (...) {
        source.TrySetException(std::current_exception());
    }
}

// What the dispatcher runs; failing the source when it is destroyed unrun.
template <typename F, typename T>
struct MainThreadJob {
    F work;
    TaskCompletionSource<T> source;
    bool ran = false;

    MainThreadJob(F w, TaskCompletionSource<T> s) : work(std::move(w)), source(std::move(s)) {}
    ~MainThreadJob() {
        if (!ran) {
            source.TrySetException(DispatcherDroppedWork());
        }
    }
    void Run() {
        ran = true;
        static_cast<void>(RunAndComplete(std::move(work), source));
    }
};

}  // namespace detail

template <typename F>
auto RunOnMainThreadAsync(F work) -> Task<typename detail::UnwrapTask<std::invoke_result_t<F&>>::Type> {
    using R = std::invoke_result_t<F&>;
    using T = typename detail::UnwrapTask<R>::Type;
    std::shared_ptr<IExecutor> dispatcher = MainThreadDispatcher();
    if (dispatcher == nullptr) {
        detail::ThrowNoDispatcher();
    }
    if (dispatcher->IsCurrent()) {
        dispatcher.reset();
        if constexpr (detail::UnwrapTask<R>::IsTask) {
            co_return co_await work();
        } else if constexpr (std::is_void_v<T>) {
            work();
            co_return;
        } else {
            co_return work();
        }
    } else {
        TaskCompletionSource<T> source;
        Task<T> done = source.GetTask();
        {
            auto job = std::make_shared<detail::MainThreadJob<F, T>>(std::move(work), std::move(source));
            // A refused post destroys the work item; `job` then fails the source as it goes.
            dispatcher->Post([job] { job->Run(); });
        }
        dispatcher.reset();
        co_return co_await std::move(done);
    }
}

}  // namespace Rivulo::Platform
