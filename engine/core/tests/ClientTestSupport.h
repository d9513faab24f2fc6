#pragma once

// Helpers for the runtime's tests: bounded waits for conditions set by other threads, a gate that
// holds a worker until the test opens it, and captured log lines.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Log.h"

namespace ClientTest {

// Spins until the condition holds; false after `limit` of real time (a hang becomes a failure).
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Waits until `count` threads are parked on the manual clock.
inline bool Parked(const Rivulo::Platform::ManualClock& clock, size_t count = 1) {
    return Eventually([&] { return clock.Waiters() >= count; });
}

class Gate {
public:
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return open_; });
    }
    bool IsOpen() {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Turns diagnostic output on for its lifetime and keeps the lines.
class LogCapture {
public:
    LogCapture() {
        setenv("RIVULO_DEBUG", "1", 1);
        Rivulo::Platform::Logger::ReloadFromEnvironment();
        Rivulo::Platform::Logger::SetSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogCapture() {
        Rivulo::Platform::Logger::SetSink(nullptr);
        unsetenv("RIVULO_DEBUG");
        Rivulo::Platform::Logger::ReloadFromEnvironment();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Matching(std::string_view needle) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const auto& line : lines_) {
            if (line.find(needle) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace ClientTest
