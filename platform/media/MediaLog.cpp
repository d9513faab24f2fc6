/*
 * Decides whether debug output is on and writes each message as one escaped line. The setting is
 * read from the environment on first use and kept in an atomic flag. MediaLogWrite does not
 * consult it, so callers test MediaLogEnabled first, as the MediaLog template does.
 */
#include "platform/media/MediaLog.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace Rivulo::Platform::Media {
namespace {

bool ReadEnvironment() {
    const char* value = std::getenv("RIVULO_DEBUG");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

std::atomic<bool>& Enabled() {
    static std::atomic<bool> enabled{ReadEnvironment()};
    return enabled;
}

}  // namespace

bool MediaLogEnabled() noexcept {
    return Enabled().load(std::memory_order_relaxed);
}

void MediaLogReload() {
    Enabled().store(ReadEnvironment(), std::memory_order_relaxed);
}

void MediaLogWrite(std::string_view source, std::string_view text) {
    std::string line;
    line.reserve(source.size() + text.size() + 3);
    line.append(source).append(": ");
    for (char c : text) {
        // Unsigned, so UTF-8 bytes from 0x80 up do not turn negative and count as control
        // characters.
        auto u = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a real line feed and a backslash followed by n stay
        // distinguishable.
        if (c == '\\') {
            line += "\\\\";
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            line += fmt::format("\\x{:02X}", u);
        } else {
            line += c;
        }
    }
    line += '\n';
    // One write call: lines of several threads do not interleave.
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

}  // namespace Rivulo::Platform::Media
