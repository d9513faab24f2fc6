#pragma once

// A repeating timer of the viewer's UI (hide the cursor, step the slide show): Tick runs every
// Interval after Start, on the executor of the thread that called Start (the UI dispatcher), until
// Stop. Start on a running timer starts its interval again. Time is the given clock's, so tests move
// a ManualClock instead of sleeping.
//
// Threads: Start, Stop and the destructor on the UI thread. A tick already on its way when Stop runs
// is dropped. The clock must outlive the timer's waits (Stop and the destructor cancel them).

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/core/Task.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

class ViewerTimer {
public:
    ViewerTimer(Rivulo::Platform::IClock& clock, Rivulo::Platform::IClock::Duration interval, std::function<void()> tick);
    ~ViewerTimer();
    ViewerTimer(const ViewerTimer&) = delete;
    ViewerTimer& operator=(const ViewerTimer&) = delete;

    void Start();
    void Stop();
    bool IsEnabled() const noexcept { return enabled_; }
    Rivulo::Platform::IClock::Duration Interval() const noexcept { return interval_; }
    // Ticks run so far.
    std::uint64_t Ticks() const noexcept { return state_->ticks; }

private:
    struct State {
        std::uint64_t run = 0;  // the Start a wait belongs to
        std::uint64_t ticks = 0;
    };
    static Rivulo::Platform::Task<void> Run(std::shared_ptr<State> state, std::uint64_t run,
                                            Rivulo::Platform::IClock& clock, Rivulo::Platform::IClock::Duration interval,
                                            Rivulo::Platform::CancellationToken token, std::function<void()> tick);

    Rivulo::Platform::IClock& clock_;
    const Rivulo::Platform::IClock::Duration interval_;
    std::function<void()> tick_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    Rivulo::Platform::CancellationTokenSource cancel_;
    bool enabled_ = false;
};

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
