#pragma once

// The torrent details' figure texts: the share ratio, the elapsed time and a peer's outstanding
// requests. Qt-free; the callers pass the culture's decimal separator.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace Rivulo::ViewModels::Rules {

// Uploaded ÷ downloaded (0 before anything came) with one to three decimals: 0.0, 1.5, 1.235.
std::string DownloadRateText(int64_t uploaded, int64_t downloaded, std::string_view decimalSeparator);
// Whole seconds as hh:mm:ss, preceded by the days and a dot from one day on ("1.02:03:04").
std::string ElapsedTimeText(std::chrono::milliseconds elapsed);
// Empty when both counts are 0, else "in|out".
std::string RequestsText(int32_t in, int32_t out);

}  // namespace Rivulo::ViewModels::Rules
