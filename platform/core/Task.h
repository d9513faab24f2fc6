#pragma once

// Tasks: the system's asynchronous operations return Task<T> (Task<void> when there is no result).
//
// The toolkit, one header each:
//   Executor.h      where work and continuations run (pool, UI dispatcher, loops), ResumeOn
//   Cancellation.h  CancellationTokenSource / CancellationToken, OperationCanceledException
//   Task.h          Task<T>, TaskCompletionSource<T>, WhenAll, WhenAny, FireAndForget, the
//                   unobserved-failure handler
//   Delay.h         Delay on an IClock
//   AsyncLock.h     AsyncLock (awaited mutual exclusion)
//   TaskCancellationExtension.h   WithCancellation
//   MainThread.h    the UI dispatcher and RunOnMainThreadAsync
//
// In short:
//   Task<int> SizeAsync(AsyncLock& lock) {
//       auto handle = co_await lock.LockAsync();   // resumes where this coroutine was running
//       co_return co_await ReadSizeAsync();        // a failure travels up as an exception
//   }
//   TaskCompletionSource<int> source;               // callback-style code completes tasks by hand
//   FireAndForget(SaveAsync(), [](std::exception_ptr e) { /* report */ });
//
// Task<T>
//  - A function returning Task<T> and using co_await/co_return is a coroutine. It starts at once
//    and runs on the caller's thread up to its first suspension.
//  - Its state is shared: copies of a Task see the same operation, and dropping every copy neither
//    cancels nor destroys the running work (the coroutine owns itself and ends on its own). Like a
//    shared_ptr, copies may be used on different threads; one Task object is not written from two
//    threads at once.
//  - It ends with a result or a failure (an exception; a cancellation is an
//    OperationCanceledException). Awaiting a finished task continues at once.
//  - A result is copied to each awaiter; a move-only result (an AsyncLock handle) is moved out to
//    the first one, and a later attempt to take it throws std::logic_error.
//  - Where an await resumes: on the executor marking the thread the coroutine was on when it
//    suspended (the UI dispatcher, a loop), and on the pool from anywhere else (pool threads,
//    completion threads). See Executor.h. A coroutine that finishes hands over to an awaiter due on
//    the same executor without nesting; completions from a TaskCompletionSource, a timer or a
//    cancellation are always posted to the awaiter's executor, never run inside SetResult.
//  - Get() and Wait() block until the task has finished (for tests and for blocking forms on pool
//    threads). On the thread of a single-thread executor (UI, loop) they throw std::logic_error
//    unless the task has already finished: the work would need that very thread to go on.
//
// Unobserved failures: a failed task whose failure nobody looked at (no await, Get, Wait,
// Exception(), FireAndForget or WhenAll took it) reports it to the unobserved-failure handler when
// its last copy goes away, on that thread. The app installs a handler at start-up; by default the
// failure is logged. Nothing in the toolkit calls std::terminate for a failure.

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/core/Cancellation.h"
#include "platform/core/Executor.h"

namespace Rivulo::Platform {

using UnobservedFailureHandler = std::function<void(std::exception_ptr)>;

// Installs the handler (thread-safe) and returns the previous one; an empty handler restores the
// default, which logs. A handler that throws is logged and ignored.
UnobservedFailureHandler SetUnobservedFailureHandler(UnobservedFailureHandler handler);

// Hands a failure nobody will observe to the handler.
void ReportUnobservedFailure(std::exception_ptr error) noexcept;

template <typename T = void>
class Task;

template <typename T = void>
class TaskCompletionSource;

namespace detail {

template <typename T>
struct TaskPromise;

class TaskStateBase {
public:
    TaskStateBase() = default;
    TaskStateBase(const TaskStateBase&) = delete;
    TaskStateBase& operator=(const TaskStateBase&) = delete;
    virtual ~TaskStateBase();

    bool IsCompleted() const noexcept { return done_.load(std::memory_order_acquire); }

    // Registers a coroutine to resume on the anchored executor once complete; false when already
    // complete (the caller then goes on at once).
    bool AddContinuation(std::coroutine_handle<> h, std::shared_ptr<ExecutorAnchor> executor);

    // Registers a callback run on the completing thread right after completion (at once when
    // already complete, and then 0 is returned). Internal use: it must be short and must not
    // throw. RemoveCallback takes it back while the task is pending.
    uint64_t AddCallback(std::function<void()> callback);
    void RemoveCallback(uint64_t id) noexcept;

