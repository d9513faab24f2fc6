/*
 * Builds the quality menu and reads a stored level back from it, bounds the playback rate, and
 * holds one subtitle index until its track appears. AvailableBitrates puts the automatic entry at
 * index 0, and BitrateForLevel relies on that by using the level directly as an index.
 */
#include "viewer/rules/PlayerRules.h"

#include <algorithm>
#include <array>
#include <functional>

namespace Orvel::UI::Viewer::Rules {

std::string GetQualityText(std::int32_t position, std::int32_t count) {
    static constexpr std::array<const char*, 8> kEight = {"1080p+", "1080p", "720p", "540p+",
                                                          "540p",   "360p+", "360p", "180p"};
    static constexpr std::array<const char*, 6> kOther = {"1080p", "720p", "540p", "360p", "270p", "180p"};
    if (position < 0) {
        return {};
    }
    auto at = static_cast<std::size_t>(position);
    // The label depends on rank and count, not on the bitrate: position 3 is "540p+" among 8 but
    // "360p" among 5. Positions past the table get an empty label.
    if (count == 8) {
        return at < kEight.size() ? kEight[at] : "";
    }
    return at < kOther.size() ? kOther[at] : "";
}

std::vector<BitrateEntry> AvailableBitrates(std::vector<std::uint32_t> bitrates, const std::string& autoTitle) {
    // GetQualityText labels by position, so the highest bitrate has to come first.
    std::sort(bitrates.begin(), bitrates.end(), std::greater<>());
    std::vector<BitrateEntry> list;
    list.reserve(bitrates.size() + 1);
    list.push_back({std::nullopt, autoTitle});
    const auto count = static_cast<std::int32_t>(bitrates.size());
    for (std::int32_t i = 0; i < count; ++i) {
        list.push_back({bitrates[static_cast<std::size_t>(i)], GetQualityText(i, count)});
    }
    return list;
}

std::optional<std::uint32_t> BitrateForLevel(const std::vector<BitrateEntry>& list, std::int32_t level) {
    if (level >= 1 && static_cast<std::size_t>(level) < list.size()) {
        return list[static_cast<std::size_t>(level)].Bitrate;
    }
    return std::nullopt;
}

double ClampPlaybackRate(double rate, double minimum, double maximum) {
    // The maximum is applied last and wins when the bounds cross: rate 1, minimum 2, maximum 1.5
    // gives 1.5.
    return std::min(std::max(minimum, rate), maximum);
}

bool IsUsablePlaybackRateRange(double minimum, double maximum) { return !(minimum <= 0 && maximum <= minimum); }

std::int32_t DelayedTrackSelection::Select(std::int32_t index, std::int32_t count) {
    // Cleared before any return, so no path leaves an earlier wait behind.
    pending_ = -1;
    if (index < 0) {
        return -1;
    }
    if (index < count) {
        return index;
    }
    pending_ = index;
    return -1;
}

bool DelayedTrackSelection::OnInserted(std::int32_t index) {
    if (pending_ != -1 && pending_ == index) {
        pending_ = -1;
        return true;
    }
    return false;
}

}  // namespace Orvel::UI::Viewer::Rules
