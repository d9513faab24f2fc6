#pragma once

// Diagnostic output: one Logger per library, written to standard error only when RIVULO_DEBUG is set.
// A disabled logger costs one flag check; nothing is formatted. Each message is one line, written
// whole, and control characters in it (from torrent names, peers, trackers) are escaped so that
// outside text can neither forge lines nor send terminal escapes.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace Rivulo::Platform {

class Logger {
public:
    explicit constexpr Logger(std::string_view name) : name_(name) {}

    bool Enabled() const noexcept { return enabled_.load(std::memory_order_relaxed); }

    template <typename... Args>
    void Write(fmt::format_string<Args...> format, Args&&... args) const {
        if (!Enabled()) {
            return;
        }
        WriteLine(fmt::format(format, std::forward<Args>(args)...));
    }

    // A message that is already text.
    void WriteText(std::string_view text) const {
        if (Enabled()) {
            WriteLine(text);
        }
    }

    std::string_view Name() const noexcept { return name_; }

    // Reads RIVULO_DEBUG again (set and not "0" turns output on). Done once at start-up; tests call it.
    static void ReloadFromEnvironment();

    // Replaces standard error as the destination (an empty function restores it). For tests.
    using Sink = std::function<void(std::string_view line)>;
    static void SetSink(Sink sink);

    // "name: message" with control characters escaped, ending in a newline.
    static std::string FormatLine(std::string_view name, std::string_view message);

private:
    void WriteLine(std::string_view message) const;

    std::string_view name_;
    static std::atomic<bool> enabled_;
};

// Escapes control characters (below 0x20 and 0x7F) as \n, \r, \t or \xNN, and backslashes as \\.
std::string EscapeControl(std::string_view text);

}  // namespace Rivulo::Platform
