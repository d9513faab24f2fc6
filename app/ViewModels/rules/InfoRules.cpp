/*
 * Turns raw figures of the torrent details into short texts. The ratio leaves its rounding and
 * separator to the shared decimal formatter; the other two texts ignore culture.
 */
#include "app/ViewModels/rules/InfoRules.h"

#include <algorithm>
#include <cstdio>

#include "app/ViewModels/rules/ItemRules.h"

namespace Rivulo::ViewModels::Rules {

std::string DownloadRateText(int64_t uploaded, int64_t downloaded, std::string_view decimalSeparator) {
    // The guard avoids a division by zero, so uploads without downloads still read as 0.
    const double rate = downloaded > 0 ? static_cast<double>(uploaded) / static_cast<double>(downloaded) : 0.0;
    return DecimalText(rate, 1, 3, decimalSeparator);
}

std::string ElapsedTimeText(std::chrono::milliseconds elapsed) {
    // Part seconds are cut, not rounded (1999 ms counts as 1), and a negative span shows as zero.
    const long long total = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    const long long days = total / 86400;
    char buffer[64];
    // 90061 seconds give "1.01:01:01".
    if (days > 0) {
        std::snprintf(buffer, sizeof buffer, "%lld.%02lld:%02lld:%02lld", days, total / 3600 % 24, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    }
    return buffer;
}

std::string RequestsText(int32_t in, int32_t out) {
    if (in == 0 && out == 0) {
        return {};
    }
    return std::to_string(in) + "|" + std::to_string(out);
}

}  // namespace Rivulo::ViewModels::Rules
