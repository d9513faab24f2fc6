#pragma once

// Cancellation: a CancellationTokenSource hands out CancellationTokens; Cancel() on the source runs
// the callbacks registered on its tokens and fails the operations that watch them with
// OperationCanceledException.
//
//  - Sources and tokens are cheap handles to one shared state; copies see the same cancellation.
//    A default token (CancellationToken::None()) can never be cancelled.
//  - Register() runs the callback at once, on the calling thread, when the token is already
//    cancelled; otherwise Cancel() runs it on the thread that cancels, once, in the order of
//    registration. A callback that throws is reported to the unobserved-failure handler (Task.h):
//    Cancel() never throws.
//  - Disposing a registration (or destroying it) removes the callback; when the callback is running
//    on another thread at that moment, it waits until it has returned, so nothing the callback uses
//    goes away under it. A callback may dispose its own registration.
//  - When the last copy of a source goes away nobody can cancel any more: the registered callbacks
//    are dropped and a pending CancelAfter() is removed.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "platform/core/Clock.h"

namespace Rivulo::Platform {

namespace detail {
struct CancellationState;
struct CancellationOwner;
}  // namespace detail

class CancellationTokenRegistration;

class CancellationToken {
public:
    CancellationToken() noexcept = default;

    static CancellationToken None() noexcept { return {}; }

    bool IsCancellationRequested() const noexcept;
    bool CanBeCanceled() const noexcept { return state_ != nullptr; }

    // Throws OperationCanceledException carrying this token when it is cancelled.
    void ThrowIfCancellationRequested() const;

    [[nodiscard]] CancellationTokenRegistration Register(std::function<void()> callback) const;

    friend bool operator==(const CancellationToken& a, const CancellationToken& b) noexcept {
        return a.state_ == b.state_;
    }

private:
    friend class CancellationTokenSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state) noexcept
        : state_(std::move(state)) {}

    std::shared_ptr<detail::CancellationState> state_;
};

class CancellationTokenRegistration {
public:
    CancellationTokenRegistration() noexcept = default;
    CancellationTokenRegistration(CancellationTokenRegistration&& other) noexcept;
    CancellationTokenRegistration& operator=(CancellationTokenRegistration&& other) noexcept;
    ~CancellationTokenRegistration() { Dispose(); }

    CancellationTokenRegistration(const CancellationTokenRegistration&) = delete;
    CancellationTokenRegistration& operator=(const CancellationTokenRegistration&) = delete;

    // Removes the callback (see the header's notes on a callback that is running). Idempotent.
    void Dispose() noexcept;

private:
    friend class CancellationToken;
    CancellationTokenRegistration(std::shared_ptr<detail::CancellationState> state, uint64_t id) noexcept
        : state_(std::move(state)), id_(id) {}

    std::shared_ptr<detail::CancellationState> state_;
    uint64_t id_ = 0;
};

class CancellationTokenSource {
public:
    CancellationTokenSource();

    CancellationToken Token() const noexcept;
    bool IsCancellationRequested() const noexcept;

    // Cancels and runs the registered callbacks on this thread; a second call does nothing.
    void Cancel() noexcept;

    // Cancels once `delay` has passed on `clock` (the callbacks then run on a pool thread). A later
    // call replaces the earlier one.
    void CancelAfter(IClock::Duration delay, IClock& clock = SystemClock::Instance());

private:
    std::shared_ptr<detail::CancellationOwner> owner_;
};

// The failure of an operation stopped by a cancellation token; carries that token.
class OperationCanceledException : public std::exception {
public:
    explicit OperationCanceledException(CancellationToken token = {}) noexcept : token_(std::move(token)) {}

    const char* what() const noexcept override { return "The operation was canceled."; }
    const CancellationToken& Token() const noexcept { return token_; }

private:
    CancellationToken token_;
};

// True when `error` holds an OperationCanceledException.
bool IsCancellation(const std::exception_ptr& error) noexcept;

}  // namespace Rivulo::Platform
