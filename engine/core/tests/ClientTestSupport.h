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
#include "tests/support/Waits.h"

namespace ClientTest {

using Rivulo::Testing::Eventually;
using Rivulo::Testing::Gate;

// Waits until `count` threads are parked on the manual clock.
inline bool Parked(const Rivulo::Platform::ManualClock& clock, size_t count = 1) {
    return Eventually([&] { return clock.Waiters() >= count; });
}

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