    // The failure, marking it observed; null on success. Only after completion.
    std::exception_ptr TakeError() noexcept;
    bool HasError() const noexcept;

    // Blocks until complete (see the header's rule on single-thread executors).
    void BlockUntilComplete();

    // Completion: false when already complete. `fromCoroutine` lets an awaiter due on this thread's
    // executor run next without a post.
    bool Fail(std::exception_ptr error, bool fromCoroutine, bool reportIfUnobserved = true);
    bool CompleteVoid(bool fromCoroutine);

protected:
    struct Waiter {
        std::coroutine_handle<> handle;
        std::shared_ptr<ExecutorAnchor> executor;
        std::function<void()> callback;
        uint64_t id = 0;
    };

    // Publishes (storeResult runs under the lock) and resumes the waiters.
    template <typename Store>
    bool Complete(Store&& storeResult, bool fromCoroutine);

    static void RunWaiters(std::vector<Waiter>& waiters, bool fromCoroutine) noexcept;

    mutable std::mutex mutex_;

private:
    bool completed_ = false;  // under mutex_
    std::atomic<bool> done_{false};
    std::exception_ptr error_;
    bool observed_ = false;
    bool reportable_ = true;
    uint64_t nextCallbackId_ = 1;
    std::vector<Waiter> waiters_;
};

template <typename Store>
bool TaskStateBase::Complete(Store&& storeResult, bool fromCoroutine) {
    std::vector<Waiter> waiters;
    {
        std::lock_guard lock(mutex_);
        if (completed_) {
            return false;
        }
        storeResult();
        completed_ = true;
        done_.store(true, std::memory_order_release);
        waiters.swap(waiters_);
    }
    RunWaiters(waiters, fromCoroutine);
    return true;
}

template <typename T>
class TaskState final : public TaskStateBase {
public:
    template <typename U>
    bool SetValue(U&& value, bool fromCoroutine) {
        return Complete([&] { value_.emplace(std::forward<U>(value)); }, fromCoroutine);
    }

    // Only after completion without error. `move`: the caller holds the only reference.
    T TakeValue(bool move) {
        std::lock_guard lock(mutex_);
        if (!value_) {
            throw std::logic_error("The task's result has already been taken");
        }
        if constexpr (std::is_copy_constructible_v<T>) {
            if (!move) {
                return *value_;
            }
        }
        T result = std::move(*value_);
        value_.reset();
        return result;
    }

private:
    std::optional<T> value_;
};

template <>
class TaskState<void> final : public TaskStateBase {};

// Shared by every TaskCompletionSource copy; when the last one goes away with the task still
// pending, the task fails with broken_promise, so that nothing waits forever.
template <typename T>
struct Producer {
    std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();
    ~Producer() {
        if (!state->IsCompleted() && state.use_count() > 1) {
            state->Fail(std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)), false,
                        false);
        }
    }
};

template <typename T>
T Extract(const std::shared_ptr<TaskState<T>>& state, bool sole) {
    if (auto error = state->TakeError()) {
        std::rethrow_exception(error);
    }
    if constexpr (std::is_void_v<T>) {
        static_cast<void>(sole);
    } else {
        return state->TakeValue(sole);
    }
}

template <typename T, bool Owning>
class TaskAwaiter {
public:
    explicit TaskAwaiter(std::shared_ptr<TaskState<T>> state) noexcept : state_(std::move(state)) {}

    bool await_ready() const noexcept { return state_->IsCompleted(); }
    bool await_suspend(std::coroutine_handle<> h) { return state_->AddContinuation(h, ResumeAnchor()); }
    T await_resume() { return Extract<T>(state_, Owning && state_.use_count() == 1); }

private:
    std::shared_ptr<TaskState<T>> state_;
};

template <typename T>
struct TaskPromiseBase {
    std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();
    std::exception_ptr error;

    std::suspend_never initial_suspend() noexcept { return {}; }

    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T>
struct TaskPromise : TaskPromiseBase<T> {
    std::optional<T> value;

    Task<T> get_return_object() noexcept;

    template <typename U = T>
        requires std::convertible_to<U&&, T>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }

    struct Final {
        TaskPromise* promise;
        bool await_ready() noexcept {
            auto state = promise->state;  // keeps the state alive while waiters are resumed
            if (!promise->error) {
                try {
                    state->SetValue(std::move(*promise->value), true);
                    return true;
                } catch (...) {  // the result's move threw
                    promise->error = std::current_exception();
                }
            }
            state->Fail(std::move(promise->error), true);
            return true;
        }
        void await_suspend(std::coroutine_handle<>) noexcept {}
        void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return Final{this}; }
};

