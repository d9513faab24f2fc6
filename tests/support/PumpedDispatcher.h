#pragma once

// A UI dispatcher for single-threaded tests: work posted to it runs only inside Drain or RunUntil on
// the thread that made it, which it marks as its own while it lives (so awaits made there resume
// through it). RunUntil waits for posted work, never sleeps.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/core/Executor.h"

namespace Rivulo::Testing {

// The UI thread of a test: work posted to it runs only inside Pump/RunUntil on the test's thread,
// which the dispatcher marks while it lives.
class PumpedDispatcher final : public Rivulo::Platform::IExecutor {
public:
    PumpedDispatcher() : scope_(*this) {}
    ~PumpedDispatcher() override {
        Retire();
        Drain();
    }

    bool Post(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        cv_.notify_all();
        return true;
    }
    bool IsCurrent() const override { return std::this_thread::get_id() == thread_; }

    // Runs what is queued now and what that queues in turn.
    void Drain() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) {
                    return;
                }
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }

    // Runs posted work until the condition holds; false when it still does not after `limit`. The
    // condition is checked after each batch of what was queued, so that threads posting faster than
    // this one runs cannot keep it from ever looking.
    bool RunUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            RunBatch();
            if (condition()) {
                return true;
            }
            std::unique_lock lock(mutex_);
            if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); }) ||
                std::chrono::steady_clock::now() >= deadline) {
                lock.unlock();
                RunBatch();
                return condition();
            }
        }
    }

private:
    // Runs what is queued now; what that queues waits for the next batch.
    void RunBatch() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(queue_);
        }
        while (!batch.empty()) {
            std::function<void()> work = std::move(batch.front());
            batch.pop_front();
            work();
        }
    }

    std::thread::id thread_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    Rivulo::Platform::ExecutorScope scope_;
};

}  // namespace Rivulo::Testing
