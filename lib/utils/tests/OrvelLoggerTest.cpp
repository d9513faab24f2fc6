/*
 * Checks the uptime text and the prefix of log lines. The second test swaps the process-wide log
 * sink for one that collects lines, and turns debug output on through the environment, reloading
 * after each change.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/utils/OrvelLogger.h"

using Orvel::UI::OrvelLogger;
using namespace std::chrono_literals;

TEST(OrvelLoggerTest, UptimeInTheDefaultSpanForm) {
    EXPECT_EQ(OrvelLogger::UptimeText(0ms), "00:00:00");
    EXPECT_EQ(OrvelLogger::UptimeText(1h + 2min + 3s + 45ms), "01:02:03.0450000");
    // 49 hours are 2 days and 1 hour; the day part appears only when needed.
    EXPECT_EQ(OrvelLogger::UptimeText(49h + 5s), "2.01:00:05");
}

TEST(OrvelLoggerTest, LinesGoToTheOrvelUiSource) {
    std::vector<std::string> lines;
    Rivulo::Platform::Logger::SetSink([&](std::string_view line) { lines.emplace_back(line); });
    setenv("RIVULO_DEBUG", "1", 1);
    Rivulo::Platform::Logger::ReloadFromEnvironment();
    OrvelLogger::Debug("plain");
    OrvelLogger::Write("{0} of {1}", 3, "five");
    unsetenv("RIVULO_DEBUG");
    Rivulo::Platform::Logger::ReloadFromEnvironment();
    // The sink holds a reference to the local lines, so it must be detached before the test
    // returns.
    Rivulo::Platform::Logger::SetSink({});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Orvel.UI: plain\n");
    EXPECT_NE(lines[1].find(": 3 of five"), std::string::npos);
    EXPECT_EQ(lines[1].rfind("Orvel.UI: ", 0), 0u);
}
