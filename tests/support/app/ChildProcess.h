#pragma once

// A child program whose standard output and error are read line by line as they come, for tests
// that follow a program through its log: wait for a line, send it a signal, wait for its exit.
// Lines are kept whole; waits are on the lines' arrival (a condition), bounded by a deadline.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Rivulo::Testing {

class ChildProcess {
public:
    // argv[0] is a path or a name looked up in PATH; `environment` is added to (or replaces in)
    // this process's own. A child that cannot start has Started() false.
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment);
    // Kills a child still running and waits for it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const noexcept { return pid_ > 0; }
    pid_t Pid() const noexcept { return pid_; }

    // Waits for a line (any line seen so far counts) that the predicate accepts; the line, or
    // nothing at the deadline or when the output ended first.
    std::optional<std::string> WaitForLine(const std::function<bool(const std::string&)>& accept,
                                           std::chrono::milliseconds deadline);
    std::optional<std::string> WaitForLine(const std::string& exact, std::chrono::milliseconds deadline);
    std::vector<std::string> Lines() const;
    // All lines, one a line, for failure messages.
    std::string Output() const;

    void Signal(int signal);
    // The exit code (128 + n for a signal n); nothing when it still runs at the deadline.
    std::optional<int> WaitExit(std::chrono::milliseconds deadline);

private:
    void Read(int fd);

    pid_t pid_ = -1;
    int stop_[2] = {-1, -1};
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;  // under mutex_
    bool ended_ = false;              // under mutex_: the output was closed
    std::optional<int> exitCode_;
};

}  // namespace Rivulo::Testing
