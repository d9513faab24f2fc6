/*
 * Keeps the equalizer's state and tells the user's moves apart from changes set from outside.
 * Setters ignore equal values and store before they signal, so handlers read the new state. While
 * gains or a preset are being announced isManualChange_ is false, and the slider and list handlers
 * return early; this works only for handlers that run directly inside the signal.
 */
#include "viewer/EqualizerControl.h"

namespace Orvel::UI::Controls {

EqualizerControl::EqualizerControl(QQuickItem* parent) : UserControlBase(parent) {}

void EqualizerControl::SetBands(const QVariantList& value) {
    if (bands_ == value) return;
    bands_ = value;
    emit bandsChanged();
}

void EqualizerControl::SetGains(const QVariantList& value) {
    if (gains_ == value) return;
    gains_ = value;
    // The sliders take the new values while the flag is clear: bindings run inside the signal.
    isManualChange_ = false;
    emit gainsChanged();
    isManualChange_ = true;
}

void EqualizerControl::SetIsOn(bool value) {
    if (isOn_ == value) return;
    isOn_ = value;
    emit isOnChanged();
}

void EqualizerControl::SetPresetCollection(const QVariantList& value) {
    if (presets_ == value) return;
    presets_ = value;
    emit presetCollectionChanged();
    // As at loading: the stored key is looked up in the new list.
    const int index = FindPresetIndex(preset_);
    // Covers a preset set before its list: the index stays -1 until a list holding the key
    // arrives, then becomes its position there.
    if (index >= 0 && index != presetIndex_) {
        isManualChange_ = false;
        presetIndex_ = index;
        emit presetValueChanged();
        isManualChange_ = true;
    }
}

int EqualizerControl::FindPresetIndex(const QString& key) const {
    for (int i = 0; i < presets_.size(); ++i) {
        if (presets_[i].toMap().value(QStringLiteral("key")).toString() == key) return i;
    }
    return -1;
}

void EqualizerControl::SetPreset(const QString& key) {
    if (preset_ == key) return;
    preset_ = key;
    const int index = FindPresetIndex(key);
    if (index >= 0) presetIndex_ = index;
    isManualChange_ = false;
    // Sent even when the key was not found, because the preset text has changed though the index
    // has not.
    emit presetValueChanged();
    isManualChange_ = true;
}

void EqualizerControl::SetOrientation(int value) {
    if (orientation_ == value) return;
    orientation_ = value;
    emit orientationChanged();
}

double EqualizerControl::gainAt(int index) const {
    // The gains list may be shorter than the bands, or still empty, while the sliders already ask
    // for values.
    return index >= 0 && index < gains_.size() ? gains_[index].toDouble() : 0.0;
}

void EqualizerControl::onSliderChanged(int index, double value) {
    if (!isManualChange_ || index < 0 || index >= bands_.size()) return;
    const QVariantMap band = bands_[index].toMap();
    // gains_ is not changed here; the new value enters it only through SetGains.
    emit gainChanged(band.value(QStringLiteral("header")).toString(), band.value(QStringLiteral("freq")).toDouble(), value);
}

void EqualizerControl::onPresetSelected(int index) {
    if (!isManualChange_ || index < 0 || index >= presets_.size()) return;
    const QVariantMap preset = presets_[index].toMap();
    // Only the index moves; preset_ keeps its key until SetPreset is called.
    presetIndex_ = index;
    emit presetChanged(preset.value(QStringLiteral("key")).toString(), preset.value(QStringLiteral("header")).toString());
}

void EqualizerControl::onToggled(bool isOn) {
    SetIsOn(isOn);
    // Sent even if the state was already equal, whereas SetIsOn alone emits only isOnChanged.
    emit toggled(isOn);
}

}  // namespace Orvel::UI::Controls