template <>
struct TaskPromise<void> : TaskPromiseBase<void> {
    Task<void> get_return_object() noexcept;

    void return_void() noexcept {}

    struct Final {
        TaskPromise* promise;
        bool await_ready() noexcept {
            auto state = promise->state;
            if (promise->error) {
                state->Fail(std::move(promise->error), true);
            } else {
                state->CompleteVoid(true);
            }
            return true;
        }
        void await_suspend(std::coroutine_handle<>) noexcept {}
        void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return Final{this}; }
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using ValueType = T;

    // An empty task refers to no operation; only assignment and Valid() work on it.
    Task() noexcept = default;

    bool Valid() const noexcept { return state_ != nullptr; }
    bool IsCompleted() const { return State()->IsCompleted(); }

    // True once finished with a failure (a cancellation included); does not observe it.
    bool IsFaulted() const { return IsCompleted() && State()->HasError(); }

    // The failure (observing it), or null on success. Only after completion.
    std::exception_ptr Exception() const {
        RequireCompleted();
        return State()->TakeError();
    }

    // Blocks until finished, then returns the result or throws the failure.
    T Get() & {
        State()->BlockUntilComplete();
        return detail::Extract<T>(state_, false);
    }
    T Get() && {
        State()->BlockUntilComplete();
        auto state = std::move(state_);
        return detail::Extract<T>(state, state.use_count() == 1);
    }

    // Blocks until finished, then throws the failure if there is one.
    void Wait() const {
        State()->BlockUntilComplete();
        if (auto error = State()->TakeError()) {
            std::rethrow_exception(error);
        }
    }

    auto operator co_await() const& { return detail::TaskAwaiter<T, false>(State()); }
    auto operator co_await() && {
        State();
        return detail::TaskAwaiter<T, true>(std::move(state_));
    }

    // Internal: the shared state, for combinators.
    const std::shared_ptr<detail::TaskState<T>>& StatePtr() const {
        State();
        return state_;
    }

private:
    friend struct detail::TaskPromise<T>;
    friend class TaskCompletionSource<T>;

    explicit Task(std::shared_ptr<detail::TaskState<T>> state) noexcept : state_(std::move(state)) {}

    const std::shared_ptr<detail::TaskState<T>>& State() const {
        if (state_ == nullptr) {
            throw std::logic_error("The task is empty");
        }
        return state_;
    }
    void RequireCompleted() const {
        if (!IsCompleted()) {
            throw std::logic_error("The task has not finished");
        }
    }

    std::shared_ptr<detail::TaskState<T>> state_;
};

template <typename T>
Task<T> detail::TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(this->state);
}

inline Task<void> detail::TaskPromise<void>::get_return_object() noexcept { return Task<void>(this->state); }

// A task completed by hand. Copies share the task; the first completion wins (the Try forms say
// whether it was theirs, the others throw std::logic_error when the task had already finished).
// Awaiters are resumed on their own executors, never inside the call that completes the task. When
// the last copy goes away with the task pending, the task fails with std::future_error
// (broken_promise) instead of staying pending for ever.
template <typename T>
class TaskCompletionSource {
public:
    TaskCompletionSource() : producer_(std::make_shared<detail::Producer<T>>()) {}

    Task<T> GetTask() const { return Task<T>(producer_->state); }

    template <typename U = T>
        requires(!std::is_void_v<T> && std::convertible_to<U &&, T>)
    bool TrySetResult(U&& value) const {
        return producer_->state->SetValue(std::forward<U>(value), false);
    }

    bool TrySetResult() const
        requires std::is_void_v<T>
    {
        return producer_->state->CompleteVoid(false);
    }

    bool TrySetException(std::exception_ptr error) const {
        if (!error) {
            throw std::invalid_argument("TrySetException needs an exception");
        }
        return producer_->state->Fail(std::move(error), false);
    }

    bool TrySetCanceled(CancellationToken token = {}) const {
        return TrySetException(std::make_exception_ptr(OperationCanceledException(std::move(token))));
    }

    template <typename U = T>
        requires(!std::is_void_v<T> && std::convertible_to<U &&, T>)
    void SetResult(U&& value) const {
        Require(TrySetResult(std::forward<U>(value)));
    }

    void SetResult() const
        requires std::is_void_v<T>
    {
        Require(TrySetResult());
    }

