/*
 * Runs a callback at a fixed interval from a detached coroutine, whose loop ends once the shared
 * run number no longer matches its own.
 */
#include "viewer/helper/ViewerTimer.h"

#include "platform/core/Delay.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

using Rivulo::Platform::IClock;
using Rivulo::Platform::Task;

ViewerTimer::ViewerTimer(IClock& clock, IClock::Duration interval, std::function<void()> tick)
    : clock_(clock), interval_(interval), tick_(std::move(tick)) {}

ViewerTimer::~ViewerTimer() { Stop(); }

void ViewerTimer::Start() {
    Stop();
    enabled_ = true;
    Rivulo::Platform::FireAndForget(Run(state_, state_->run, clock_, interval_, cancel_.Token(), tick_),
                                    [](std::exception_ptr) {});  // cancelled by Stop
}

void ViewerTimer::Stop() {
    enabled_ = false;
    // The number moves before the cancel, so a wait that has already finished still finds itself
    // outdated when it resumes.
    ++state_->run;
    cancel_.Cancel();
    cancel_ = Rivulo::Platform::CancellationTokenSource();
}

Task<void> ViewerTimer::Run(std::shared_ptr<State> state, std::uint64_t run, IClock& clock, IClock::Duration interval,
                            Rivulo::Platform::CancellationToken token, std::function<void()> tick) {
    for (;;) {
        co_await Rivulo::Platform::Delay(clock, interval, token);
        // Stopped or started again while the wake-up was on its way.
        if (state->run != run) co_return;
        ++state->ticks;
        tick();
        // The tick may have called Stop or destroyed the timer; state is the coroutine's own
        // reference, so this read stays valid.
        if (state->run != run) co_return;
    }
}

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
