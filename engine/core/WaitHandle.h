#pragma once

// Wait handles for the engine's blocking waits: manual- and auto-reset events on a mutex and a
// condition variable. Timed waits go through an IClock, so a test that owns a ManualClock decides
// when a wait times out.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/core/Clock.h"

namespace Zelvano::Common {

class WaitHandle {
public:
    using Clock = Rivulo::Platform::IClock;
    using Duration = Clock::Duration;

    explicit WaitHandle(Clock& clock) : clock_(&clock) {}
    virtual ~WaitHandle() = default;

    WaitHandle(const WaitHandle&) = delete;
    WaitHandle& operator=(const WaitHandle&) = delete;

    // Waits until the handle is signalled; true when it was.
    bool WaitOne() { return WaitFor(std::nullopt); }
    // -1 waits for ever; another negative count is an out-of-range error naming "millisecondsTimeout".
    bool WaitOne(int32_t millisecondsTimeout);
    // -1 ms waits for ever; another negative span is an out-of-range error naming "timeout".
    bool WaitOne(Duration timeout);

    // The wait itself; nullopt waits for ever, a zero span only tests.
    virtual bool WaitFor(std::optional<Duration> timeout) = 0;

    // Releases the handle; later waits fail with an object-disposed error.
    virtual void Close() = 0;

    Clock& GetClock() const noexcept { return *clock_; }

private:
    Clock* clock_;
};

enum class EventResetMode { AutoReset, ManualReset };

class EventWaitHandle : public WaitHandle {
public:
    EventWaitHandle(bool initialState, EventResetMode mode,
                    Clock& clock = Rivulo::Platform::SystemClock::Instance());

    // Set and Reset on a closed handle do nothing: a producer that finishes after its waiter gave
    // up must not fail for it.
    void Set();
    void Reset();

    // Whether the event is set, without consuming it.
    bool IsSet() const;

    bool WaitFor(std::optional<Duration> timeout) override;
    void Close() override;

private:
    const EventResetMode mode_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_;
    bool closed_ = false;
};

class ManualResetEvent final : public EventWaitHandle {
public:
    explicit ManualResetEvent(bool initialState, Clock& clock = Rivulo::Platform::SystemClock::Instance())
        : EventWaitHandle(initialState, EventResetMode::ManualReset, clock) {}
};

class AutoResetEvent final : public EventWaitHandle {
public:
    explicit AutoResetEvent(bool initialState, Clock& clock = Rivulo::Platform::SystemClock::Instance())
        : EventWaitHandle(initialState, EventResetMode::AutoReset, clock) {}
};

}  // namespace Zelvano::Common
