#pragma once

// A repeating timer on a clock: every period it starts the action and does not wait for it (the
// action serialises itself). Stop (or destruction) ends it; a tick already started runs on.

#include <functional>
#include <memory>

#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/core/Task.h"

namespace Rivulo::Model {

class PeriodicSaver {
public:
    PeriodicSaver(Rivulo::Platform::IClock& clock, Rivulo::Platform::IClock::Duration period,
                  std::function<Rivulo::Platform::Task<void>()> action);
    ~PeriodicSaver();

    PeriodicSaver(const PeriodicSaver&) = delete;
    PeriodicSaver& operator=(const PeriodicSaver&) = delete;

    void Stop() noexcept;

private:
    Rivulo::Platform::CancellationTokenSource cancel_;
};

}  // namespace Rivulo::Model