    void SetException(std::exception_ptr error) const { Require(TrySetException(std::move(error))); }
    void SetCanceled(CancellationToken token = {}) const { Require(TrySetCanceled(std::move(token))); }

private:
    static void Require(bool done) {
        if (!done) {
            throw std::logic_error("The task has already finished");
        }
    }

    std::shared_ptr<detail::Producer<T>> producer_;
};

// Finished tasks.
template <typename T>
Task<std::decay_t<T>> FromResult(T&& value) {
    TaskCompletionSource<std::decay_t<T>> source;
    source.SetResult(std::forward<T>(value));
    return source.GetTask();
}

Task<void> CompletedTask();

template <typename T = void>
Task<T> FromException(std::exception_ptr error) {
    TaskCompletionSource<T> source;
    source.SetException(std::move(error));
    return source.GetTask();
}

namespace detail {

// A task finished once every given state has finished, whatever the outcome.
Task<void> AllFinished(std::vector<std::shared_ptr<TaskStateBase>> states);

// The index of the first given state to finish; among states already finished, the lowest index.
Task<size_t> FirstFinished(std::vector<std::shared_ptr<TaskStateBase>> states);

// The outcome of a finished group: the first failure in order that is not a cancellation, else the
// first cancellation. Every failure counts as observed.
std::exception_ptr GroupError(const std::vector<std::shared_ptr<TaskStateBase>>& states);

template <typename T>
std::vector<std::shared_ptr<TaskStateBase>> States(const std::vector<Task<T>>& tasks) {
    std::vector<std::shared_ptr<TaskStateBase>> states;
    states.reserve(tasks.size());
    for (const auto& task : tasks) {
        states.push_back(task.StatePtr());
    }
    return states;
}

template <typename... Ts>
std::vector<std::shared_ptr<TaskStateBase>> States(const Task<Ts>&... tasks) {
    return {tasks.StatePtr()...};
}

inline Task<void> WhenAllStates(std::vector<std::shared_ptr<TaskStateBase>> states) {
    co_await AllFinished(states);
    if (auto error = GroupError(states)) {
        std::rethrow_exception(error);
    }
}

template <typename T>
Task<void> FireAndForgetBody(Task<T> task, std::function<void(std::exception_ptr)> onError);

}  // namespace detail

// Finishes when every task has finished: with their results in order, or with the first failure
// that is not a cancellation (else the first cancellation). The failures of all of them count as
// observed.
template <typename T>
    requires(!std::is_void_v<T>)
Task<std::vector<T>> WhenAll(std::vector<Task<T>> tasks) {
    co_await detail::WhenAllStates(detail::States(tasks));
    std::vector<T> results;
    results.reserve(tasks.size());
    for (auto& task : tasks) {
        results.push_back(co_await task);
    }
    co_return results;
}

inline Task<void> WhenAll(std::vector<Task<void>> tasks) { return detail::WhenAllStates(detail::States(tasks)); }

template <typename... Ts>
Task<void> WhenAll(const Task<Ts>&... tasks) {
    return detail::WhenAllStates(detail::States(tasks...));
}

// Finishes with the index of the first task to finish, successfully or not; when several have
// already finished, the lowest index. Observes none of them. Throws std::invalid_argument for no
// tasks.
template <typename T>
Task<size_t> WhenAny(const std::vector<Task<T>>& tasks) {
    return detail::FirstFinished(detail::States(tasks));
}

template <typename... Ts>
Task<size_t> WhenAny(const Task<Ts>&... tasks) {
    return detail::FirstFinished(detail::States(tasks...));
}

// Lets a task run on without a result: every failure is caught and handed to onError, which runs
// where the caller was (its executor; the pool from anywhere else). Without onError a failure is
// logged and dropped. A failure of onError goes to the unobserved-failure handler.
template <typename T>
void FireAndForget(Task<T> task, std::function<void(std::exception_ptr)> onError = {}) {
    static_cast<void>(detail::FireAndForgetBody(std::move(task), std::move(onError)));
}

namespace detail {

void LogDroppedFailure(const std::exception_ptr& error) noexcept;

template <typename T>
Task<void> FireAndForgetBody(Task<T> task, std::function<void(std::exception_ptr)> onError) {
    std::exception_ptr error;
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        if (onError) {
            onError(error);  // a throw here fails this task, which nobody observes: the handler gets it
        } else {
            LogDroppedFailure(error);
        }
    }
}

}  // namespace detail

}  // namespace Rivulo::Platform
