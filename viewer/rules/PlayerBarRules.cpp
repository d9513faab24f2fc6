/*
 * Turns the player strip's widths, fractions and state names into geometry, a recolour choice and
 * a list of rates. Measuring and arranging the commands panel share SumOf and CenterStart, so both
 * put the centre group at the same place for the same width and offset. Nothing is kept between
 * calls; results depend on the arguments alone.
 */
#include "viewer/rules/PlayerBarRules.h"

#include <algorithm>
#include <cmath>

namespace Orvel::UI::Viewer::Rules {

std::optional<SeekBand> UpdateProgress(double seekerWidth, double thumbWidth, double played,
                                       double downloadProgressOffset, double downloadProgress) {
    // Written as a negation so that a NaN in either fraction also gives none instead of NaN
    // widths.
    if (!(downloadProgressOffset <= downloadProgress)) return std::nullopt;
    const double track = std::max(seekerWidth - thumbWidth, 0.0);
    const double end = downloadProgress * track;
    if (played > end) return SeekBand{0, 0};
    const double start = downloadProgressOffset * track;
    const double bandStart = start > played ? start : played;
    // The band begins at the offset or at the played part, whichever is further on. With seeker
    // 110, thumb 10, played 30, offset 0.2 and progress 0.8, the track is 100 and the band runs
    // from 30 to 80: {40, 50}.
    return SeekBand{std::max(bandStart + thumbWidth, 0.0), std::max(end - bandStart, 0.0)};
}

Recolour RecolourFor(bool overrideDefault, double barWidth, std::string_view stateName) {
    if (!overrideDefault || !(barWidth < 480)) return Recolour::None;
    constexpr std::string_view openUp = "OpenUp";
    if (stateName.size() >= openUp.size() && stateName.substr(stateName.size() - openUp.size()) == openUp) {
        return Recolour::OpenNarrow;
    }
    return stateName == "CompactClosed" ? Recolour::Default : Recolour::None;
}

std::vector<double> PlaybackRates(double min, double max, double step) {
    std::vector<double> rates;
    if (!std::isfinite(min) || !(min <= max)) return rates;
    // A step lost to rounding would leave x unchanged and fill the list with equal entries up to
    // the cap.
    if (!(step > 0) || !std::isfinite(step) || min + step == min) return {min};
    // The size test also ends the loop when max is infinite.
    for (double x = min; x <= max && rates.size() < MaxPlaybackRateEntries; x += step) rates.push_back(x);
    return rates;
}

namespace {

struct Sums {
    double Left = 0, Center = 0, Right = 0;
};

Sums SumOf(const std::vector<PanelChild>& children) {
    Sums sums;
    for (const PanelChild& child : children) {
        (child.Subpanel == SubpanelType::Left     ? sums.Left
         : child.Subpanel == SubpanelType::Center ? sums.Center
                                                  : sums.Right) += child.DesiredWidth;
    }
    return sums;
}

// The offset widens the span being centred, so the group moves by half of it: width 500, centre
// 100 and offset 20 start at 210, not 200.
double CenterStart(double width, double centerWidth, double offset) { return (offset + width - centerWidth) * 0.5; }

}  // namespace

PanelMeasure MeasureCommandsPanel(const std::vector<PanelChild>& children, double availableWidth, double horizontalOffset) {
    PanelMeasure result;
    const Sums sums = SumOf(children);
    for (const PanelChild& child : children) {
        result.Width += child.DesiredWidth;
        result.Height = std::max(result.Height, child.DesiredHeight);
    }
    // An unbounded width has no middle to centre on, so the gap stays empty.
    if (std::isfinite(availableWidth)) {
        const double start = CenterStart(availableWidth, sums.Center, horizontalOffset);
        const double leftGap = std::max(start - sums.Left, 0.0);
        const double rightGap = std::max(availableWidth - sums.Right - (start + sums.Center), 0.0);
        // The right gap counts only when the left one is used up: gaps of 50 and 100 report 50,
        // gaps of 0 and 100 report 100.
        result.CommandBarGap = leftGap == 0 ? rightGap : leftGap;
    }
    return result;
}

std::vector<PanelRect> ArrangeCommandsPanel(const std::vector<PanelChild>& children, double finalWidth, double horizontalOffset) {
    std::vector<PanelRect> rects(children.size());
    const Sums sums = SumOf(children);
    const double start = CenterStart(finalWidth, sums.Center, horizontalOffset);
    // Shared by the three place calls, so tab order runs left, centre, right, whatever the order
    // of the children.
    std::int32_t tab = 1;
    auto place = [&](SubpanelType group, double x, double room, bool cut) {
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (children[i].Subpanel != group) continue;
            // A cut group hands out its room in order: with room 100, children wanting 60, 60 and
            // 20 get 60, 40 and 0.
            const double w = cut ? std::max(std::min(room, children[i].DesiredWidth), 0.0) : children[i].DesiredWidth;
            rects[i] = {x, w, children[i].IsControl ? tab++ : 0};
            x += w;
            room -= w;
        }
    };
    place(SubpanelType::Left, 0, start, true);
    place(SubpanelType::Center, start, 0, false);
    // The right group sits against the far edge unless the centre group reaches into it; then it
    // starts where the centre ends and is cut to what remains.
    const double rightX = std::max(start + sums.Center, finalWidth - sums.Right);
    place(SubpanelType::Right, rightX, std::max(finalWidth - rightX, 0.0), true);
    return rects;
}

}  // namespace Orvel::UI::Viewer::Rules
