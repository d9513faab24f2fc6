/*
 * Keeps handlers in order by letting at most one Drain per strand be active on the pool. Post
 * appends under the mutex and starts a Drain only if none is running; that Drain then takes items
 * one by one until the queue is empty.
 */
#include "engine/core/EventStrand.h"

#include "engine/core/ExceptionText.h"
#include "platform/core/Log.h"
#include "platform/core/WorkerPool.h"

namespace Zelvano::Client {

namespace {
constexpr Rivulo::Platform::Logger log{"Events"};
}  // namespace

EventStrand::EventStrand() : shared_(std::make_shared<Shared>()) {}

void EventStrand::Post(std::function<void()> work) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queue.push_back(std::move(work));
        if (shared_->running) {
            return;
        }
        shared_->running = true;
    }
    auto shared = shared_;
    // The job captures the shared state, not the strand, so work already queued still runs after
    // the strand is destroyed.
    if (!Rivulo::Platform::WorkerPool::Shared().Post([shared] { Drain(shared); })) {
        // The pool has shut down (process exit): nobody is left to run the handlers.
        std::lock_guard lock(shared->mutex);
        shared->queue.clear();
        shared->running = false;
    }
}

void EventStrand::Drain(const std::shared_ptr<Shared>& shared) {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->queue.empty()) {
                // Cleared under the same lock that saw the queue empty: a later Post finds false
                // and starts a new Drain, so no item is stranded.
                shared->running = false;
                return;
            }
            work = std::move(shared->queue.front());
            shared->queue.pop_front();
        }
        try {
            work();
        } catch (...) {
            log.Write("event work failed: {}", DescribeException(std::current_exception()));
        }
        // Whatever the work captured goes now, outside the lock.
        work = nullptr;
    }
}

bool EventStrand::Busy() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running || !shared_->queue.empty();
}

}  // namespace Zelvano::Client
