#pragma once

// Delay: a task that finishes once a span of time has passed on a clock. Time is measured and waited
// for through the clock (IClock::WaitUntil), so a ManualClock's Advance drives it in tests. A
// cancelled token fails the task with OperationCanceledException carrying that token; a span of
// zero or less finishes at once. The clock must outlive the delays on it.

#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/core/Task.h"

namespace Rivulo::Platform {

Task<void> Delay(IClock& clock, IClock::Duration span, CancellationToken token = {});

inline Task<void> Delay(IClock::Duration span, CancellationToken token = {}) {
    return Delay(SystemClock::Instance(), span, std::move(token));
}

}  // namespace Rivulo::Platform
