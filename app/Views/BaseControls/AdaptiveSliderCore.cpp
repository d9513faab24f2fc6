#include "app/Views/BaseControls/AdaptiveSliderCore.h"

namespace Rivulo::Views::BaseControls::Qml {

void AdaptiveSliderCore::SetAdapter(SliderAdapterObject* adapter) {
    if (adapter_ == adapter) {
        return;
    }
    if (adapter_) {
        disconnect(adapter_, nullptr, this, nullptr);
    }
    adapter_ = adapter;
    if (adapter_) {
        connect(adapter_, &SliderAdapterObject::limitsChanged, this, &AdaptiveSliderCore::SyncPosition);
    }
    emit adapterChanged();
    SyncPosition();
}

void AdaptiveSliderCore::SyncPosition() {
    const double position = AdaptBack(adaptiveValue_);
    if (position_ != position) {
        position_ = position;
        emit positionChanged();
    }
}

double AdaptiveSliderCore::Adapt(double x) const {
    return adapter_ ? adapter_->adapt(x) : SliderAdapter().Adapt(x);
}

double AdaptiveSliderCore::AdaptBack(double v) const {
    return adapter_ ? adapter_->adaptBack(v) : SliderAdapter().AdaptBack(v);
}

void AdaptiveSliderCore::SetAdaptiveValue(double value) {
    if (!AdaptiveSliderRules::ShouldStore(adaptiveValue_, value, Epsilon())) {
        return;
    }
    adaptiveValue_ = value;
    emit adaptiveValueChanged();
    OnAdaptiveValueChanged();
}

void AdaptiveSliderCore::OnAdaptiveValueChanged() {
    const double position = AdaptBack(adaptiveValue_);
    if (position_ != position) {
        const double old = position_;
        position_ = position;
        emit positionChanged();
        if (AdaptiveSliderRules::ShouldAdapt(old, position, Epsilon())) {
            SetAdaptiveValue(Adapt(position));
        }
    }
}

void AdaptiveSliderCore::SetPosition(double position) {
    if (position_ == position) {
        return;
    }
    const double old = position_;
    position_ = position;
    emit positionChanged();
    if (AdaptiveSliderRules::ShouldAdapt(old, position, Epsilon())) {
        SetAdaptiveValue(Adapt(position));
    }
}

void AdaptiveSliderCore::SetStepFrequency(double step) {
    if (stepFrequency_ != step) {
        stepFrequency_ = step;
        emit stepFrequencyChanged();
    }
}

}  // namespace Rivulo::Views::BaseControls::Qml
