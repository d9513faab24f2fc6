#pragma once

// How the disk manager schedules its work: slots taken without blocking a thread, and chains that
// run work on a pool thread one piece after the other, so a busy slot passes from transfer to
// transfer without waking another thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace Zelvano::Client::DiskScheduling {

// Runs work on the shared worker pool (logged and dropped once the pool has shut down).
void RunOnPool(std::function<void()> work);

// Runs work on a pool thread, then the work it was handed (PassOn), one after the other.
void RunChain(std::function<void()> work);

// The waiter a released slot went to: next on this thread's chain, or on a chain of its own.
void PassOn(std::function<void()> waiter);

// Before this thread blocks on disk work: what its chain was handed must not wait behind it.
void StartPendingHandoff();

// Slots taken without blocking a thread; waiters get them in the order they asked.
class AsyncSemaphore {
public:
    explicit AsyncSemaphore(int32_t slots) : free_(slots) {}

    // With a slot free it is the caller's and `work` comes back to run; otherwise `work` waits and
    // runs holding the slot once it is released to it (an empty function comes back).
    std::function<void()> Acquire(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        if (free_ == 0) {
            waiters_.push_back(std::move(work));
            return {};
        }
        --free_;
        return work;
    }

    // The slot goes back, or to the first waiter, whose work comes back to be run (PassOn).
    std::function<void()> Release() {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            ++free_;
            return {};
        }
        std::function<void()> next = std::move(waiters_.front());
        waiters_.pop_front();
        return next;
    }

private:
    std::mutex mutex_;
    int32_t free_;
    std::deque<std::function<void()>> waiters_;
};

}  // namespace Zelvano::Client::DiskScheduling
