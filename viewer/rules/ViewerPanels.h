#pragma once

// The viewer's small panels, free of Qt: the volume popup's icon, its two converters and its
// trigger keys; the full-screen equalizer's size limits; the gain debounce (only the last change of
// a burst reaches the view model); the value converters of the layout; and the audio information
// layout's values. Pure, except GainDebounce (one owner, the UI thread).

#include <cstdint>
#include <limits>
#include <string>

namespace Orvel::UI::Viewer::Rules {

// U+E198 when muted, else the four volume levels (below 0.01, 0.33, 0.66, then the loudest).
char16_t VolumePopupIcon(bool isMuted, double volume);
// The slider's 0 … 100 and back.
double VolumeToDouble(double volume);
double VolumeFromDouble(double value);
// The percentage, truncated toward zero: 0.456 gives "45".
std::string VolumeToString(double volume);
// Gamepad left trigger (201) lowers, right trigger (202) raises by 5 within minimum … maximum;
// none of them: the value unchanged and not handled.
struct SliderStep {
    double Value = 0;
    bool Handled = false;
    bool operator==(const SliderStep&) const = default;
};
SliderStep TriggerStep(std::uint32_t key, double value, double minimum, double maximum);

struct Rect {
    double Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const Rect&) const = default;
};
struct EqualizerLimits {
    double MinWidth = 480, MaxWidth = 480, MinHeight = 320, MaxHeight = 320;
    Rect PopupMargin{};  // left, top, right, bottom
    bool operator==(const EqualizerLimits&) const = default;
};
// The equalizer shown full screen takes the visible part of the window: its height at least (no
// upper limit), its width exactly, and margins for the system bars at the right and bottom.
EqualizerLimits FullScreenEqualizer(const Rect& visible, const Rect& window);

// Gain changes in a burst: each change takes a ticket and waits; after the wait only the latest
// ticket applies (and the count goes back to 0).
class GainDebounce {
public:
    static constexpr int kGainDelayMs = 50;
    static constexpr int kPresetDelayMs = 10;
    std::int32_t Take() { return ++count_; }
    bool Apply(std::int32_t ticket) {
        if (ticket != count_) return false;
        count_ = 0;
        return true;
    }
    std::int32_t Count() const { return count_; }

private:
    std::int32_t count_ = 0;
};

// The audio information layout: values with tags unless the item is audio with neither artist nor
// album; the separator only for audio with both.
struct AudioTags {
    bool IsAudio = false;
    std::string Artist, Album;
};
bool UsesTaggedValue(const AudioTags& item);
bool IsSeparatorVisible(const AudioTags& item);

}  // namespace Orvel::UI::Viewer::Rules
