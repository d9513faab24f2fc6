#pragma once

// The adaptive slider's two values (AdaptiveSlider.qml holds one as its "core"): `position` is the
// slider's own 0…1 value, `adaptiveValue` the value it stands for through `adapter` (a plain
// SliderAdapter when none). A moved position sets adaptiveValue = adapt(position); a written
// adaptiveValue moves the position to adaptBack(value). Changes below the epsilon (the smaller of
// 0.0001 and a tenth of the step) are dropped both ways, so the round trip stops. Another adapter
// or new limits move the thumb to the value, which they leave alone. UI thread only.

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "app/Views/BaseControls/SliderAdapterTypes.h"

namespace Rivulo::Views::BaseControls::Qml {

class AdaptiveSliderCore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Rivulo::Views::BaseControls::Qml::SliderAdapterObject* adapter READ Adapter WRITE SetAdapter NOTIFY adapterChanged)
    Q_PROPERTY(double adaptiveValue READ AdaptiveValue WRITE SetAdaptiveValue NOTIFY adaptiveValueChanged)
    Q_PROPERTY(double position READ Position WRITE SetPosition NOTIFY positionChanged)
    Q_PROPERTY(double stepFrequency READ StepFrequency WRITE SetStepFrequency NOTIFY stepFrequencyChanged)

public:
    using QObject::QObject;

    SliderAdapterObject* Adapter() const { return adapter_; }
    void SetAdapter(SliderAdapterObject* adapter);
    double AdaptiveValue() const { return adaptiveValue_; }
    void SetAdaptiveValue(double value);
    double Position() const { return position_; }
    // The slider moved (OnValueChanged).
    void SetPosition(double position);
    double StepFrequency() const { return stepFrequency_; }
    void SetStepFrequency(double step);
    double Epsilon() const { return GetEpsilon(stepFrequency_); }

    double Adapt(double x) const;
    double AdaptBack(double v) const;

signals:
    void adapterChanged();
    void adaptiveValueChanged();
    void positionChanged();
    void stepFrequencyChanged();

private:
    void OnAdaptiveValueChanged();
    // Another adapter or other limits: the thumb moves to the value, which stays.
    void SyncPosition();

    QPointer<SliderAdapterObject> adapter_;
    double adaptiveValue_ = 0;
    double position_ = 0;
    double stepFrequency_ = 0.001;
};

}  // namespace Rivulo::Views::BaseControls::Qml
