/*
 * Runs handlers at their due times on one dedicated thread, which sleeps until the earliest entry
 * of a sorted list is due. Callers change the list under the mutex and wake the thread when its
 * sleep may no longer fit. A due item is taken out of the list, its handler runs without the lock,
 * and the item goes back in if it is to repeat. While it is out, runningId and runningRemoved let
 * Remove, Clear and Dispose still cancel the repeat.
 */
#include "engine/core/TimeoutDispatcher.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/core/Errors.h"
#include "engine/core/ExceptionText.h"
#include "platform/core/Log.h"

namespace Zelvano::Common {

namespace {

constexpr Rivulo::Platform::Logger log{"TimeoutDispatcher"};
// At most one failure report per interval, so a handler that keeps failing on a short timeout
// cannot flood the log.
constexpr auto kFailureLogInterval = std::chrono::minutes(1);

std::atomic<uint32_t> timeout_ids{1};

// Skips 0, which runningId uses for "no handler running".
uint32_t NextId() {
    uint32_t id = timeout_ids.fetch_add(1, std::memory_order_relaxed);
    while (id == 0) {  // after wrapping around
        id = timeout_ids.fetch_add(1, std::memory_order_relaxed);
    }
    return id;
}

}  // namespace

// Id 7 with a trigger 12.5 seconds after the clock's epoch gives "7 (12.500s)".
std::string TimeoutItem::ToString() const {
    const double seconds = std::chrono::duration<double>(Trigger.time_since_epoch()).count();
    return fmt::format("{0} ({1:.3f}s)", Id, seconds);
}

// Held by shared pointer from both the dispatcher and its thread, so the state outlives a
// dispatcher that is destroyed inside one of its own handlers.
struct TimeoutDispatcher::Impl {
    explicit Impl(Clock& c) : clock(c) {}

    // Held by reference: the clock must outlive the dispatcher and its thread.
    Clock& clock;
    mutable std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;  // the list changed: the timer thread recomputes its sleep
    bool disposed = false;
    std::vector<TimeoutItem> timeouts;  // sorted by Trigger; equal triggers in insertion order
    // The item whose handler is running, which is not in the list at that time; 0 when none is.
    uint32_t runningId = 0;
    bool runningRemoved = false;
    std::thread thread;

    // Timer thread only.
    std::optional<Clock::TimePoint> lastFailureLog;
    uint64_t suppressedFailures = 0;

    // Needs the mutex held. Inserting after equal triggers keeps their order, and the thread is
    // woken only for a new front entry, since any other leaves its wake-up time unchanged.
    void InsertLocked(TimeoutItem item) {
        auto at = std::upper_bound(timeouts.begin(), timeouts.end(), item.Trigger,
                                   [](const auto& trigger, const TimeoutItem& i) { return trigger < i.Trigger; });
        const bool head = at == timeouts.begin();
        timeouts.insert(at, std::move(item));
        if (head) {
            signalled = true;
            cv.notify_all();
        }
    }

    // Runs on the timer thread without the mutex, which is enough because the two fields it
    // changes belong to that thread.
    void ReportFailure(uint32_t id, std::exception_ptr failure) {
        const auto now = clock.Now();
        if (lastFailureLog && now - *lastFailureLog < kFailureLogInterval) {
            ++suppressedFailures;
            return;
        }
        lastFailureLog = now;
        if (suppressedFailures > 0) {
            log.Write("timeout {} failed: {} ({} more failures not shown)", id, DescribeException(failure),
                      suppressedFailures);
        } else {
            log.Write("timeout {} failed: {}", id, DescribeException(failure));
        }
        suppressedFailures = 0;
    }

