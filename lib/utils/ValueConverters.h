#pragma once

// The rules of the value converters and bind helpers that the views' bindings use. The QML
// `Converters` singleton (lib/utils/ui) calls these; absent values are std::nullopt.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Orvel::UI {

enum class Visibility : int { Visible = 0, Collapsed = 1 };

namespace Converters {

// Absent or false: the false value; true: the true value.
template <typename T>
T BoolToValue(std::optional<bool> value, const T& trueValue, const T& falseValue) {
    return value.value_or(false) ? trueValue : falseValue;
}

// Absent: false; otherwise whether the value equals the true value.
template <typename T>
bool BoolToValueBack(const std::optional<T>& value, const T& trueValue) {
    return value.has_value() && *value == trueValue;
}

// The weights of BoolToFontWeightConverter: extra-bold for true, normal for false.
inline constexpr int ExtraBoldWeight = 800;
inline constexpr int NormalWeight = 400;

// The decimal text of the number.
std::string IntToString(int32_t value);
// The text as a 32-bit decimal integer (an optional sign, ASCII digits, surrounding white space
// allowed); `defaultValue` when it does not parse or does not fit.
int32_t StringToInt(std::string_view text, int32_t defaultValue = 0);

// Visible gives collapsed; collapsed gives visible; absent gives collapsed.
Visibility InverseVisibility(std::optional<Visibility> value);

using TimeSpan = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;  // 100 ns ticks

// "h:mm:ss" when the hours component (whole days left out) is above 0, otherwise "m:ss"; negative
// spans carry a leading '-'.
std::string TimeSpanToString(TimeSpan value);
// Seconds truncated to whole seconds, then as TimeSpanToString; a value outside the range of a time
// span (or NaN) gives "0:00".
std::string TotalSecondsToString(double seconds);
// Total seconds; absent gives 0.
double TimeSpanToDouble(std::optional<TimeSpan> value);
// Whole seconds, truncated toward zero; NaN or a value out of range gives 0.
TimeSpan DoubleToTimeSpan(double seconds);

// Numbers: true when not zero; absent: false.
inline bool ValueToBool(std::optional<double> value) { return value.has_value() && *value != 0; }
inline bool IntToBool(std::optional<int32_t> value) { return value.has_value() && *value != 0; }
inline bool NullableBoolToBool(std::optional<bool> value) { return value.value_or(false); }

}  // namespace Converters

namespace BindHelpers {

struct VisibilityBindHelper {
    template <typename... B>
    static Visibility DoAnd(bool a, bool b, B... more) {
        return (a && b && (... && more)) ? Visibility::Visible : Visibility::Collapsed;
    }
    template <typename... B>
    static Visibility DoOr(bool a, bool b, B... more) {
        return (a || b || (... || more)) ? Visibility::Visible : Visibility::Collapsed;
    }
    template <typename P, typename A, typename B, typename C>
    static Visibility DoCondition(P predicate, const A& a, const B& b, const C& c) {
        return predicate(a, b, c) ? Visibility::Visible : Visibility::Collapsed;
    }
};

struct NumberBindHelper {
    static double GetDoubleValue(bool condition, double ifTrue, double ifFalse) { return condition ? ifTrue : ifFalse; }
    static int32_t GetIntValue(bool condition, int32_t ifTrue, int32_t ifFalse) { return condition ? ifTrue : ifFalse; }
};

// The platform's values.
enum class GridUnitType : int { Auto = 0, Pixel = 1, Star = 2 };

struct GridLength {
    double Value = 1;
    BindHelpers::GridUnitType GridUnitType = BindHelpers::GridUnitType::Auto;

    bool operator==(const GridLength&) const = default;
};

struct GridBindHelper {
    // A length takes only finite values that are not negative: ArgumentException naming "value".
    static GridLength GetGridLength(double value);
    static GridLength GetGridLength(double value, GridUnitType type);
    static GridLength GetGridLength(bool condition, double ifTrue, double ifFalse);
    static GridLength GetGridLength(bool condition, double trueValue, GridUnitType trueType, double falseValue,
                                    GridUnitType falseType);
};

}  // namespace BindHelpers
}  // namespace Orvel::UI
