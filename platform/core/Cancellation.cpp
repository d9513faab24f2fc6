/*
 * Implements cancellation as one shared state that sources, tokens and registrations point to.
 * Register stores a callback under a numbered id, Cancel sets the flag and runs the stored
 * callbacks one by one, and disposing a registration takes its callback out again or waits for it
 * to finish. Tokens hold the state directly, while copies of a source share an owner whose
 * destruction drops the callbacks and the timer. The mutex guards all but the atomic flag and is
 * released while a callback runs.
 */
#include "platform/core/Cancellation.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/core/Executor.h"
#include "platform/core/Task.h"
#include "platform/core/TimerQueue.h"

namespace Rivulo::Platform {

namespace detail {

struct CancellationState {
    std::mutex mutex;
    std::condition_variable callbackDone;
    std::atomic<bool> cancelled{false};
    // Ids start at 1, which leaves 0 to mean that no callback is running.
    uint64_t nextId = 1;
    std::map<uint64_t, std::function<void()>> callbacks;  // in registration order
    uint64_t runningId = 0;
    std::thread::id runningThread;
    TimerQueue::Id timer = 0;

    void Cancel() noexcept {
        // The first caller alone gets past this. The flag is set before the mutex is taken, so a
        // Register holding the mutex either sees it or has stored its callback in time for the
        // loop below.
        if (cancelled.exchange(true)) {
            return;
        }
        std::unique_lock lock(mutex);
        TimerQueue::Id pendingTimer = std::exchange(timer, 0);
        // Looks up the first entry afresh each round, because the map can change while the mutex
        // is free. If callback 1 disposes registration 2, callback 2 is not run.
        while (!callbacks.empty()) {
            auto first = callbacks.begin();
            runningId = first->first;
            runningThread = std::this_thread::get_id();
            std::function<void()> callback = std::move(first->second);
            callbacks.erase(first);
            lock.unlock();
            try {
                callback();
            } catch (...) {
                ReportUnobservedFailure(std::current_exception());
            }
            // Destroys the captures before runningId is cleared, so a Dispose waiting on this
            // callback returns only once they are gone too.
            callback = nullptr;
            lock.lock();
            runningId = 0;
            callbackDone.notify_all();
        }
        lock.unlock();
        if (pendingTimer != 0) {
            TimerQueue::Instance().Cancel(pendingTimer);
        }
    }

    // The last source went away: nothing can cancel any more.
    void Orphan() noexcept {
        // Outlives the lock below, so destructors of captured objects run without the mutex; one
        // of them may dispose a registration on this same state.
        std::map<uint64_t, std::function<void()>> dropped;
        TimerQueue::Id pendingTimer;
        {
            std::lock_guard lock(mutex);
            dropped.swap(callbacks);
            pendingTimer = std::exchange(timer, 0);
        }
        if (pendingTimer != 0) {
            TimerQueue::Instance().Cancel(pendingTimer);
        }
    }
};

// Shared by the copies of one source; its end orphans the state.
struct CancellationOwner {
    std::shared_ptr<CancellationState> state = std::make_shared<CancellationState>();
    ~CancellationOwner() { state->Orphan(); }
};

}  // namespace detail

bool CancellationToken::IsCancellationRequested() const noexcept {
    return state_ != nullptr && state_->cancelled.load(std::memory_order_acquire);
}

void CancellationToken::ThrowIfCancellationRequested() const {
    if (IsCancellationRequested()) {
        throw OperationCanceledException(*this);
    }
}

CancellationTokenRegistration CancellationToken::Register(std::function<void()> callback) const {
    if (state_ == nullptr || !callback) {
        return {};
    }
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled.load(std::memory_order_acquire)) {
            uint64_t id = state_->nextId++;
            state_->callbacks.emplace(id, std::move(callback));
            return CancellationTokenRegistration(state_, id);
        }
    }
    // Already cancelled: the callback runs here without the mutex, and an exception from it
    // reaches the caller, unlike in Cancel.
    callback();
    return {};
}

CancellationTokenRegistration::CancellationTokenRegistration(CancellationTokenRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationTokenRegistration& CancellationTokenRegistration::operator=(
    CancellationTokenRegistration&& other) noexcept {
    if (this != &other) {
        Dispose();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void CancellationTokenRegistration::Dispose() noexcept {
    // Moving the state out turns a second Dispose into a no-op.
    std::shared_ptr<detail::CancellationState> state = std::move(state_);
    if (state == nullptr) {
        return;
    }
    std::function<void()> dropped;  // destroyed outside the lock
    std::unique_lock lock(state->mutex);
    auto it = state->callbacks.find(id_);
    if (it != state->callbacks.end()) {
        dropped = std::move(it->second);
        state->callbacks.erase(it);
    } else if (state->runningId == id_ && state->runningThread != std::this_thread::get_id()) {
        // Waits for its own id to finish, not for 0: if callback 3 ends and 4 starts before this
        // thread wakes, the wait for 3 is still over. The running thread itself skips the wait,
        // which could never end.
        state->callbackDone.wait(lock, [&] { return state->runningId != id_; });
    }
    lock.unlock();
    id_ = 0;
}

CancellationTokenSource::CancellationTokenSource() : owner_(std::make_shared<detail::CancellationOwner>()) {}

CancellationToken CancellationTokenSource::Token() const noexcept { return CancellationToken(owner_->state); }

bool CancellationTokenSource::IsCancellationRequested() const noexcept {
    return owner_->state->cancelled.load(std::memory_order_acquire);
}

void CancellationTokenSource::Cancel() noexcept { owner_->state->Cancel(); }

void CancellationTokenSource::CancelAfter(IClock::Duration delay, IClock& clock) {
    auto& state = owner_->state;
    if (state->cancelled.load(std::memory_order_acquire)) {
        return;
    }
    if (delay <= IClock::Duration::zero()) {
        Cancel();
        return;
    }
    // A weak reference, so a pending timer does not keep the state alive.
    std::weak_ptr<detail::CancellationState> weak = state;
    auto id = detail::TimerQueue::Instance().Schedule(clock, clock.Now() + delay, [weak] {
        if (auto s = weak.lock()) {
            // Callbacks are other people's code: keep them off the timer thread.
            if (!PoolExecutor().Post([s] { s->Cancel(); })) {
                // The pool did not take the work, so the cancellation runs on the timer thread
                // rather than being lost.
                s->Cancel();
            }
        }
    });
    detail::TimerQueue::Id previous;
    {
        std::lock_guard lock(state->mutex);
        // Swapping under the mutex hands each timer id to a single taker. After calls with 5 s and
        // then 1 s, the second gets the first timer's id back and removes it.
        previous = std::exchange(state->timer, id);
    }
    if (previous != 0) {
        detail::TimerQueue::Instance().Cancel(previous);
    }
}

bool IsCancellation(const std::exception_ptr& error) noexcept {
    // Rethrowing a null exception_ptr is undefined, so null is answered first.
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const OperationCanceledException&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace Rivulo::Platform