    static void TimerThread(const std::shared_ptr<Impl>& self) {
        pthread_setname_np(pthread_self(), "zv-timeouts");
        std::unique_lock lock(self->mutex);
        for (;;) {
            if (self->disposed) {
                return;
            }
            // Cleared under the mutex just before the list is read, so a change made earlier is
            // seen in the list itself and a later one sets the flag again.
            self->signalled = false;
            if (self->timeouts.empty()) {
                self->cv.wait(lock, [&] { return self->signalled || self->disposed; });
                continue;
            }
            const auto trigger = self->timeouts.front().Trigger;
            // However the wait ends, the loop starts over and looks at the front entry and the
            // clock afresh, because the list may have changed while the mutex was released.
            if (self->clock.Now() < trigger) {
                while (!self->signalled && !self->disposed) {
                    if (self->clock.WaitUntil(lock, self->cv, trigger)) {
                        break;
                    }
                }
                continue;
            }

            TimeoutItem item = std::move(self->timeouts.front());
            self->timeouts.erase(self->timeouts.begin());
            self->runningId = item.Id;
            self->runningRemoved = false;
            // Handlers run unlocked so that they can call Add, Remove or Dispose on this
            // dispatcher; the mutex is not recursive.
            lock.unlock();

            bool again = false;
            std::exception_ptr failure;
            try {
                again = item.Handler(item.State, item.Timeout);
            } catch (...) {
                // Kept rather than let out: an exception leaving the thread function would end the
                // process.
                failure = std::current_exception();
            }
            if (failure) {
                self->ReportFailure(item.Id, failure);
            }

            lock.lock();
            self->runningId = 0;
            // A failure counts as a wish to run again, but a removal or disposal during the
            // handler overrides both.
            const bool keep = !self->disposed && !self->runningRemoved && (again || failure);
            if (keep) {
                if (failure) {
                    // Counts a full timeout from now if the handler ran late: due at 10 s with a
                    // timeout of 5 s and failing at 12 s, it is next due at 17 s, not 15 s.
                    item.Trigger = std::max(item.Trigger + item.Timeout, self->clock.Now() + item.Timeout);
                } else {
                    // Counts from the due time, not from the end of the handler, so the schedule
                    // does not drift: due at 10 s and done at 12 s, it is next due at 15 s.
                    item.Trigger += item.Timeout;
                }
                self->InsertLocked(std::move(item));
            } else {
                // The handler may own things whose destruction calls back into this dispatcher.
                lock.unlock();
                item = TimeoutItem{};
                // Taken again because the top of the loop expects the mutex to be held.
                lock.lock();
            }
        }
    }
};

TimeoutDispatcher::TimeoutDispatcher(Clock& clock) : impl_(std::make_shared<Impl>(clock)) {
    impl_->thread = std::thread([self = impl_] { Impl::TimerThread(self); });
}

TimeoutDispatcher::~TimeoutDispatcher() {
    Dispose();
    if (impl_->thread.joinable()) {
        // The last owner may let go inside a handler, and a thread cannot join itself.
        if (impl_->thread.get_id() == std::this_thread::get_id()) {
            impl_->thread.detach();  // the thread keeps its state alive and ends on its own
        } else {
            impl_->thread.join();
        }
    }
}

uint32_t TimeoutDispatcher::Add(Duration timeout, TimeoutHandler handler, std::any state) {
    // Declared before the lock, so if the disposed check throws, the handler and state are
    // destroyed after the mutex is released.
    TimeoutItem item;
    item.Timeout = timeout;
    item.Handler = std::move(handler);
    item.State = std::move(state);
    std::lock_guard lock(impl_->mutex);
    if (impl_->disposed) {
        throw Client::ObjectDisposedException("TimeoutDispatcher");
    }
    item.Id = NextId();
    item.Trigger = impl_->clock.Now() + timeout;
    const uint32_t id = item.Id;
    impl_->InsertLocked(std::move(item));
    return id;
}

uint32_t TimeoutDispatcher::Add(uint32_t timeoutMilliseconds, TimeoutHandler handler, std::any state) {
    return Add(std::chrono::milliseconds(timeoutMilliseconds), std::move(handler), std::move(state));
}

// Does not wait for a running handler: it only stops that handler from being scheduled again, so
// the handler may still be at work when this returns. An unknown or finished id is ignored.
void TimeoutDispatcher::Remove(uint32_t id) {
    TimeoutItem removed;
    std::lock_guard lock(impl_->mutex);
    if (impl_->disposed) {
        throw Client::ObjectDisposedException("TimeoutDispatcher");
    }
    if (id != 0 && impl_->runningId == id) {
        impl_->runningRemoved = true;
        return;
    }
    auto& list = impl_->timeouts;
    auto it = std::find_if(list.begin(), list.end(), [id](const TimeoutItem& i) { return i.Id == id; });
    if (it == list.end()) {
        return;
    }
    const bool head = it == list.begin();
    removed = std::move(*it);
    list.erase(it);
    // Only the front entry sets the wake-up time, so removing a later one needs no signal.
    if (head) {
        impl_->signalled = true;
        impl_->cv.notify_all();
    }
    // `removed` is destroyed after the lock is released (declared before the guard).
}

void TimeoutDispatcher::Clear() {
    // Declared before the lock for the same reason as in Remove: destroying a handler may call
    // back into the dispatcher.
    std::vector<TimeoutItem> removed;
    std::lock_guard lock(impl_->mutex);
    removed.swap(impl_->timeouts);
    // The running item is outside the list, so the swap misses it and its repeat is cancelled by
    // the flag.
    if (impl_->runningId != 0) {
        impl_->runningRemoved = true;
    }
    impl_->signalled = true;
    impl_->cv.notify_all();
}

// Further calls do nothing. It does not wait for a running handler; the destructor does, unless it
// runs on the timer thread.
void TimeoutDispatcher::Dispose() {
    std::vector<TimeoutItem> removed;
    std::lock_guard lock(impl_->mutex);
    if (impl_->disposed) {
        return;
    }
    removed.swap(impl_->timeouts);
    impl_->runningRemoved = true;
    impl_->disposed = true;
    impl_->signalled = true;
    impl_->cv.notify_all();
}

bool TimeoutDispatcher::Disposed() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->disposed;
}

size_t TimeoutDispatcher::Count() const {
    std::lock_guard lock(impl_->mutex);
    // Leaves out the timeout whose handler is running, as that one is off the list until it is
    // rescheduled.
    return impl_->timeouts.size();
}

TimeoutDispatcher::Clock& TimeoutDispatcher::GetClock() const noexcept { return impl_->clock; }

}  // namespace Zelvano::Common
