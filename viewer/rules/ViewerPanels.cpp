/*
 * Values for the viewer's volume popup, full-screen equalizer and audio information, each derived
 * from the arguments alone. Volume is a 0 … 1 fraction here, while the slider converters use
 * percent.
 */
#include "viewer/rules/ViewerPanels.h"

#include <algorithm>
#include <cmath>

namespace Orvel::UI::Viewer::Rules {

char16_t VolumePopupIcon(bool isMuted, double volume) {
    if (isMuted) return u'\uE198';
    if (volume < 0.01) return u'\uE992';
    if (volume < 0.33) return u'\uE993';
    if (volume < 0.66) return u'\uE994';
    return u'\uE995';
}

double VolumeToDouble(double volume) { return volume * 100; }
double VolumeFromDouble(double value) { return value / 100; }

std::string VolumeToString(double volume) {
    const double percent = std::trunc(volume * 100);
    // Converting NaN or infinity to an integer is undefined, so both become "0" before the cast.
    if (!std::isfinite(percent)) return "0";
    return std::to_string(static_cast<long long>(percent));
}

SliderStep TriggerStep(std::uint32_t key, double value, double minimum, double maximum) {
    constexpr std::uint32_t kLeftTrigger = 201, kRightTrigger = 202;
    if (key != kLeftTrigger && key != kRightTrigger) return {value, false};
    const double moved = value + (key == kRightTrigger ? 5 : -5);
    // std::clamp needs ordered bounds, so a maximum below the minimum is raised to it. In 0 … 100,
    // the right trigger moves 98 to 100.
    return {std::clamp(moved, minimum, std::max(minimum, maximum)), true};
}

EqualizerLimits FullScreenEqualizer(const Rect& visible, const Rect& window) {
    EqualizerLimits limits;
    const double width = std::max(visible.Right - visible.Left, 0.0);
    limits.MinHeight = std::max(visible.Bottom - visible.Top, 0.0);
    limits.MaxHeight = std::numeric_limits<double>::infinity();
    limits.MinWidth = limits.MaxWidth = width;
    // A window ending at 1920 with its visible part ending at 1872 gives a right margin of 48.
    limits.PopupMargin = {0, 0, window.Right - visible.Right, window.Bottom - visible.Bottom};
    return limits;
}

// Items that are not audio use the tagged value even when both tags are empty.
bool UsesTaggedValue(const AudioTags& item) { return !(item.IsAudio && item.Artist.empty() && item.Album.empty()); }
bool IsSeparatorVisible(const AudioTags& item) { return item.IsAudio && !item.Artist.empty() && !item.Album.empty(); }

}  // namespace Orvel::UI::Viewer::Rules
