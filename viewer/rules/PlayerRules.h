#pragma once

// The media player controller's rules, free of any player: the quality labels and the bitrate list
// of an adaptive source, the bitrate a stored level picks, the playback-rate clamp, and the subtitle
// track asked for before it exists. Pure functions and one small state machine; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Orvel::UI::Viewer::Rules {

// The label of the bitrate at `position` of the list sorted from highest to lowest, of `count`.
std::string GetQualityText(std::int32_t position, std::int32_t count);

struct BitrateEntry {
    std::optional<std::uint32_t> Bitrate;  // none: automatic
    std::string Title;
    bool operator==(const BitrateEntry&) const = default;
};

// The quality menu: the automatic entry titled `autoTitle`, then the bitrates from highest to lowest.
std::vector<BitrateEntry> AvailableBitrates(std::vector<std::uint32_t> bitrates, const std::string& autoTitle);

// The bitrate a stored level pins: level 0 and levels outside the list leave the source automatic.
std::optional<std::uint32_t> BitrateForLevel(const std::vector<BitrateEntry>& list, std::int32_t level);

// The rate within [minimum, maximum]: the larger of minimum and rate, then the smaller of that and
// maximum.
double ClampPlaybackRate(double rate, double minimum, double maximum);

// Whether a rate range may be asked of the player at all: not when the minimum is at most zero and
// the maximum at most the minimum (the range was never set).
bool IsUsablePlaybackRateRange(double minimum, double maximum);

// A subtitle track chosen before the player has listed it: switched on when it is inserted, once.
class DelayedTrackSelection {
public:
    // Selecting `index` among `count` tracks: the index to present now, or -1 (none now; an index
    // at or past the count waits for its insertion). Every selection replaces a waiting one, so a
    // track switched off (a negative index) or another one chosen meanwhile never comes on later.
    std::int32_t Select(std::int32_t index, std::int32_t count);
    // A track was inserted at `index`: true when it is the one waited for (then it is no longer).
    bool OnInserted(std::int32_t index);
    std::int32_t Pending() const noexcept { return pending_; }

private:
    std::int32_t pending_ = -1;
};

}  // namespace Orvel::UI::Viewer::Rules
