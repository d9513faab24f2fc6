/*
 * Reduces the timeout forms to one optional span and implements events with a mutex, a condition
 * variable and two flags. Set and Close change a flag under the lock and wake the waiters, which
 * test both flags again in WaitFor.
 */
#include "engine/core/WaitHandle.h"

#include "engine/core/Errors.h"

namespace Zelvano::Common {

namespace {

// Longer timeouts are waits for ever; this keeps Now() + timeout from overflowing.
constexpr WaitHandle::Duration kForever = std::chrono::hours(24 * 365 * 100);

}  // namespace

bool WaitHandle::WaitOne(int32_t millisecondsTimeout) {
    if (millisecondsTimeout == -1) {
        return WaitFor(std::nullopt);
    }
    if (millisecondsTimeout < 0) {
        throw ArgumentOutOfRangeException("millisecondsTimeout");
    }
    return WaitFor(std::chrono::milliseconds(millisecondsTimeout));
}

bool WaitHandle::WaitOne(Duration timeout) {
    if (timeout == std::chrono::milliseconds(-1)) {
        return WaitFor(std::nullopt);
    }
    if (timeout < Duration::zero()) {
        throw ArgumentOutOfRangeException("timeout");
    }
    return WaitFor(timeout);
}

EventWaitHandle::EventWaitHandle(bool initialState, EventResetMode mode, Clock& clock)
    : WaitHandle(clock), mode_(mode), signalled_(initialState) {}

void EventWaitHandle::Set() {
    std::lock_guard lock(mutex_);
    if (closed_ || signalled_) {
        return;
    }
    signalled_ = true;
    // Wakes every waiter even for an auto-reset event: the first to get the lock clears the flag
    // and the others go back to waiting.
    cv_.notify_all();
}

void EventWaitHandle::Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool EventWaitHandle::IsSet() const {
    std::lock_guard lock(mutex_);
    return signalled_;
}

bool EventWaitHandle::WaitFor(std::optional<Duration> timeout) {
    std::unique_lock lock(mutex_);
    auto done = [this] { return signalled_ || closed_; };
    if (!timeout || *timeout >= kForever) {
        cv_.wait(lock, done);
    } else {
        auto& clock = GetClock();
        // Fixed once, so early wake-ups do not lengthen the wait.
        const auto deadline = clock.Now() + *timeout;
        while (!done()) {
            // After a true result the flags are still tested below, so an event set right at the
            // deadline counts as signalled.
            if (clock.WaitUntil(lock, cv_, deadline)) {
                break;
            }
        }
    }
    // Tested before the signal, so a closed event fails its waiters even if it was set.
    if (closed_) {
        throw Client::ObjectDisposedException("WaitHandle");
    }
    if (!signalled_) {
        return false;
    }
    // Cleared under the same lock that saw it set, so two waiters cannot both take one signal.
    if (mode_ == EventResetMode::AutoReset) {
        signalled_ = false;
        }
    return true;
}

void EventWaitHandle::Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
}

}  // namespace Zelvano::Common
