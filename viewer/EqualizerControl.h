#pragma once

// The equalizer's screen part (EqualizerControl.qml is its layout): an on/off switch, the preset
// list and one slider per band, standing (vertical) or lying (horizontal); both sets exist, one is
// shown. It knows no audio: bands, gains and presets come in as properties, the user's moves go
// out as gainChanged, toggled and presetChanged. Moves the control makes itself (new gains, a
// preset chosen from outside) raise nothing: the sliders and the list follow `gains` and
// `preset` with the manual flag cleared. UI thread only.

#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "lib/utils/ui/VisualStates.h"

namespace Orvel::UI::Controls {

class EqualizerControl : public Orvel::UI::UserControlBase {
    Q_OBJECT
    QML_NAMED_ELEMENT(EqualizerControlCore)
    // Each band: {header, freq}; each preset: {key, header}.
    Q_PROPERTY(QVariantList bands READ Bands WRITE SetBands NOTIFY bandsChanged)
    Q_PROPERTY(QVariantList gains READ Gains WRITE SetGains NOTIFY gainsChanged)
    Q_PROPERTY(bool isOn READ IsOn WRITE SetIsOn NOTIFY isOnChanged)
    Q_PROPERTY(QVariantList presetCollection READ PresetCollection WRITE SetPresetCollection NOTIFY presetCollectionChanged)
    Q_PROPERTY(QString preset READ Preset WRITE SetPreset NOTIFY presetValueChanged)
    Q_PROPERTY(int presetIndex READ PresetIndex NOTIFY presetValueChanged)
    Q_PROPERTY(int orientation READ Orientation WRITE SetOrientation NOTIFY orientationChanged)
    Q_PROPERTY(double comboBoxMinWidth MEMBER comboBoxMinWidth_ NOTIFY comboBoxMinWidthChanged)

public:
    explicit EqualizerControl(QQuickItem* parent = nullptr);

    QVariantList Bands() const { return bands_; }
    void SetBands(const QVariantList& value);
    QVariantList Gains() const { return gains_; }
    // The sliders follow; no gainChanged comes of it.
    void SetGains(const QVariantList& value);
    bool IsOn() const { return isOn_; }
    void SetIsOn(bool value);
    QVariantList PresetCollection() const { return presets_; }
    void SetPresetCollection(const QVariantList& value);
    QString Preset() const { return preset_; }
    // A key not in the list (or empty) leaves the selection as it was.
    void SetPreset(const QString& key);
    int PresetIndex() const { return presetIndex_; }
    int FindPresetIndex(const QString& key) const;
    int Orientation() const { return orientation_; }
    void SetOrientation(int value);
    bool IsManualChange() const { return isManualChange_; }

    // The value band i's sliders show: its gain, 0 past the end of the list.
    Q_INVOKABLE double gainAt(int index) const;
    // A slider of band i moved; the list's user choice; the switch.
    Q_INVOKABLE void onSliderChanged(int index, double value);
    Q_INVOKABLE void onPresetSelected(int index);
    Q_INVOKABLE void onToggled(bool isOn);

signals:
    void bandsChanged();
    void gainsChanged();
    void isOnChanged();
    void presetCollectionChanged();
    void presetValueChanged();
    void orientationChanged();
    void comboBoxMinWidthChanged();
    void gainChanged(const QString& header, double freq, double gain);
    void toggled(bool isOn);
    void presetChanged(const QString& key, const QString& header);

private:
    QVariantList bands_, gains_, presets_;
    bool isOn_ = false;
    QString preset_;
    int presetIndex_ = -1;
    int orientation_ = Qt::Vertical;
    double comboBoxMinWidth_ = 120;
    bool isManualChange_ = true;
};

}  // namespace Orvel::UI::Controls
