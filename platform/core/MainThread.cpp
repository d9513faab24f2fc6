/*
 * Keeps the one process-wide dispatcher in a mutex-guarded slot and builds the two
 * ExecutorStoppedException failures RunOnMainThreadAsync uses. Readers take their own shared_ptr
 * copy, so a dispatcher replaced meanwhile lives until they let go.
 */
#include "platform/core/MainThread.h"

#include <mutex>

namespace Rivulo::Platform {

namespace {

struct DispatcherSlot {
    std::mutex mutex;
    std::shared_ptr<IExecutor> dispatcher;
};

DispatcherSlot& Slot() {
    // Allocated once and never deleted, so a call during static destruction still finds a live
    // mutex.
    static DispatcherSlot* slot = new DispatcherSlot();
    return *slot;
}

}  // namespace

void SetMainThreadDispatcher(std::shared_ptr<IExecutor> dispatcher) {
    std::shared_ptr<IExecutor> previous;  // released outside the lock
    DispatcherSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    previous = std::exchange(slot.dispatcher, std::move(dispatcher));
}

std::shared_ptr<IExecutor> MainThreadDispatcher() {
    DispatcherSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    return slot.dispatcher;
}

namespace detail {

void ThrowNoDispatcher() { throw ExecutorStoppedException("No UI dispatcher has been set"); }

std::exception_ptr DispatcherDroppedWork() {
    return std::make_exception_ptr(ExecutorStoppedException("The UI dispatcher has stopped"));
}

}  // namespace detail

}  // namespace Rivulo::Platform
