/*
 * Runs disk work on pool threads in chains: a chain runs one piece of work, then whatever that
 * piece handed on, until nothing is left. A thread-local pointer leads to the chain's single place
 * for handed work. Outside a chain it is null, and there, or when the place is taken, handed work
 * starts a chain of its own.
 */
#include "engine/client/disk/DiskScheduling.h"

#include <utility>

#include "platform/core/Log.h"
#include "platform/core/WorkerPool.h"

namespace Zelvano::Client::DiskScheduling {

namespace {

constexpr Rivulo::Platform::Logger log{"DiskManager"};

// Work handed on with a slot, to run on the releasing thread once it is done with its own.
thread_local std::function<void()>* tHandoff = nullptr;

}  // namespace

void RunOnPool(std::function<void()> work) {
    if (!Rivulo::Platform::WorkerPool::Shared().Post(std::move(work))) {
        log.Write("disk work dropped: the worker pool has shut down");
    }
}

void RunChain(std::function<void()> work) {
    RunOnPool([work = std::move(work)]() mutable {
        std::function<void()> next;
        std::function<void()>* outer = std::exchange(tHandoff, &next);
        std::function<void()> current = std::move(work);
        while (current) {
            current();
            // Empties the place before the next piece runs, so that this piece can hand on one of
            // its own.
            current = std::exchange(next, nullptr);
        }
        tHandoff = outer;
    });
}

void PassOn(std::function<void()> waiter) {
    if (!waiter) {
        return;
    }
    if (tHandoff != nullptr && !*tHandoff) {
        *tHandoff = std::move(waiter);
    } else {
        RunChain(std::move(waiter));
    }
}

void StartPendingHandoff() {
    if (tHandoff != nullptr && *tHandoff) {
        RunChain(std::exchange(*tHandoff, nullptr));
    }
}

}  // namespace Zelvano::Client::DiskScheduling
