/*
 * Turns a timer on a clock into a task that either the timer or the token completes. The timer's
 * callback owns the shared Pending, while the token's callback only watches it.
 */
#include "platform/core/Delay.h"

#include <mutex>

#include "platform/core/TimerQueue.h"

namespace Rivulo::Platform {

Task<void> Delay(IClock& clock, IClock::Duration span, CancellationToken token) {
    // Tested before the span, so a cancelled token fails even a zero-length delay.
    if (token.IsCancellationRequested()) {
        return FromException(std::make_exception_ptr(OperationCanceledException(token)));
    }
    if (span <= IClock::Duration::zero()) {
        return CompletedTask();
    }
    struct Pending {
        TaskCompletionSource<void> source;
        std::mutex mutex;
        bool fired = false;
        CancellationTokenRegistration registration;
    };
    auto pending = std::make_shared<Pending>();
    Task<void> task = pending->source.GetTask();
    auto& timers = detail::TimerQueue::Instance();
    auto id = timers.Schedule(clock, clock.Now() + span, [pending] {
        CancellationTokenRegistration registration;
        {
            std::lock_guard lock(pending->mutex);
            pending->fired = true;
            // Taken out under the lock but disposed of after it, so Dispose() does not run with
            // the mutex held.
            registration = std::move(pending->registration);
        }
        pending->source.TrySetResult();
        registration.Dispose();
    });
    if (token.CanBeCanceled()) {
        // The callback holds no strong reference to `pending`: the registration lives inside it.
        std::weak_ptr<Pending> weak = pending;
        auto registration = token.Register([weak, id, token] {
            // Held before the timer goes: removing it drops the timer's reference.
            auto p = weak.lock();
            // Only a Cancel() that returns true completes the task as cancelled; otherwise the
            // outcome is left to the timer's callback.
            if (p && detail::TimerQueue::Instance().Cancel(id)) {
                p->source.TrySetCanceled(token);
            }
        });
        std::unique_lock lock(pending->mutex);
        // The timer may fire before this point. Its callback has then already emptied the field,
        // and a registration stored now would not be disposed of there.
        if (!pending->fired) {
            pending->registration = std::move(registration);
        }
    }
    return task;
}

}  // namespace Rivulo::Platform
