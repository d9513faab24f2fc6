/*
 * Formats each message into one escaped line and hands it to the sink or standard error. An atomic
 * flag read from the environment gates the output, and one mutex guards both the sink and the
 * writing.
 */
#include "platform/core/Log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Rivulo::Platform {

namespace {

bool ReadFlag() {
    const char* value = std::getenv("RIVULO_DEBUG");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

struct SinkState {
    std::mutex mutex;
    Logger::Sink sink;
};

// Never destroyed: loggers may write from threads that outlive static destruction.
SinkState& State() {
    static SinkState* state = new SinkState();
    return *state;
}

void WriteAll(int fd, std::string_view text) {
    // write() may take only part of the text, so the loop goes on with the rest. An interrupted
    // call is retried; another error drops what remains.
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

std::atomic<bool> Logger::enabled_{ReadFlag()};

void Logger::ReloadFromEnvironment() { enabled_.store(ReadFlag(), std::memory_order_relaxed); }

void Logger::SetSink(Sink sink) {
    // Waits for a line being written, so the old sink is no longer in use once this returns.
    std::lock_guard lock(State().mutex);
    State().sink = std::move(sink);
}

std::string EscapeControl(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up could compare below
        // 0x20 and be escaped.
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            // Doubled so that a backslash followed by 'n' in the text differs from an escaped
            // newline.
            case '\\': out += "\\\\"; break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    out += fmt::format("\\x{:02x}", u);
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string Logger::FormatLine(std::string_view name, std::string_view message) {
    std::string line;
    line.reserve(name.size() + message.size() + 4);
    line.append(name);
    line.append(": ");
    line.append(EscapeControl(message));
    line.push_back('\n');
    return line;
}

void Logger::WriteLine(std::string_view message) const {
    // Built before the lock is taken, so escaping a long message does not hold up other threads.
    std::string line = FormatLine(name_, message);
    // One lock around one write: lines from many threads never interleave.
    std::lock_guard lock(State().mutex);
    if (State().sink) {
        // Runs with the mutex held: a sink that calls SetSink() or writes through an enabled
        // Logger would lock it twice.
        State().sink(line);
    } else {
        WriteAll(STDERR_FILENO, line);
    }
}

}  // namespace Rivulo::Platform
