/*
 * Makes the viewer control's choices from plain values: glyphs, seek targets, codec products,
 * button actions and track titles or indexes. Each function works from its arguments alone, with
 * no shared state. Text tests on extensions and codec subtypes go through Upper, so their tables
 * and prefixes must be written in capitals.
 */
#include "viewer/rules/ViewerControlRules.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace Orvel::UI::Viewer::Rules {

char16_t VolumeIcon(bool playerLoaded, double volume) {
    if (!playerLoaded || volume < 0.01) return u'\uE992';
    if (volume < 0.33) return u'\uE993';
    if (volume < 0.66) return u'\uE994';
    return u'\uE995';
}

char16_t PlaybackRateGlyph(bool playerLoaded, double rate) {
    // Without a loaded player the passed rate is ignored and the normal-speed glyph results.
    const double r = playerLoaded ? rate : 1.0;
    if (r < 0.3 || r > 1.7) return u'\uEC48';
    return r == 1.0 ? u'\uEC49' : u'\uEC4A';
}

double PlaybackRateIconScale(bool playerLoaded, double rate) {
    const double r = playerLoaded ? rate : 1.0;
    if (r < 0.3) return 1.0;
    if (r < 1.0) return -1.0;
    return r < 1.7 ? 1.0 : -1.0;
}

namespace {
constexpr MediaDuration kSeekStep = std::chrono::seconds(10);
}

MediaDuration ForwardTarget(MediaDuration seeker, MediaDuration duration) {
    const MediaDuration target = seeker + kSeekStep;
    // From 55 s of 60 s the target is 60 s; with a duration of 0 it is 65 s.
    return duration > MediaDuration::zero() && target > duration ? duration : target;
}

MediaDuration RewindTarget(MediaDuration seeker) {
    const MediaDuration target = seeker - kSeekStep;
    return target < MediaDuration::zero() ? MediaDuration::zero() : target;
}

double PlayPercent(MediaDuration seeker, MediaDuration duration) {
    if (duration <= MediaDuration::zero()) return 0.0;
    // Converting before multiplying avoids integer overflow and keeps fractions. The result is not
    // capped, so a seeker past the duration gives more than 100.
    return static_cast<double>(seeker.count()) * 100.0 / static_cast<double>(duration.count());
}

namespace {

std::string Upper(std::string_view text) {
    std::string out(text);
    // std::toupper is undefined for negative values other than EOF, which a signed char can hold,
    // hence the unsigned cast.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool StartsWith(const std::string& text, std::string_view prefix) {
    // compare stops at the end of a shorter text, which then simply does not match.
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool IsRotatablePath(std::string_view path) {
    const auto slash = path.find_last_of('/');
    // The folders are cut off first so that a dot in one is not taken for an extension:
    // "a.gif/photo" has none and can be rotated.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return true;
    const std::string ext = Upper(name.substr(dot));
    static constexpr std::array<std::string_view, 5> kFixed{".GIF", ".CR2", ".CRW", ".ARW", ".NEF"};
    return std::find(kFixed.begin(), kFixed.end(), ext) == kFixed.end();
}

std::optional<std::string_view> VideoCodecProduct(std::string_view subtype) {
    // Any subtype beginning with the prefix matches, in any case, such as "mpeg2".
    if (StartsWith(Upper(subtype), "MPEG")) return "9N95Q1ZZPMH4";
    return std::nullopt;
}

std::optional<std::string_view> AudioCodecProduct(std::string_view subtype) {
    const std::string s = Upper(subtype);
    if (StartsWith(s, "VORBIS") || StartsWith(s, "THEORA")) return "9N5TDP8VCMHS";
    return std::nullopt;
}

std::string CodecStoreAddress(std::string_view productId) {
    return "ms-windows-store://pdp/?ProductId=" + std::string(productId);
}

TransportAction ActionForTransportButton(std::int32_t button) {
    switch (button) {
    case 0: return TransportAction::Play;
    case 1: return TransportAction::Pause;
    case 2: return TransportAction::Stop;
    case 4: return TransportAction::Forward;
    case 5: return TransportAction::Rewind;
    case 6: return TransportAction::Next;
    case 7: return TransportAction::Previous;
    default: return TransportAction::None;
    }
}

std::string SubtitleTrackTitle(const std::string& language, const std::string& name) {
    return name.empty() ? language : language + " (" + name + ")";
}

std::string FormatNoNameAudioTrack(std::string_view pattern, std::int32_t number) {
    std::string text(pattern);
    const std::string value = std::to_string(number);
    // Replaces every placeholder and resumes after the inserted number: "Track {0}" with 3 becomes
    // "Track 3".
    for (auto at = text.find("{0}"); at != std::string::npos; at = text.find("{0}", at + value.size()))
        text.replace(at, 3, value);
    return text;
}

std::int32_t ClampBitrateLevel(std::int32_t level, std::int32_t count) {
    // Handled first because std::clamp needs its lower bound not above the upper one, and an empty
    // list would give -1 as the upper.
    if (count <= 0) return 0;
    return std::clamp(level, 0, count - 1);
}

bool IsDrawnSubtitleType(std::string_view type) { return type == "srt" || type == "vobsub"; }

std::int32_t ExternalTimedTrackIndex(std::int32_t internalCount, bool internalFromPlayer, std::int32_t index) {
    // With 3 internal tracks, external file 1 becomes track 4 when the player lists them, and
    // stays 1 otherwise.
    return (internalFromPlayer ? internalCount : 0) + index;
}

}  // namespace Orvel::UI::Viewer::Rules
