#pragma once

// The speed-limit button's model: five exclusive choices (Unlimited, Low, Normal, High, Custom)
// read from and written to the option store's "CurrentSpeedLimitPreset", and an icon of one to four
// signal bars (glyphs 0xE1E6 … 0xE1E9 of the views' icon font) from the download limit. It keeps
// no state: the option store announces the new limits and the torrent list applies them to the
// engine. Update announces the stored choice again: the speed-limit control calls it when the
// store reports "CurrentSpeedLimitPreset" (on the UI thread, whichever thread wrote the option),
// the pages when they are shown.
//
// UI thread.

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "app/Model/SettingsManager.h"
#include "app/ViewModels/ViewModelServices.h"
#include "lib/utils/bindable/BindableBase.h"

namespace Rivulo::ViewModels {

class SpeedLimitControlViewModel : public Orvel::UI::BindableBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isUnlimitedSelected READ IsUnlimitedSelected WRITE SetIsUnlimitedSelected NOTIFY isUnlimitedSelectedChanged)
    Q_PROPERTY(bool isLowSelected READ IsLowSelected WRITE SetIsLowSelected NOTIFY isLowSelectedChanged)
    Q_PROPERTY(bool isNormalSelected READ IsNormalSelected WRITE SetIsNormalSelected NOTIFY isNormalSelectedChanged)
    Q_PROPERTY(bool isHighSelected READ IsHighSelected WRITE SetIsHighSelected NOTIFY isHighSelectedChanged)
    Q_PROPERTY(bool isCustomSelected READ IsCustomSelected WRITE SetIsCustomSelected NOTIFY isCustomSelectedChanged)
    Q_PROPERTY(QString speedIcon READ SpeedIcon NOTIFY speedIconChanged)

public:
    using Preset = Model::SpeedLimitPreset;

    explicit SpeedLimitControlViewModel(QObject* parent = nullptr, std::shared_ptr<const ViewModelServices> services = nullptr);

    // The glyphs, as one-character texts.
    const QString OneBarIcon;
    const QString TwoBarsIcon;
    const QString ThreeBarsIcon;
    const QString FourBarsIcon;

    bool IsUnlimitedSelected() const { return IsSpeedLimitPresetSelected(Preset::Unlimited); }
    void SetIsUnlimitedSelected(bool value) { UpdateSpeedLimit(value, Preset::Unlimited, "IsUnlimitedSelected"); }
    bool IsLowSelected() const { return IsSpeedLimitPresetSelected(Preset::Low); }
    void SetIsLowSelected(bool value) { UpdateSpeedLimit(value, Preset::Low, "IsLowSelected"); }
    bool IsNormalSelected() const { return IsSpeedLimitPresetSelected(Preset::Normal); }
    void SetIsNormalSelected(bool value) { UpdateSpeedLimit(value, Preset::Normal, "IsNormalSelected"); }
    bool IsHighSelected() const { return IsSpeedLimitPresetSelected(Preset::High); }
    void SetIsHighSelected(bool value) { UpdateSpeedLimit(value, Preset::High, "IsHighSelected"); }
    bool IsCustomSelected() const { return IsSpeedLimitPresetSelected(Preset::Custom); }
    void SetIsCustomSelected(bool value) { UpdateSpeedLimit(value, Preset::Custom, "IsCustomSelected"); }
    QString SpeedIcon() const;

    bool IsSpeedLimitPresetSelected(Preset preset) const;
    void SetSpeedLimit(Preset preset);
    void UpdateSpeedLimit(bool value, Preset preset, const char* propertyName);
    Q_INVOKABLE void update() { Update(); }
    void Update();

signals:
    void isUnlimitedSelectedChanged();
    void isLowSelectedChanged();
    void isNormalSelectedChanged();
    void isHighSelectedChanged();
    void isCustomSelectedChanged();
    void speedIconChanged();

private:
    Model::SettingsManager& Settings() const;

    std::shared_ptr<const ViewModelServices> services_;
};

}  // namespace Rivulo::ViewModels
