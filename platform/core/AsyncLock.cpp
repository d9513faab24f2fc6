#include "platform/core/AsyncLock.h"

#include <list>
#include <mutex>
#include <utility>

namespace Rivulo::Platform {

struct AsyncLock::State : std::enable_shared_from_this<AsyncLock::State> {
    struct Waiter;
    using Queue = std::list<std::shared_ptr<Waiter>>;

    // Everything but `source` is guarded by State::mutex.
    struct Waiter {
        TaskCompletionSource<AsyncLockResult> source;
        bool queued = false;
        Queue::iterator position;
        CancellationTokenRegistration registration;
    };

    mutable std::mutex mutex;
    bool held = false;
    Queue waiters;  // first in, first out

    void Release() noexcept {
        std::shared_ptr<Waiter> next;
        CancellationTokenRegistration registration;
        {
            std::lock_guard lock(mutex);
            if (waiters.empty()) {
                held = false;
                return;
            }
            // The slot passes straight to the next waiter: `held` stays true. From here on a
            // cancellation finds the waiter gone and leaves it alone.
            next = std::move(waiters.front());
            waiters.pop_front();
            next->queued = false;
            registration = std::move(next->registration);
        }
        // Outside the lock: disposing waits for a cancellation callback running elsewhere, and that
        // callback takes the lock.
        registration.Dispose();
        next->source.TrySetResult(AsyncLockResult(shared_from_this()));
    }

    // True when the waiter was still queued and is now removed.
    bool Withdraw(const std::shared_ptr<Waiter>& w) {
        std::lock_guard lock(mutex);
        if (!w->queued) {
            return false;
        }
        waiters.erase(w->position);
        w->queued = false;
        return true;
    }
};

AsyncLock::AsyncLockResult& AsyncLock::AsyncLockResult::operator=(AsyncLockResult&& other) noexcept {
    if (this != &other) {
        Dispose();
        state_ = std::move(other.state_);
    }
    return *this;
}

void AsyncLock::AsyncLockResult::Dispose() noexcept {
    if (auto state = std::move(state_)) {
        state->Release();
    }
}

AsyncLock::AsyncLock() : state_(std::make_shared<State>()) {}

Task<AsyncLock::AsyncLockResult> AsyncLock::LockAsync() { return LockAsync(CancellationToken::None()); }

Task<AsyncLock::AsyncLockResult> AsyncLock::LockAsync(CancellationToken token) {
    if (token.IsCancellationRequested()) {
        return FromException<AsyncLockResult>(std::make_exception_ptr(OperationCanceledException(token)));
    }
    auto waiter = std::make_shared<State::Waiter>();
    Task<AsyncLockResult> task = waiter->source.GetTask();
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->held) {
            state_->held = true;
            waiter->source.TrySetResult(AsyncLockResult(state_));
            return task;
        }
        waiter->position = state_->waiters.insert(state_->waiters.end(), waiter);
        waiter->queued = true;
    }
    if (token.CanBeCanceled()) {
        // Weak references: the registration lives in the waiter.
        std::weak_ptr<State> weakState = state_;
        std::weak_ptr<State::Waiter> weakWaiter = waiter;
        auto registration = token.Register([weakState, weakWaiter, token] {
            auto state = weakState.lock();
            auto w = weakWaiter.lock();
            if (state && w && state->Withdraw(w)) {
                w->source.TrySetCanceled(token);
            }
            // Otherwise the lock was handed over first, and the hand-over stands.
        });
        std::unique_lock lock(state_->mutex);
        if (waiter->queued) {
            waiter->registration = std::move(registration);
        } else {
            // Handed the lock or cancelled meanwhile; the registration is not needed any more.
            lock.unlock();
            registration.Dispose();
        }
    }
    return task;
}

bool AsyncLock::IsHeld() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
}

size_t AsyncLock::WaiterCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiters.size();
}

}  // namespace Rivulo::Platform
