#pragma once

// The player strip's geometry and lists: the downloaded band of the seek bar, when the narrow
// command bar recolours its buttons, the playback-rate menu's values, and the commands panel's
// measure and arrange (three groups in a row, the centre one centred). Widths that the formulas
// would make negative (a track narrower than its thumb, a centre group wider than the panel plus its
// offset) are 0. Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Orvel::UI::Viewer::Rules {

// The band's two rectangles: the offset one pushes the band along the track, the other is the band.
struct SeekBand {
    double OffsetRectWidth = 0;
    double ProgressRectWidth = 0;
    bool operator==(const SeekBand&) const = default;
};
// None when the offset lies past the progress (the band stays as it was). `played`: the width of
// the played part of the track.
std::optional<SeekBand> UpdateProgress(double seekerWidth, double thumbWidth, double played,
                                       double downloadProgressOffset, double downloadProgress);

enum class Recolour { None, OpenNarrow, Default };
// Only while overriding and narrower than 480 px: a state ending in "OpenUp" takes the open-narrow
// foreground, "CompactClosed" the default one.
Recolour RecolourFor(bool overrideDefault, double barWidth, std::string_view stateName);

// min, min + step, … up to max. A step that is not positive, not a number, or too small to move the
// value gives min alone; at most 100 entries.
std::vector<double> PlaybackRates(double min, double max, double step);
inline constexpr std::size_t MaxPlaybackRateEntries = 100;

enum class SubpanelType : std::int32_t { Left = 0, Center = 1, Right = 2 };

struct PanelChild {
    SubpanelType Subpanel = SubpanelType::Right;
    double DesiredWidth = 0;
    double DesiredHeight = 0;
    bool IsControl = true;  // takes a tab index
};

struct PanelMeasure {
    double Width = 0;   // all children, not limited to the available width
    double Height = 0;  // the tallest child
    std::optional<double> CommandBarGap;  // none for an unbounded width
};
PanelMeasure MeasureCommandsPanel(const std::vector<PanelChild>& children, double availableWidth, double horizontalOffset);

struct PanelRect {
    double X = 0, Width = 0;
    std::int32_t TabIndex = 0;  // 0: not a control
    bool operator==(const PanelRect&) const = default;
};
// One rectangle per child, in the children's order (height: the final height).
std::vector<PanelRect> ArrangeCommandsPanel(const std::vector<PanelChild>& children, double finalWidth, double horizontalOffset);

}  // namespace Orvel::UI::Viewer::Rules
