/*
 * Reads the steady clock and turns its milliseconds into the text that Write in the header puts
 * before each message.
 */
#include "lib/utils/OrvelLogger.h"

#include <cstdint>

namespace Orvel::UI {

const Rivulo::Platform::Logger& OrvelLogger::Log() {
    static constexpr Rivulo::Platform::Logger logger("Orvel.UI");
    return logger;
}

std::chrono::milliseconds OrvelLogger::Uptime() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

std::string OrvelLogger::UptimeText(std::chrono::milliseconds uptime) {
    int64_t ms = uptime.count();
    std::string sign;
    if (ms < 0) {
        sign = "-";
        ms = -ms;
    }
    // Each unit is cut from the total and reduced by the next larger one: 93784050 ms gives 1 day,
    // 02:03:04 and 50 ms, written "1.02:03:04.0500000". The fraction is scaled to seven digits.
    const int64_t days = ms / 86400000;
    const int64_t hours = ms / 3600000 % 24;
    const int64_t minutes = ms / 60000 % 60;
    const int64_t seconds = ms / 1000 % 60;
    const int64_t fraction = ms % 1000;
    std::string text = sign;
    if (days > 0) {
        text += fmt::format("{}.", days);
    }
    text += fmt::format("{:02}:{:02}:{:02}", hours, minutes, seconds);
    if (fraction > 0) {
        text += fmt::format(".{:07}", fraction * 10000);
    }
    return text;
}

}  // namespace Orvel::UI
