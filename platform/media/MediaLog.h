#pragma once

// The media library's debug output: one line per call on standard error, only when RIVULO_DEBUG is
// set (and not "0"). Control characters are escaped, so text from files cannot forge lines.

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace Rivulo::Platform::Media {

bool MediaLogEnabled() noexcept;
// "source: text\n", written whole.
void MediaLogWrite(std::string_view source, std::string_view text);
// Reads RIVULO_DEBUG again (tests).
void MediaLogReload();

template <typename... Args>
void MediaLog(std::string_view source, fmt::format_string<Args...> format, Args&&... args) {
    if (MediaLogEnabled()) {
        MediaLogWrite(source, fmt::format(format, std::forward<Args>(args)...));
    }
}

}  // namespace Rivulo::Platform::Media
