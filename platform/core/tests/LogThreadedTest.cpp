/*
 * Checks what the logger writes to standard error as RIVULO_DEBUG changes: silence or one escaped
 * line per message. A test sets the variable, calls ReloadFromEnvironment to make the logger take
 * it over, and collects the output through a file put in place of standard error. Both the
 * variable and the descriptor belong to the whole process, so EnvGuard clears the one and
 * CaptureStderr restores the other.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Log.h"
#include "tests/support/TempDir.h"

using Rivulo::Platform::Logger;

namespace {

constexpr Logger testLog{"Test"};

// Runs body with standard error sent to a file and returns what was written there.
template <typename Body>
std::string CaptureStderr(Body body) {
    Rivulo::Testing::TempDir dir;
    std::string path = (dir / "stderr.txt").string();
    // Sends out what is still buffered, which would otherwise end up in the file.
    std::fflush(stderr);
    // dup2 below closes what the descriptor refers to now, so this duplicate is the way back to
    // it.
    int saved = dup(STDERR_FILENO);
    FILE* f = std::fopen(path.c_str(), "w");
    dup2(fileno(f), STDERR_FILENO);
    body();
    // Has to happen while the descriptor still leads to the file; later the buffered text would go
    // to the real standard error.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::fclose(f);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Being a destructor, the cleanup also runs when a failed ASSERT leaves the test early. The reload
// is needed because unsetting the variable alone does not change what the logger has already taken
// over.
struct EnvGuard {
    ~EnvGuard() {
        unsetenv("RIVULO_DEBUG");
        Logger::ReloadFromEnvironment();
    }
};

}  // namespace

TEST(Logger, SilentWithoutDebugVariable) {
    EnvGuard guard;
    // The cast gives the list a single element type; a bare nullptr beside string literals could
    // not be deduced.
    for (const char* value : {static_cast<const char*>(nullptr), "", "0"}) {
        if (value == nullptr) {
            unsetenv("RIVULO_DEBUG");
        } else {
            setenv("RIVULO_DEBUG", value, 1);
        }
        Logger::ReloadFromEnvironment();
        int formatted = 0;
        std::string out = CaptureStderr([&] { testLog.Write("hello {}", ++formatted); });
        EXPECT_EQ(out, "") << (value ? value : "(unset)");
        EXPECT_FALSE(testLog.Enabled());
    }
}

TEST(Logger, WritesOneLinePerMessageWhenEnabled) {
    EnvGuard guard;
    setenv("RIVULO_DEBUG", "1", 1);
    Logger::ReloadFromEnvironment();
    std::string out = CaptureStderr([] { testLog.Write("value {0} and {1}", 7, "x"); });
    EXPECT_EQ(out, "Test: value 7 and x\n");
}

TEST(Logger, EscapesControlCharactersOfOutsideText) {
    EnvGuard guard;
    setenv("RIVULO_DEBUG", "1", 1);
    Logger::ReloadFromEnvironment();
    // Written raw, the newline followed by the logger's own prefix would look like a second,
    // genuine message.
    std::string hostile = "name\x1b[31mred\nTest: forged line\r\x7f\\";
    std::string out = CaptureStderr([&] { testLog.Write("torrent {}", hostile); });
    // The escape byte turns into the four characters \x1b, and a backslash is doubled so that it
    // cannot be confused with the start of an escape.
    EXPECT_EQ(out, "Test: torrent name\\x1b[31mred\\nTest: forged line\\r\\x7f\\\\\n");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST(Logger, LinesFromManyThreadsStayWhole) {
    EnvGuard guard;
    setenv("RIVULO_DEBUG", "1", 1);
    Logger::ReloadFromEnvironment();
    constexpr int kThreads = 16;
    constexpr int kMessages = 200;
    // Long lines make it easier to notice when a message is written in pieces and mixed with
    // another thread's.
    std::string payload(300, 'p');
    std::string out = CaptureStderr([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kMessages; ++i) {
                    testLog.Write("thread {} message {} {}", t, i, payload);
                }
            });
        }
        // The threads must end inside the captured body, or they would still write after standard
        // error is restored.
        for (auto& th : threads) {
            th.join();
        }
    });
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    std::vector<int> perThread(kThreads, 0);
    while (std::getline(lines, line)) {
        ++count;
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "Test: thread %d message %d", &t, &i), 2) << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        // perThread[t] holds the number expected next from thread t, so a lost, repeated or
        // swapped message shows up here.
        EXPECT_EQ(i, perThread[t]++) << "messages of one thread stay in order";
        EXPECT_EQ(line.substr(line.size() - payload.size()), payload);
    }
    EXPECT_EQ(count, kThreads * kMessages);
}
