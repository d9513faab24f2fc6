/*
 * Holds the untyped half of tasks: completion, waiters, blocking, the group operations and the
 * reporting of failures nobody took. A state collects waiters under its mutex until Complete marks
 * it finished and swaps them out; RunWaiters then runs callbacks inline and sends coroutines to
 * their executors, with no state lock held. AllFinished and FirstFinished are built on those
 * callbacks and finish a TaskCompletionSource of their own. A failure still unobserved when its
 * state is destroyed goes to the process-wide handler, or to the log without one.
 */
#include "platform/core/Task.h"

#include <algorithm>

#include "platform/core/ExceptionText.h"
#include "platform/core/Log.h"

namespace Rivulo::Platform {

namespace {

constexpr Logger log{"Async"};

std::string Describe(const std::exception_ptr& error) {
    return Rivulo::Platform::ExceptionMessage(error, "an unknown exception");
}

struct HandlerSlot {
    std::mutex mutex;
    // Shared and const, so a reporter can copy the pointer under the lock and call the handler
    // without it. A handler may then install another one without deadlock.
    std::shared_ptr<const UnobservedFailureHandler> handler;
};

// Never destroyed: task states may die on threads that outlive static destruction.
HandlerSlot& Slot() {
    static HandlerSlot* slot = new HandlerSlot();
    return *slot;
}

}  // namespace

UnobservedFailureHandler SetUnobservedFailureHandler(UnobservedFailureHandler handler) {
    auto next = handler ? std::make_shared<const UnobservedFailureHandler>(std::move(handler)) : nullptr;
    HandlerSlot& slot = Slot();
    std::shared_ptr<const UnobservedFailureHandler> previous;
    {
        std::lock_guard lock(slot.mutex);
        previous = std::exchange(slot.handler, std::move(next));
    }
    // Returns a copy, since another thread may still be calling the old handler through its own
    // pointer.
    return previous ? *previous : UnobservedFailureHandler{};
}

void ReportUnobservedFailure(std::exception_ptr error) noexcept {
    if (!error) {
        return;
    }
    try {
        std::shared_ptr<const UnobservedFailureHandler> handler;
        {
            HandlerSlot& slot = Slot();
            std::lock_guard lock(slot.mutex);
            handler = slot.handler;
        }
        if (handler) {
            (*handler)(error);
        } else {
            log.Write("a task failed and nobody observed it: {}", Describe(error));
        }
    } catch (...) {
        // Logging can throw as well, and an exception leaving this noexcept function, which the
        // state's destructor calls, would end the process.
        try {
            log.Write("the unobserved-failure handler failed: {}", Describe(std::current_exception()));
        } catch (...) {
        }
    }
}

Task<void> CompletedTask() {
    TaskCompletionSource<void> source;
    // Completed before the local source goes away, so its Producer finds nothing pending to fail
    // with broken_promise.
    source.SetResult();
    return source.GetTask();
}

namespace detail {

TaskStateBase::~TaskStateBase() {
    // Needs no lock, as the last reference is gone. Producer passes false for reportable_, so an
    // abandoned source's broken_promise is not reported here.
    if (error_ && !observed_ && reportable_) {
        ReportUnobservedFailure(error_);
    }
}

bool TaskStateBase::AddContinuation(std::coroutine_handle<> h, std::shared_ptr<ExecutorAnchor> executor) {
    std::lock_guard lock(mutex_);
    if (completed_) {
        return false;
    }
    // Coroutine waiters carry id 0; callback ids start at 1.
    waiters_.push_back(Waiter{h, std::move(executor), {}, 0});
    return true;
}

uint64_t TaskStateBase::AddCallback(std::function<void()> callback) {
    {
        std::lock_guard lock(mutex_);
        if (!completed_) {
            uint64_t id = nextCallbackId_++;
            waiters_.push_back(Waiter{{}, nullptr, std::move(callback), id});
            return id;
        }
    }
    // Called after the lock is released, so the callback may use this state, whose mutex is not
    // recursive.
    callback();
    return 0;
}

void TaskStateBase::RemoveCallback(uint64_t id) noexcept {
    // AddCallback returns 0 for a callback it has already run. Searching for 0 would match a
    // coroutine waiter and erase it, and that coroutine would never resume.
    if (id == 0) {
        return;
    }
    std::function<void()> dropped;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(), [id](const Waiter& w) { return w.id == id; });
    // Not found once the task has completed, because Complete took the list. The callback may then
    // still be running, or yet to run, after this returns.
    if (it != waiters_.end()) {
        dropped = std::move(it->callback);
        waiters_.erase(it);
    }
}

std::exception_ptr TaskStateBase::TakeError() noexcept {
    std::lock_guard lock(mutex_);
    observed_ = true;
    return error_;
}

bool TaskStateBase::HasError() const noexcept {
    std::lock_guard lock(mutex_);
    return error_ != nullptr;
}

void TaskStateBase::BlockUntilComplete() {
    // Comes before the thread check, so a finished task can be read on any thread.
    if (IsCompleted()) {
        return;
    }
    if (!CurrentThreadMayBlock()) {
        throw std::logic_error(
            "Blocking on an unfinished task on the thread of a single-thread executor would deadlock");
    }
    struct Signal {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared with the callback, because the waiter may return while the completing thread is still
    // inside notify_all.
    auto signal = std::make_shared<Signal>();
    AddCallback([signal] {
        std::lock_guard lock(signal->mutex);
        signal->done = true;
        signal->cv.notify_all();
    });
    // Locked only after AddCallback, which may run the callback right here if the task has just
    // finished; that callback takes the same mutex. The predicate then sees done already true.
    std::unique_lock lock(signal->mutex);
    signal->cv.wait(lock, [&] { return signal->done; });
}

bool TaskStateBase::Fail(std::exception_ptr error, bool fromCoroutine, bool reportIfUnobserved) {
    return Complete(
        [&] {
            // Runs only if this call wins the completion, so a late Fail leaves the first outcome
            // untouched.
            error_ = std::move(error);
            reportable_ = reportIfUnobserved;
        },
        fromCoroutine);
}

bool TaskStateBase::CompleteVoid(bool fromCoroutine) {
    return Complete([] {}, fromCoroutine);
}

void TaskStateBase::RunWaiters(std::vector<Waiter>& waiters, bool fromCoroutine) noexcept {
    for (auto& w : waiters) {
        if (w.callback) {
            try {
                w.callback();
            } catch (...) {
                // Reported and passed over, so the remaining waiters still get their turn.
                ReportUnobservedFailure(std::current_exception());
            }
        } else if (fromCoroutine && InResumeLoop() && IsCurrentAnchor(w.executor)) {
            // Due right here: runs when the finishing coroutine has returned, without nesting.
            DeferHere(w.handle);
        } else {
            // Completions from a TaskCompletionSource pass fromCoroutine as false and so always
            // come this way.
            Dispatch(w.executor, w.handle);
        }
    }
}

Task<void> AllFinished(std::vector<std::shared_ptr<TaskStateBase>> states) {
    struct Group {
        std::atomic<size_t> remaining;
        TaskCompletionSource<void> source;
        explicit Group(size_t n) : remaining(n) {}
    };
    if (states.empty()) {
        return CompletedTask();
    }
    auto group = std::make_shared<Group>(states.size());
    Task<void> all = group->source.GetTask();
    for (auto& state : states) {
        state->AddCallback([group] {
            // fetch_sub returns the count before the decrement: three states see 3, 2 and 1, and
            // the one that sees 1 completes the group. Callbacks on states already finished run
            // inside this loop.
            if (group->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                group->source.TrySetResult();
            }
        });
    }
    return all;
}

Task<size_t> FirstFinished(std::vector<std::shared_ptr<TaskStateBase>> states) {
    if (states.empty()) {
        throw std::invalid_argument("WhenAny needs at least one task");
    }
    for (size_t i = 0; i < states.size(); ++i) {
        if (states[i]->IsCompleted()) {
            return FromResult(i);
        }
    }
    // Weak references: the callbacks live in these states, so strong ones would keep every loser
    // alive through the others.
    struct Race {
        TaskCompletionSource<size_t> source;
        std::mutex mutex;
        bool decided = false;
        std::vector<std::pair<std::weak_ptr<TaskStateBase>, uint64_t>> entries;
    };
    auto race = std::make_shared<Race>();
    Task<size_t> first = race->source.GetTask();
    for (size_t i = 0; i < states.size() && !first.IsCompleted(); ++i) {
        uint64_t id = states[i]->AddCallback([race, i] {
            // The source arbitrates: the first callback to set the result wins and the others stop
            // here.
            if (!race->source.TrySetResult(i)) {
                return;
            }
            // Take back the callbacks on the losers, so that a long-lived task raced many times
            // does not pile them up.
            std::vector<std::pair<std::weak_ptr<TaskStateBase>, uint64_t>> entries;
            {
                std::lock_guard lock(race->mutex);
                race->decided = true;
                entries.swap(race->entries);
            }
            for (auto& [weak, callbackId] : entries) {
                if (auto state = weak.lock()) {
                    state->RemoveCallback(callbackId);
                }
            }
        });
        std::unique_lock lock(race->mutex);
        // The winner may have emptied the entries before this callback was recorded. For example,
        // task 0 finishes while task 1 is being registered: nobody else would take back the
        // callback on task 1, so it is done here.
        if (race->decided) {
            lock.unlock();
            states[i]->RemoveCallback(id);
        } else {
            race->entries.emplace_back(states[i], id);
        }
    }
    return first;
}

std::exception_ptr GroupError(const std::vector<std::shared_ptr<TaskStateBase>>& states) {
    std::exception_ptr firstCancel;
    std::exception_ptr firstFailure;
    for (const auto& state : states) {
        // Visits every state without stopping early, since TakeError also marks the failure
        // observed. A cancellation, then failure A, then failure B gives A.
        if (auto error = state->TakeError()) {
            if (IsCancellation(error)) {
                if (!firstCancel) {
                    firstCancel = error;
                }
            } else if (!firstFailure) {
                firstFailure = error;
            }
        }
    }
    return firstFailure ? firstFailure : firstCancel;
}

void LogDroppedFailure(const std::exception_ptr& error) noexcept {
    try {
        log.Write("a fire-and-forget task failed: {}", Describe(error));
    } catch (...) {
    }
}

}  // namespace detail

}  // namespace Rivulo::Platform
