/*
 * Converts between binding values and what views show: numbers and text, spans and seconds,
 * visibility, and checked grid lengths. Text that does not parse and seconds out of range fall
 * back to a default or zero, whereas a bad grid length throws. Seconds reach their text through a
 * tick span, so both routes share one format.
 */
#include "lib/utils/ValueConverters.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "lib/utils/Exceptions.h"

namespace Orvel::UI {
namespace Converters {

std::string IntToString(int32_t value) { return std::to_string(value); }

int32_t StringToInt(std::string_view text, int32_t defaultValue) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    // std::from_chars accepts a minus but no plus, so the plus is removed by hand. Without the
    // inner test "+-5" would then parse as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return defaultValue;
        }
    }
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing characters: "12a" parses 12 but stops early, so the default
    // is returned. 2147483648 does not fit and is reported through the error code.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return defaultValue;
    }
    return value;
}

Visibility InverseVisibility(std::optional<Visibility> value) {
    if (value == Visibility::Collapsed) {
        return Visibility::Visible;
    }
    return Visibility::Collapsed;
}

std::string TimeSpanToString(TimeSpan value) {
    using namespace std::chrono;
    const bool negative = value.count() < 0;
    // The magnitude in whole seconds; the smallest span has no positive counterpart in ticks.
    const uint64_t ticks = negative ? uint64_t(0) - static_cast<uint64_t>(value.count()) : static_cast<uint64_t>(value.count());
    // 37250000000 ticks are 3725 seconds: 1 hour, 2 minutes, 5 seconds, shown as "1:02:05". A span
    // of 25 hours shows "1:00:00", as whole days drop out of the hours.
    const uint64_t totalSeconds = ticks / 10000000;
    const uint64_t hours = (totalSeconds / 3600) % 24;
    const uint64_t minutes = (totalSeconds / 60) % 60;
    const uint64_t seconds = totalSeconds % 60;
    const char* sign = negative ? "-" : "";
    if (hours > 0) {
        return fmt::format("{}{}:{:02}:{:02}", sign, hours, minutes, seconds);
    }
    return fmt::format("{}{}:{:02}", sign, minutes, seconds);
}

TimeSpan DoubleToTimeSpan(double seconds) {
    // Whole seconds that fit a span of ticks.
    constexpr double limit = 922337203685.0;
    // NaN compares false with the limit, so it needs the finite test. The limit keeps the
    // multiplication below within 64 bits.
    if (!std::isfinite(seconds) || std::fabs(seconds) > limit) {
        return TimeSpan(0);
    }
    // The fraction goes before scaling: 90.9 becomes 90 seconds and -1.5 becomes -1.
    return TimeSpan(static_cast<int64_t>(std::trunc(seconds)) * 10000000);
}

std::string TotalSecondsToString(double seconds) { return TimeSpanToString(DoubleToTimeSpan(seconds)); }

double TimeSpanToDouble(std::optional<TimeSpan> value) {
    if (!value) {
        return 0;
    }
    // Fractions are kept here, so 15000000 ticks give 1.5, yet passing that back through
    // DoubleToTimeSpan gives one second.
    return static_cast<double>(value->count()) / 10000000.0;
}

}  // namespace Converters

namespace BindHelpers {

namespace {

// Every GetGridLength overload ends here, so the rule holds for each unit type, Auto included. NaN
// is not below 0 and is caught by the finite test alone.
GridLength Checked(double value, GridUnitType type) {
    if (!std::isfinite(value) || value < 0) {
        throw Orvel::Utils::ArgumentException("The value must be a finite number that is not negative.", "value");
    }
    return GridLength{value, type};
}

}  // namespace

GridLength GridBindHelper::GetGridLength(double value) { return Checked(value, GridUnitType::Pixel); }

GridLength GridBindHelper::GetGridLength(double value, GridUnitType type) { return Checked(value, type); }

GridLength GridBindHelper::GetGridLength(bool condition, double ifTrue, double ifFalse) {
    return Checked(condition ? ifTrue : ifFalse, GridUnitType::Pixel);
}

GridLength GridBindHelper::GetGridLength(bool condition, double trueValue, GridUnitType trueType, double falseValue,
                                         GridUnitType falseType) {
    // Only the chosen pair is checked; a negative value on the other side does not throw.
    return condition ? Checked(trueValue, trueType) : Checked(falseValue, falseType);
}

}  // namespace BindHelpers
}  // namespace Orvel::UI
