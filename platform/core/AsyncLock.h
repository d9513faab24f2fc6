#pragma once

// AsyncLock: mutual exclusion that is awaited instead of blocking a thread.
//
//   auto handle = co_await lock.LockAsync();   // held until `handle` is disposed or destroyed
//
//  - One holder at a time; not re-entrant (a holder that asks again waits for itself).
//  - Waiters obtain the lock first in, first out.
//  - LockAsync(token): when the token is cancelled before the lock is handed to this waiter (or is
//    cancelled already), the task fails with OperationCanceledException carrying the token and the
//    lock is not taken. The hand-over and the cancellation are decided under one lock: a waiter is
//    either given the lock or cancelled, never both, and a slot is never lost.
//  - The handle (AsyncLockResult) is move-only and releases exactly once: Dispose() or its
//    destructor; a second Dispose() does nothing. A handle nobody took (an abandoned LockAsync task)
//    releases when the task goes away.
//  - The waiter's continuation runs where its await resumes (Task.h), never inside the Dispose()
//    that handed it the lock.
//  - Handles keep the lock's state alive: a handle may outlive its AsyncLock.

#include <cstddef>
#include <memory>

#include "platform/core/Cancellation.h"
#include "platform/core/Task.h"

namespace Rivulo::Platform {

class AsyncLock {
    struct State;

public:
    class AsyncLockResult {
    public:
        AsyncLockResult() noexcept = default;
        AsyncLockResult(AsyncLockResult&& other) noexcept = default;
        AsyncLockResult& operator=(AsyncLockResult&& other) noexcept;
        ~AsyncLockResult() { Dispose(); }

        AsyncLockResult(const AsyncLockResult&) = delete;
        AsyncLockResult& operator=(const AsyncLockResult&) = delete;

        // Releases the lock (once; later calls do nothing).
        void Dispose() noexcept;

        // True until disposed or moved from.
        bool OwnsLock() const noexcept { return state_ != nullptr; }

    private:
        friend class AsyncLock;
        explicit AsyncLockResult(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}

        std::shared_ptr<State> state_;
    };

    AsyncLock();

    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;

    // Finished at once when the lock is free, else once it is handed to this caller.
    Task<AsyncLockResult> LockAsync();
    Task<AsyncLockResult> LockAsync(CancellationToken token);

    // For tests and diagnostics.
    bool IsHeld() const;
    size_t WaiterCount() const;

private:
    std::shared_ptr<State> state_;
};

}  // namespace Rivulo::Platform
