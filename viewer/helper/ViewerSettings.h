#pragma once

// The viewer's persistent choices. Every property reads and writes the settings store at each call
// (no cache): volume, rate, mute, equalizer and subtitle choices in the local sub-container
// "ViewerSettings", the playlist modes in the roaming one (they follow the user), the custom
// equalizer gains in the local root ("Gain_1000Hz", ...), resume positions through the playlist
// settings in the roaming "PlaylistSettings".
//
// Threads: as SettingsOption (any); the change notifications of the playlist modes run on the
// writer's thread.

#include <cstdint>
#include <memory>
#include <string_view>

#include "lib/utils/PlaylistSettings.h"
#include "lib/utils/SettingsOption.h"
#include "viewer/rules/EqualizerPresets.h"

namespace Orvel::UI::Viewer::Helper {

using Orvel::UI::Viewer::Rules::PresetEQ;

// The ten gains of the Custom preset, one double per band in the local root container.
class EqualizerBandOptions : public Orvel::Utils::SettingsOption {
public:
    double GetGain(double frequency) const;
    void SetGain(double frequency, double gain);

    double Gain60Hz() const { return GetGain(60); }
    void SetGain60Hz(double v) { SetGain(60, v); }
    double Gain170Hz() const { return GetGain(170); }
    void SetGain170Hz(double v) { SetGain(170, v); }
    double Gain310Hz() const { return GetGain(310); }
    void SetGain310Hz(double v) { SetGain(310, v); }
    double Gain600Hz() const { return GetGain(600); }
    void SetGain600Hz(double v) { SetGain(600, v); }
    double Gain1kHz() const { return GetGain(1000); }
    void SetGain1kHz(double v) { SetGain(1000, v); }
    double Gain3kHz() const { return GetGain(3000); }
    void SetGain3kHz(double v) { SetGain(3000, v); }
    double Gain6kHz() const { return GetGain(6000); }
    void SetGain6kHz(double v) { SetGain(6000, v); }
    double Gain12kHz() const { return GetGain(12000); }
    void SetGain12kHz(double v) { SetGain(12000, v); }
    double Gain14kHz() const { return GetGain(14000); }
    void SetGain14kHz(double v) { SetGain(14000, v); }
    double Gain16kHz() const { return GetGain(16000); }
    void SetGain16kHz(double v) { SetGain(16000, v); }

    // The ten gains in band order, read afresh.
    Orvel::UI::Viewer::Rules::Gains Gains() const;
};

class ViewerSettings : public Orvel::Utils::SettingsOption {
public:
    using TimeSpan = Orvel::Utils::TimeSpan;

    ViewerSettings();

    Container LocalSettings() const override;
    Container RoamingSettings() const override;

    double Volume() const { return GetOption(1.0, "Volume"); }
    void SetVolume(double v) { SetOption(v, "Volume"); }
    double PlaybackRate() const { return GetOption(1.0, "PlaybackRate"); }
    void SetPlaybackRate(double v) { SetOption(v, "PlaybackRate"); }
    bool IsMuted() const { return GetOption(false, "IsMuted"); }
    void SetIsMuted(bool v) { SetOption(v, "IsMuted"); }
    bool IsEqualizedEnabled() const { return GetOption(false, "IsEqualizedEnabled"); }
    void SetIsEqualizedEnabled(bool v) { SetOption(v, "IsEqualizedEnabled"); }
    // The stored name, parsed exactly; any other text reads Custom.
    PresetEQ EqualizerPresetKey() const;
    void SetEqualizerPresetKey(PresetEQ preset);
    bool DisableSubtitles() const { return GetOption(true, "DisableSubtitles"); }
    void SetDisableSubtitles(bool v) { SetOption(v, "DisableSubtitles"); }
    std::int32_t BitrateLevel() const { return GetOption(std::int32_t{0}, "BitrateLevel"); }
    void SetBitrateLevel(std::int32_t v) { SetOption(v, "BitrateLevel"); }

    bool IsRepeatAllChecked() const { return GetRoamingOption(true, "IsRepeatAllChecked"); }
    // Also the playlist settings' own local key, then the notification.
    void SetIsRepeatAllChecked(bool v);
    bool IsShuffleEnabled() const { return GetRoamingOption(false, "IsShuffleEnabled"); }
    void SetIsShuffleEnabled(bool v);
    bool IsOneTrackModeEnabled() const { return GetRoamingOption(false, "IsOneTrackModeEnabled"); }
    void SetIsOneTrackModeEnabled(bool v);

    EqualizerBandOptions& CustomGains();

    // 3 seconds earlier with rewindBack, never below zero.
    void SavePosition(TimeSpan position, std::string_view name, bool rewindBack);
    TimeSpan LoadPosition(std::string_view name) const;
    // An empty name does nothing.
    void RemoveResumePosition(std::string_view name);

    Orvel::Utils::PlaylistSettings& Playlist() { return *_playlistSettings; }

private:
    std::unique_ptr<Orvel::Utils::PlaylistSettings> _playlistSettings;
    PresetEQ equalizerPresetDefault;
    std::unique_ptr<EqualizerBandOptions> _customGains;
};

}  // namespace Orvel::UI::Viewer::Helper
