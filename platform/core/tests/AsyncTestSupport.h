#pragma once

// Helpers for the async toolkit's tests.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Executor.h"
#include "platform/core/Task.h"
#include "tests/support/Waits.h"

namespace Rivulo::Platform::Testing {

using Rivulo::Testing::Eventually;

using namespace std::chrono_literals;

template <typename T>
bool Finishes(const Task<T>& task, std::chrono::milliseconds limit = 10s) {
    return Eventually([&] { return task.IsCompleted(); }, limit);
}

// The message of the failure a finished task carries ("" on success).
template <typename T>
std::string FailureText(const Task<T>& task) {
    auto error = task.Exception();
    if (!error) {
        return "";
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown";
    }
}

// A single-thread executor built the way an engine loop adapts itself: its own FIFO and thread,
// the thread marked for its whole life. Counts what is posted to it.
class TestLoop final : public IExecutor {
public:
    TestLoop() {
        thread_ = std::thread([this] {
            ExecutorScope scope(*this);
            std::unique_lock lock(mutex_);
            for (;;) {
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) {
                    return;
                }
                auto work = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                work();
                work = nullptr;
                lock.lock();
            }
        });
    }
    ~TestLoop() override {
        Retire();
        Stop();
    }

    bool Post(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return false;
            }
            queue_.push_back(std::move(work));
            ++posted_;
        }
        wake_.notify_one();
        return true;
    }
    bool IsCurrent() const override { return std::this_thread::get_id() == thread_.get_id(); }

    // Drains what was accepted, then ends the thread.
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable() && !IsCurrent()) {
            thread_.join();
        }
    }

    size_t Posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }

    // Runs fn on the loop and waits for it.
    template <typename F>
    void RunSync(F fn) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        Post([&] {
            fn();
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    size_t posted_ = 0;
    std::thread thread_;
};

// Collects what reaches the unobserved-failure handler while it lives.
class UnobservedCollector {
public:
    UnobservedCollector() {
        previous_ = SetUnobservedFailureHandler([this](std::exception_ptr error) {
            std::lock_guard lock(mutex_);
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                messages_.emplace_back(e.what());
            } catch (...) {
                messages_.emplace_back("unknown");
            }
        });
    }
    ~UnobservedCollector() { SetUnobservedFailureHandler(std::move(previous_)); }

    std::vector<std::string> Messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    UnobservedFailureHandler previous_;
};

}  // namespace Rivulo::Platform::Testing
