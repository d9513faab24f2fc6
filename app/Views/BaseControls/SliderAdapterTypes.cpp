/*
 * Backs the QML adapters and converters with plain C++ objects and signals only real changes.
 * Limit writes go through limits_, which points into the object adapter_ owns; conversions deal
 * with empty variants first and then hand over to the plain converter.
 */
#include "app/Views/BaseControls/SliderAdapterTypes.h"

namespace Rivulo::Views::BaseControls::Qml {
namespace {

bool IsEmpty(const QVariant& value) { return !value.isValid() || value.isNull(); }

}  // namespace

// Starts with the plain adapter, so adapter_ is set from the beginning; a derived constructor then
// swaps in its own through Use, which also sets limits_.
SliderAdapterObject::SliderAdapterObject(QObject* parent) : QObject(parent), adapter_(std::make_unique<SliderAdapter>()) {}

SliderAdapterObject::~SliderAdapterObject() = default;

// Without limits_ (the plain adapter) the write is dropped with no signal, and Minimum goes on
// reading 0.
void SliderAdapterObject::SetMinimum(double value) {
    if (limits_ != nullptr && limits_->Minimum != value) {
        limits_->Minimum = value;
        emit limitsChanged();
    }
}

void SliderAdapterObject::SetMaximum(double value) {
    if (limits_ != nullptr && limits_->Maximum != value) {
        limits_->Maximum = value;
        emit limitsChanged();
    }
}

double IntSliderConverter::convert(const QVariant& value) const {
    return IsEmpty(value) ? 0.0 : IntConverter::Convert(value.toInt());
}

int IntSliderConverter::convertBack(const QVariant& value) const {
    return IsEmpty(value) ? 0 : IntConverter::ConvertBack(value.toDouble());
}

// Emptiness is tested before the infinity rule: with Infinity 0 and InfinityDouble 99901 a null
// gives 0.0, but an actual 0 gives 99901.
double IntInfinitySliderConverter::convert(const QVariant& value) const {
    return IsEmpty(value) ? 0.0 : converter_.Convert(value.toInt());
}

int IntInfinitySliderConverter::convertBack(const QVariant& value) const {
    return IsEmpty(value) ? 0 : converter_.ConvertBack(value.toDouble());
}

void IntInfinitySliderConverter::SetInfinity(int value) {
    if (converter_.Infinity != value) {
        converter_.Infinity = value;
        emit infinityChanged();
    }
}

void IntInfinitySliderConverter::SetInfinityDouble(double value) {
    if (converter_.InfinityDouble != value) {
        converter_.InfinityDouble = value;
        emit infinityChanged();
    }
}

}  // namespace Rivulo::Views::BaseControls::Qml
