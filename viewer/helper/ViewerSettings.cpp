/*
 * Maps the viewer's choices to named values in settings containers. The two container overrides
 * decide where the inherited option calls read and write, so the setters here only name a key and
 * a value. EqualizerBandOptions has no such overrides and therefore stores its gains apart from
 * the rest. Resume positions, and a second copy of the repeat mode, are passed on to the playlist
 * settings.
 */
#include "viewer/helper/ViewerSettings.h"

namespace Orvel::UI::Viewer::Helper {

namespace Rules = Orvel::UI::Viewer::Rules;

namespace {
constexpr std::string_view kContainer = "ViewerSettings";
}  // namespace

// A band that was never saved reads 0.0.
double EqualizerBandOptions::GetGain(double frequency) const { return GetOption(0.0, Rules::GainKey(frequency)); }

void EqualizerBandOptions::SetGain(double frequency, double gain) { SetOption(gain, Rules::GainKey(frequency)); }

Rules::Gains EqualizerBandOptions::Gains() const {
    Rules::Gains gains{};
    const auto& bands = Rules::EqualizerBands();
    // Entry i belongs to band i, so gains must be used in the order of EqualizerBands.
    for (std::size_t i = 0; i < bands.size(); ++i) {
        gains[i] = GetGain(bands[i].Freq);
    }
    return gains;
}

ViewerSettings::ViewerSettings()
    : _playlistSettings(std::make_unique<Orvel::Utils::PlaylistSettings>()), equalizerPresetDefault(PresetEQ::Flat) {}

ViewerSettings::Container ViewerSettings::LocalSettings() const { return Container::Local().CreateContainer(kContainer); }

ViewerSettings::Container ViewerSettings::RoamingSettings() const {
    return Container::Roaming().CreateContainer(kContainer);
}

PresetEQ ViewerSettings::EqualizerPresetKey() const {
    // With nothing stored, the default's own name is parsed and gives Flat; Custom results only
    // from text that is no preset name.
    std::string text = GetOption(std::string(Rules::PresetName(equalizerPresetDefault)), "EqualizerPresetKey");
    return Rules::ParsePresetName(text).value_or(PresetEQ::Custom);
}

void ViewerSettings::SetEqualizerPresetKey(PresetEQ preset) {
    SetOption(std::string(Rules::PresetName(preset)), "EqualizerPresetKey");
}

void ViewerSettings::SetIsRepeatAllChecked(bool v) {
    // Both stores are written before the notification, so a listener that reads back sees the new
    // value.
    _playlistSettings->SetIsRepeatAllChecked(v);
    SetRoamingOption(v, "IsRepeatAllChecked");
    OnPropertyChanged("IsRepeatAllChecked");
}

void ViewerSettings::SetIsShuffleEnabled(bool v) {
    SetRoamingOption(v, "IsShuffleEnabled");
    OnPropertyChanged("IsShuffleEnabled");
}

void ViewerSettings::SetIsOneTrackModeEnabled(bool v) {
    SetRoamingOption(v, "IsOneTrackModeEnabled");
    OnPropertyChanged("IsOneTrackModeEnabled");
}

// Created on first use and then kept, so the reference stays valid as long as these settings
// exist.
EqualizerBandOptions& ViewerSettings::CustomGains() {
    if (!_customGains) {
        _customGains = std::make_unique<EqualizerBandOptions>();
    }
    return *_customGains;
}

void ViewerSettings::SavePosition(TimeSpan position, std::string_view name, bool rewindBack) {
    _playlistSettings->SavePosition(position, name, rewindBack);
}

ViewerSettings::TimeSpan ViewerSettings::LoadPosition(std::string_view name) const {
    return _playlistSettings->LoadPosition(name);
}

void ViewerSettings::RemoveResumePosition(std::string_view name) {
    if (!name.empty()) {
        _playlistSettings->RemoveResumePosition(name);
    }
}

}  // namespace Orvel::UI::Viewer::Helper
