#pragma once

// Internal: one-shot timers on any IClock, for Delay and CancelAfter. Each clock with pending timers
// has one thread that waits through the clock's WaitUntil (so a ManualClock's Advance drives it) and
// ends when no timer is left; a clock must outlive the timers scheduled on it.

#include <cstdint>
#include <functional>

#include "platform/core/Clock.h"

namespace Rivulo::Platform::detail {

class TimerQueue {
public:
    using Id = uint64_t;

    // Never destroyed: timer threads may outlive static destruction.
    static TimerQueue& Instance();

    // `fire` runs once on the clock's timer thread, no earlier than `deadline`; it must be short.
    Id Schedule(IClock& clock, IClock::TimePoint deadline, std::function<void()> fire);

    // True when the timer was removed before it fired.
    bool Cancel(Id id);

private:
    TimerQueue() = default;
    struct ClockThread;
    struct Impl;
    static Impl& State();
};

}  // namespace Rivulo::Platform::detail
