/*
 * Translates between the option store's single preset value and the separate yes/no properties a
 * view binds to. Reads go to the store on each call, so there is no cached copy to keep in step;
 * setting a property to true writes its preset, and setting it to false writes nothing. Update
 * then tells bound views to read everything again.
 */
#include "app/ViewModels/SpeedLimitControlViewModel.h"

#include <stdexcept>

#include "app/ViewModels/rules/PanelRules.h"

namespace Rivulo::ViewModels {

namespace {

QString Glyph(Rules::SpeedBars bars) { return QString(QChar(Rules::SymbolCodeOf(bars))); }

}  // namespace

// A null services pointer falls back to the current shared services; the glyphs are made once here
// and stay constant.
SpeedLimitControlViewModel::SpeedLimitControlViewModel(QObject* parent, std::shared_ptr<const ViewModelServices> services)
    : Orvel::UI::BindableBase(parent),
      OneBarIcon(Glyph(Rules::SpeedBars::One)),
      TwoBarsIcon(Glyph(Rules::SpeedBars::Two)),
      ThreeBarsIcon(Glyph(Rules::SpeedBars::Three)),
      FourBarsIcon(Glyph(Rules::SpeedBars::Four)),
      services_(services ? std::move(services) : ViewModelServices::Current()) {}

Model::SettingsManager& SpeedLimitControlViewModel::Settings() const {
    if (services_->Settings == nullptr) {
        throw std::logic_error("no option store");
    }
    return *services_->Settings;
}

bool SpeedLimitControlViewModel::IsSpeedLimitPresetSelected(Preset preset) const {
    return Settings().CurrentSpeedLimitPreset() == preset;
}

void SpeedLimitControlViewModel::SetSpeedLimit(Preset preset) { Settings().SetCurrentSpeedLimitPreset(preset); }

// Unchecking the chosen button must not leave the group without a choice, so false only announces
// the property.
void SpeedLimitControlViewModel::UpdateSpeedLimit(bool value, Preset preset, const char* propertyName) {
    if (value) {
        SetSpeedLimit(preset);
    } else {
        OnPropertyChanged(propertyName);  // the button shows the stored state again
    }
}

QString SpeedLimitControlViewModel::SpeedIcon() const {
    switch (Rules::SpeedIconFor(Settings().GlobalMaxDownloadSpeed())) {
        case Rules::SpeedBars::One: return OneBarIcon;
        case Rules::SpeedBars::Two: return TwoBarsIcon;
        case Rules::SpeedBars::Three: return ThreeBarsIcon;
        // Four shares the return after the switch, so each path returns a glyph.
        case Rules::SpeedBars::Four: break;
    }
    return FourBarsIcon;
}

void SpeedLimitControlViewModel::Update() {
    for (const char* name : {"IsCustomSelected", "IsUnlimitedSelected", "IsHighSelected", "IsNormalSelected", "IsLowSelected",
                             "SpeedIcon"}) {
        OnPropertyChanged(name);
    }
}

}  // namespace Rivulo::ViewModels
