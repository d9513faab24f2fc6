#pragma once

// Timed, repeating callbacks on a thread of their own. Timeouts are kept sorted by due time and
// run one at a time, never under the lock, on a fixed-rate schedule: the next run is due one
// interval after the previous due time, so a run that ends late is followed at once by the runs
// it missed.
//
// A handler that throws is kept: its failure is logged (at most once a minute per dispatcher)
// and it is next due at the later of (previous due + interval) and (now + interval), so it never
// spins. Remove() sticks even when it arrives while that timeout's handler is running.

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/Clock.h"

namespace Zelvano::Common {

// Returns true to run again. The handler may change the interval; the new value is used for the
// next run and kept.
using TimeoutHandler = std::function<bool(const std::any& state, Rivulo::Platform::IClock::Duration& interval)>;

struct TimeoutItem {
    uint32_t Id = 0;
    Rivulo::Platform::IClock::Duration Timeout{};
    Rivulo::Platform::IClock::TimePoint Trigger{};
    TimeoutHandler Handler;
    std::any State;

    // "{id} ({due time})", the due time in seconds on the dispatcher's clock.
    std::string ToString() const;
};

class TimeoutDispatcher {
public:
    using Clock = Rivulo::Platform::IClock;
    using Duration = Clock::Duration;

    explicit TimeoutDispatcher(Clock& clock = Rivulo::Platform::SystemClock::Instance());
    // Disposes, then waits for the timer thread (unless called on it).
    ~TimeoutDispatcher();

    TimeoutDispatcher(const TimeoutDispatcher&) = delete;
    TimeoutDispatcher& operator=(const TimeoutDispatcher&) = delete;

    // First run one interval from now. Ids are unique across every dispatcher of the process.
    // Fails with an object-disposed error after Dispose().
    uint32_t Add(Duration timeout, TimeoutHandler handler, std::any state = {});
    uint32_t Add(uint32_t timeoutMilliseconds, TimeoutHandler handler, std::any state = {});

    // An unknown id changes nothing. Fails with an object-disposed error after Dispose().
    void Remove(uint32_t id);
    void Clear();

    // Drops every timeout and ends the timer thread after the handler it may be running.
    void Dispose();
    bool Disposed() const;

    // Timeouts waiting for their next run (a running one is not counted).
    size_t Count() const;

    Clock& GetClock() const noexcept;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace Zelvano::Common
