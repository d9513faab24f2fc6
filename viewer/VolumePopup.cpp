/*
 * Holds the panel's mute, volume and orientation state and signals QML when one of them changes.
 * The icon depends on mute and volume together, so setting either one recomputes it. Slider
 * movements only go out as a signal and are not stored here; the volume changes when it is set
 * through its property.
 */
#include "viewer/VolumePopup.h"

#include <cmath>
#include <limits>

#include "viewer/rules/ViewerPanels.h"

namespace Orvel::UI::Controls {

namespace Rules = Orvel::UI::Viewer::Rules;

VolumePopup::VolumePopup(QQuickItem* parent) : UserControlBase(parent) {}

void VolumePopup::SetIsHorizontal(bool value) {
    if (SetProperty(isHorizontal_, value, "IsHorizontal")) emit isHorizontalChanged();
}

void VolumePopup::SetIsMuted(bool value) {
    if (SetProperty(isMuted_, value, "IsMuted")) emit isMutedChanged();
    UpdateVolumeIcon();
}

void VolumePopup::SetVolume(double value) {
    if (volume_ != value) {
        volume_ = value;
        emit volumeValueChanged();
    }
    UpdateVolumeIcon();
}

void VolumePopup::UpdateVolumeIcon() {
    const QString icon(QChar(Rules::VolumePopupIcon(isMuted_, volume_)));
    // Volumes that share a glyph raise no icon signal.
    if (icon == volumeIcon_) return;
    volumeIcon_ = icon;
    emit volumeIconChanged();
}

void VolumePopup::volumePopupOnLoaded() {
    if (isLoaded_) return;
    isLoaded_ = true;
    emit isLoadedChanged();
}

void VolumePopup::volumeSliderOnValueChanged(double value) {
    if (isLoaded_) emit volumeChanged(value);
}

double VolumePopup::onSliderKeyDown(int key, double value, double minimum, double maximum) const {
    const Rules::SliderStep step = Rules::TriggerStep(static_cast<std::uint32_t>(key), value, minimum, maximum);
    // NaN lets the caller tell an unhandled key from a step that ends on the value it started
    // from.
    return step.Handled ? step.Value : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace Orvel::UI::Controls
