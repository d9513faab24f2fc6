#pragma once

// The slider's value adapters and integer converters as QML types, over the plain rules of
// app/Views/Rules/SliderAdapters.h:
//   AdaptiveSlider { adapter: SquareAdapter { minimum: 1; maximum: 99901 } }
//   IntInfinitySliderConverter { id: conv; infinity: 0; infinityDouble: 99901 }  conv.convert(v)
// UI thread only (QML objects), though the arithmetic is plain.

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "app/Views/Rules/SliderAdapters.h"

namespace Rivulo::Views::BaseControls::Qml {

// A plain adapter: identity one way, [0, 1] the other.
class SliderAdapterObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SliderAdapter)
    Q_PROPERTY(double minimum READ Minimum WRITE SetMinimum NOTIFY limitsChanged)
    Q_PROPERTY(double maximum READ Maximum WRITE SetMaximum NOTIFY limitsChanged)

public:
    explicit SliderAdapterObject(QObject* parent = nullptr);
    ~SliderAdapterObject() override;

    Q_INVOKABLE double adapt(double x) const { return Adapter().Adapt(x); }
    Q_INVOKABLE double adaptBack(double v) const { return Adapter().AdaptBack(v); }
    const SliderAdapter& Adapter() const { return *adapter_; }

    double Minimum() const { return limits_ ? limits_->Minimum : 0; }
    double Maximum() const { return limits_ ? limits_->Maximum : 0; }
    void SetMinimum(double value);
    void SetMaximum(double value);

signals:
    void limitsChanged();

protected:
    template <typename A>
    void Use() {
        auto adapter = std::make_unique<A>();
        limits_ = adapter.get();
        adapter_ = std::move(adapter);
    }

private:
    std::unique_ptr<SliderAdapter> adapter_;
    LimitAdapter* limits_ = nullptr;
};

class LinearAdapterObject : public SliderAdapterObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(LinearAdapter)
public:
    explicit LinearAdapterObject(QObject* parent = nullptr) : SliderAdapterObject(parent) { Use<LinearAdapter>(); }
};

class SquareAdapterObject : public SliderAdapterObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SquareAdapter)
public:
    explicit SquareAdapterObject(QObject* parent = nullptr) : SliderAdapterObject(parent) { Use<SquareAdapter>(); }
};

class ExponentAdapterObject : public SliderAdapterObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ExponentAdapter)
public:
    explicit ExponentAdapterObject(QObject* parent = nullptr) : SliderAdapterObject(parent) { Use<ExponentAdapter>(); }
};

// An int setting as the slider's double; an empty value converts to 0.
class IntSliderConverter : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    using QObject::QObject;
    Q_INVOKABLE virtual double convert(const QVariant& value) const;
    Q_INVOKABLE virtual int convertBack(const QVariant& value) const;
};

// The same with one int (infinity) at its own slider position (infinityDouble).
class IntInfinitySliderConverter : public IntSliderConverter {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int infinity READ Infinity WRITE SetInfinity NOTIFY infinityChanged)
    Q_PROPERTY(double infinityDouble READ InfinityDouble WRITE SetInfinityDouble NOTIFY infinityChanged)
public:
    using IntSliderConverter::IntSliderConverter;
    double convert(const QVariant& value) const override;
    int convertBack(const QVariant& value) const override;
    int Infinity() const { return converter_.Infinity; }
    void SetInfinity(int value);
    double InfinityDouble() const { return converter_.InfinityDouble; }
    void SetInfinityDouble(double value);

signals:
    void infinityChanged();

private:
    InfinityConverter converter_;
};

}  // namespace Rivulo::Views::BaseControls::Qml
