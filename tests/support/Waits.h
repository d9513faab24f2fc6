#pragma once

// Waiting in tests for what another thread does: a bounded poll for a condition, and a gate that
// holds threads until the test opens it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Rivulo::Testing {

// Polls until the condition holds; false after `limit` of real time (a hang becomes a failure).
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Holds whoever waits until the test opens it; stays open.
class Gate {
public:
    // Notifies under the lock: a waiter that then destroys the gate cannot do so mid-notify.
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    // Until the gate opens.
    void Wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        cv_.wait(lock, [this] { return open_; });
        --waiting_;
    }
    // False when the gate is still closed after `timeout`.
    bool Wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        const bool opened = cv_.wait_for(lock, timeout, [this] { return open_; });
        --waiting_;
        return opened;
    }
    bool IsOpen() {
        std::lock_guard lock(mutex_);
        return open_;
    }
    // How many threads wait at it now.
    int Waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    int waiting_ = 0;
};

}  // namespace Rivulo::Testing
