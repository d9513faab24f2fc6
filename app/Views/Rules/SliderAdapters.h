#pragma once

// The adaptive slider's arithmetic: value adapters between a slider position in [0, 1] and the
// value it stands for, the converters between an integer setting and the slider's double (one
// integer may stand for "no limit" at a fixed position), and the slider's epsilon rule.
//
// Never divides by zero and never casts a double that does not fit: Minimum = Maximum gives
// position 0; NaN converts back to 0 and a double past 32 bits to the nearest end. Plain values,
// any thread.

#include <cmath>
#include <cstdint>

namespace Rivulo::Views::BaseControls {

inline bool Approximately(double a, double b, double epsilon) { return std::fabs(a - b) < epsilon; }

// The smaller of 0.0001 and a tenth of the slider's step.
double GetEpsilon(double stepFrequency);

class SliderAdapter {
public:
    virtual ~SliderAdapter() = default;
    virtual double Adapt(double x) const { return x; }
    virtual double AdaptBack(double v) const { return FixValue(v); }
    // Clamped to [0, 1]; NaN gives 0.
    static double FixValue(double v);
};

class LimitAdapter : public SliderAdapter {
public:
    double Minimum = 0;
    double Maximum = 0;
    double UseLimit(double x) const { return Minimum + (Maximum - Minimum) * x; }
    // (v − Minimum) / (Maximum − Minimum) in [0, 1]; 0 when the range is empty or not a number.
    double UnuseLimit(double v) const;
};

class LinearAdapter : public LimitAdapter {
public:
    double Adapt(double x) const override { return UseLimit(x); }
    double AdaptBack(double v) const override { return FixValue(UnuseLimit(v)); }
};

class SquareAdapter : public LimitAdapter {
public:
    double Adapt(double x) const override { return Minimum + (Maximum - Minimum) * x * x; }
    double AdaptBack(double v) const override;
};

class ExponentAdapter : public LimitAdapter {
public:
    double Adapt(double x) const override;
    double AdaptBack(double v) const override;
};

// Integer settings as slider doubles.
class IntConverter {
public:
    static double Convert(int32_t value) { return value; }
    // Nearest integer, a tie to the even one; NaN gives 0, past 32 bits the nearest end.
    static int32_t ConvertBack(double value);
};

// One integer (Infinity) stands at the slider position InfinityDouble.
class InfinityConverter {
public:
    int32_t Infinity = 0;
    double InfinityDouble = 1;
    double Convert(int32_t value) const { return value == Infinity ? InfinityDouble : IntConverter::Convert(value); }
    int32_t ConvertBack(double value) const {
        return Approximately(value, InfinityDouble, 0.0001) ? Infinity : IntConverter::ConvertBack(value);
    }
    bool IsInfinityEquals(int32_t value) const { return value == Infinity; }
};

// The slider's own round trip: a moved thumb sets AdaptiveValue = Adapt(position) only past the
// epsilon; a written AdaptiveValue is kept only past the epsilon, and moves the thumb to
// AdaptBack(value).
struct AdaptiveSliderRules {
    static bool ShouldAdapt(double oldPosition, double newPosition, double epsilon) {
        return !Approximately(oldPosition, newPosition, epsilon);
    }
    static bool ShouldStore(double current, double next, double epsilon) {
        return !Approximately(current, next, epsilon);
    }
};

}  // namespace Rivulo::Views::BaseControls
