#pragma once

// "Tonwell.Equalizer": the equalizer as an audio effect of the media player. It takes float PCM of
// any rate and channel count, finds its manager under "equalizer.manager" in the property set it is
// configured with (none: it passes the audio through), and equalizes each sample in place on the
// stream's pull thread. A flush forgets the filters' history.
//
// RegisterEqualizerEffect makes the class known in this process (the app calls it once at start);
// it may be called again and from any thread.

#include <string_view>

namespace Tonwell {

inline constexpr std::string_view kEqualizerClassId = "Tonwell.Equalizer";
inline constexpr std::string_view kManagerKey = "equalizer.manager";

void RegisterEqualizerEffect();

}  // namespace Tonwell
