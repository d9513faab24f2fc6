#pragma once

// The UI helper library's diagnostic lines, through the platform logger "Orvel.UI" (standard error
// when RIVULO_DEBUG is set). Callable from any thread.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/core/Log.h"

namespace Orvel::UI {

class OrvelLogger {
public:
    static const Rivulo::Platform::Logger& Log();

    static void Debug(std::string_view message) { Log().WriteText(message); }

    // "<uptime>: <format expanded with the arguments>"; the format ("{0}" placeholders) comes from
    // code, never from outside.
    template <typename... Args>
    static void Write(std::string_view format, Args&&... args) {
        if (!Log().Enabled()) {
            return;
        }
        std::string text;
        if constexpr (sizeof...(Args) == 0) {
            text = std::string(format);
        } else {
            text = fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
        }
        Log().WriteText(UptimeText(Uptime()) + ": " + text);
    }

    // A span in its default text form: "[-][d.]hh:mm:ss[.fffffff]".
    static std::string UptimeText(std::chrono::milliseconds uptime);
    static std::chrono::milliseconds Uptime();
};

}  // namespace Orvel::UI
