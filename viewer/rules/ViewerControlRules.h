#pragma once

// The viewer control's small decisions, free of any player: volume and playback-rate glyphs, the
// seek targets of the transport buttons, the rotate test of a picture's path, which codec prompt a
// missing decoder gets, what a system transport button does, and the subtitle choices made after
// media opened. Pure functions; any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Orvel::UI::Viewer::Rules {

using MediaDuration = std::chrono::nanoseconds;

// U+E992 not loaded or below 0.01, U+E993 below 0.33, U+E994 below 0.66, else U+E995.
char16_t VolumeIcon(bool playerLoaded, double volume);
// `rate` is the loaded player's; a player not loaded reads 1.0.
char16_t PlaybackRateGlyph(bool playerLoaded, double rate);
double PlaybackRateIconScale(bool playerLoaded, double rate);

// 10 s on from the seek bar, at most the duration; an unknown duration (0 or less) does not cap.
MediaDuration ForwardTarget(MediaDuration seeker, MediaDuration duration);
// 10 s back from the seek bar, at least 0.
MediaDuration RewindTarget(MediaDuration seeker);
// seeker × 100 ÷ duration, 0 for a duration of 0 or less.
double PlayPercent(MediaDuration seeker, MediaDuration duration);

// False for the formats a rotation cannot write back: ".gif", ".cr2", ".crw", ".arw", ".nef" in any
// case (the extension of the path's last component).
bool IsRotatablePath(std::string_view path);

// The store product offered for a missing decoder of this encoding subtype; none: the plain message.
std::optional<std::string_view> VideoCodecProduct(std::string_view subtype);
std::optional<std::string_view> AudioCodecProduct(std::string_view subtype);
// "ms-windows-store://pdp/?ProductId=" + id.
std::string CodecStoreAddress(std::string_view productId);

enum class TransportAction { None, Play, Pause, Stop, Forward, Rewind, Next, Previous };
// The system controls' button number (Play 0, Pause 1, Stop 2, Record 3, FastForward 4, Rewind 5,
// Next 6, Previous 7, ChannelUp 8, ChannelDown 9).
TransportAction ActionForTransportButton(std::int32_t button);

// An internal subtitle track's title: the language, or "language (name)" when it has a name.
std::string SubtitleTrackTitle(const std::string& language, const std::string& name);
// An audio track without a language: the resource text with "{0}" replaced by the track's number.
std::string FormatNoNameAudioTrack(std::string_view pattern, std::int32_t number);
// The stored bitrate level clamped to a list of `count` entries (0 for an empty list).
std::int32_t ClampBitrateLevel(std::int32_t level, std::int32_t count);
// The track types the renderer draws: "srt" and "vobsub".
bool IsDrawnSubtitleType(std::string_view type);

// What is chosen after media opened, with subtitles switched on: the external file already chosen,
// else the first one; without any, the Matroska track the file marks default (the first one when
// it marks none) when its type is drawn.
struct SubtitleChoice {
    enum class Kind { None, External, Internal } What = Kind::None;
    std::int32_t Index = -1;  // external index or stream id
    bool operator==(const SubtitleChoice&) const = default;
};
struct SubtitleChoiceInput {
    bool DisableSubtitles = true;
    std::int32_t CurrentExternal = -1;
    std::int32_t ExternalCount = 0;
    bool HasSubtitlesController = false;
    std::int32_t DefaultStreamId = -1;
    std::int32_t StreamsCount = 0;
};
// `typeOfStream(id)` is asked for at most one id.
template <typename TypeOf>
SubtitleChoice ChooseSubtitleAfterOpen(const SubtitleChoiceInput& in, TypeOf&& typeOfStream);

// The timed-text track an external file becomes: it follows the player's own subtitle tracks, which
// are none when the Matroska source listed the internal ones.
std::int32_t ExternalTimedTrackIndex(std::int32_t internalCount, bool internalFromPlayer, std::int32_t index);

// The largest subtitle file read whole.
inline constexpr std::uint64_t kMaxSubtitleFileBytes = 256ull * 1024 * 1024;

template <typename TypeOf>
SubtitleChoice ChooseSubtitleAfterOpen(const SubtitleChoiceInput& in, TypeOf&& typeOfStream) {
    if (in.DisableSubtitles) return {};
    const std::int32_t external = in.CurrentExternal > -1 ? in.CurrentExternal : 0;
    if (external < in.ExternalCount) return {SubtitleChoice::Kind::External, external};
    if (in.CurrentExternal != -1 || !in.HasSubtitlesController) return {};
    std::int32_t id = in.DefaultStreamId;
    if (id == -1) {
        if (in.StreamsCount <= 0) return {};
        id = 0;
    }
    if (id < 0) return {};
    if (!IsDrawnSubtitleType(typeOfStream(id))) return {};
    return {SubtitleChoice::Kind::Internal, id};
}

}  // namespace Orvel::UI::Viewer::Rules
