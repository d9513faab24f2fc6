#pragma once

// Child processes for namespace tests: a command run to its end with its output, and a long-lived
// child spoken to line by line over its standard input and output. Network namespaces are per
// thread, so code under test that must live inside a namespace runs in such a child, started
// with "ip netns exec <namespace> ...".

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace Rivulo::Testing {

struct CommandResult {
    int ExitCode = -1;   // -1: killed at its deadline, or could not start
    std::string Output;  // standard output and standard error together
};

// Runs argv[0] (looked up in PATH) and waits at most `deadline`; a child still running then is
// killed.
CommandResult RunCommand(const std::vector<std::string>& argv,
                         std::chrono::milliseconds deadline = std::chrono::seconds(20));

// argv prefixed with "ip netns exec <ns>".
std::vector<std::string> InNamespace(const std::string& ns, std::vector<std::string> argv);

class LineProcess {
public:
    // Starts the child with pipes on its standard input and output (standard error goes to the
    // test's own). Fails the test's expectations, not the process, when it cannot start.
    explicit LineProcess(const std::vector<std::string>& argv);
    // Closes its input, waits a moment for it to end, then kills it.
    ~LineProcess();
    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    bool Started() const noexcept { return pid_ > 0; }
    void WriteLine(const std::string& line);
    // The next line of its output without the newline; nothing at the deadline or at its end.
    std::optional<std::string> ReadLine(std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // Closes its input and waits for its exit code (-1 when killed at the deadline).
    int Finish(std::chrono::milliseconds deadline = std::chrono::seconds(10));

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::optional<int> exitCode_;
};

}  // namespace Rivulo::Testing
