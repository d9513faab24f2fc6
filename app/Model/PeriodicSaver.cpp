#include "app/Model/PeriodicSaver.h"

#include "platform/core/Delay.h"

namespace Rivulo::Model {

namespace {

Rivulo::Platform::Task<void> Run(Rivulo::Platform::IClock& clock, Rivulo::Platform::IClock::Duration period,
                                 std::function<Rivulo::Platform::Task<void>()> action,
                                 Rivulo::Platform::CancellationToken token) {
    // The next wait is scheduled before the action starts, so a clock moved right after a save
    // still finds the timer waiting.
    auto next = Rivulo::Platform::Delay(clock, period, token);
    for (;;) {
        try {
            co_await next;
        } catch (const Rivulo::Platform::OperationCanceledException&) {
            co_return;
        }
        next = Rivulo::Platform::Delay(clock, period, token);
        try {
            Rivulo::Platform::FireAndForget(action(), [](std::exception_ptr) {});
        } catch (...) {
            // A tick's failure is dropped; the timer goes on.
        }
    }
}

}  // namespace

PeriodicSaver::PeriodicSaver(Rivulo::Platform::IClock& clock, Rivulo::Platform::IClock::Duration period,
                             std::function<Rivulo::Platform::Task<void>()> action) {
    Rivulo::Platform::FireAndForget(Run(clock, period, std::move(action), cancel_.Token()), [](std::exception_ptr) {});
}

PeriodicSaver::~PeriodicSaver() { Stop(); }

void PeriodicSaver::Stop() noexcept { cancel_.Cancel(); }

}  // namespace Rivulo::Model
