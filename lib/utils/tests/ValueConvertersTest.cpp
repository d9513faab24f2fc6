/*
 * Tests the small conversions between model values and what the interface shows: flags, numbers,
 * times, visibility and grid sizes. They are pure functions, so each check stands alone. Most of
 * them accept a missing value and turn it into a fixed result. Text and times that cannot be
 * converted also give a default, while an invalid grid length throws.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/utils/Exceptions.h"
#include "lib/utils/ValueConverters.h"

using namespace Orvel::UI;
using namespace Orvel::UI::Converters;
using namespace Orvel::UI::BindHelpers;
using namespace std::chrono_literals;

TEST(ValueConvertersTest, BoolToValue) {
    // A missing flag counts as false and so selects the second value.
    EXPECT_EQ(BoolToValue<Visibility>(std::nullopt, Visibility::Visible, Visibility::Collapsed), Visibility::Collapsed);
    EXPECT_EQ(BoolToValue<Visibility>(true, Visibility::Visible, Visibility::Collapsed), Visibility::Visible);
    EXPECT_EQ(BoolToValue<Visibility>(false, Visibility::Visible, Visibility::Collapsed), Visibility::Collapsed);
    // The way back only compares with the value for true; anything else, a missing value included,
    // is false.
    EXPECT_TRUE(BoolToValueBack<Visibility>(Visibility::Visible, Visibility::Visible));
    EXPECT_FALSE(BoolToValueBack<Visibility>(Visibility::Collapsed, Visibility::Visible));
    EXPECT_FALSE(BoolToValueBack<Visibility>(std::nullopt, Visibility::Visible));
    EXPECT_EQ(BoolToValue<int>(true, ExtraBoldWeight, NormalWeight), 800);
    EXPECT_EQ(BoolToValue<int>(false, ExtraBoldWeight, NormalWeight), 400);
    EXPECT_EQ(BoolToValue<std::string>(true, "on", "off"), "on");
}

TEST(ValueConvertersTest, IntTextBothWays) {
    // Spaces around the number are allowed, but the rest must be one whole number that fits in 32
    // bits. So "12a" gives 0 and not 12, and 2147483648, one above the maximum, gives 0 and does
    // not wrap.
    const std::vector<std::pair<std::string, int32_t>> back = {
        {"12", 12}, {"abc", 0}, {"-7", -7}, {"+7", 7}, {" 42 ", 42}, {"", 0}, {"1.5", 0},
        {"2147483647", 2147483647}, {"2147483648", 0}, {"-2147483648", INT32_MIN}, {"+-1", 0}, {"12a", 0},
    };
    for (const auto& [text, value] : back) {
        EXPECT_EQ(StringToInt(text), value) << text;
    }
    // The second argument replaces 0 as the result for text that is not a number.
    EXPECT_EQ(StringToInt("x", 5), 5);
    EXPECT_EQ(IntToString(-12), "-12");
}

TEST(ValueConvertersTest, InverseVisibility) {
    EXPECT_EQ(InverseVisibility(Visibility::Visible), Visibility::Collapsed);
    EXPECT_EQ(InverseVisibility(Visibility::Collapsed), Visibility::Visible);
    // A missing value is not inverted into Visible; it stays hidden.
    EXPECT_EQ(InverseVisibility(std::nullopt), Visibility::Collapsed);
}

TEST(ValueConvertersTest, TimeSpans) {
    // Hours appear only when some are left after the whole days are removed, so 24h + 5s is
    // "0:05". Fractions of a second are cut off. The smallest span cannot be negated in its own
    // type without overflow, so its row checks that the sign is handled apart.
    const std::vector<std::pair<TimeSpan, std::string>> cases = {
        {1h + 2min + 3s, "1:02:03"},
        {2min + 5s, "2:05"},
        {26h, "2:00:00"},   // whole days are left out of the hours
        {24h + 5s, "0:05"},
        {0s, "0:00"},
        {59min + 59s + 999ms, "59:59"},
        {-(2min + 5s), "-2:05"},
        {TimeSpan::min(), "-2:48:05"},
    };
    for (const auto& [span, text] : cases) {
        EXPECT_EQ(TimeSpanToString(span), text);
    }
    // Seconds are cut toward zero, so -61.5 becomes -61 and reads "-1:01". NaN and values too
    // large for a time span give "0:00".
    const std::vector<std::pair<double, std::string>> seconds = {
        {59.9, "0:59"}, {3600, "1:00:00"}, {std::nan(""), "0:00"}, {1e300, "0:00"}, {-61.5, "-1:01"},
    };
    for (const auto& [value, text] : seconds) {
        EXPECT_EQ(TotalSecondsToString(value), text) << value;
    }
    EXPECT_EQ(DoubleToTimeSpan(90.7), 1min + 30s);
    EXPECT_EQ(DoubleToTimeSpan(-90.7), -(1min + 30s));
    // This direction keeps the fraction, while DoubleToTimeSpan above drops it, so a round trip
    // can lose part of a second.
    EXPECT_DOUBLE_EQ(TimeSpanToDouble(1min + 30s + 500ms), 90.5);
    EXPECT_DOUBLE_EQ(TimeSpanToDouble(std::nullopt), 0);
}

TEST(ValueConvertersTest, ValuesToBool) {
    EXPECT_FALSE(IntToBool(0));
    EXPECT_TRUE(IntToBool(5));
    // Any value but zero is true, negative ones included.
    EXPECT_TRUE(IntToBool(-1));
    EXPECT_FALSE(IntToBool(std::nullopt));
    EXPECT_FALSE(ValueToBool(0.0));
    EXPECT_TRUE(ValueToBool(0.5));
    EXPECT_FALSE(NullableBoolToBool(std::nullopt));
    EXPECT_TRUE(NullableBoolToBool(true));
}

TEST(BindHelpersTest, VisibilityAndNumbers) {
    // The helpers take a varying number of flags: one false is enough to hide with DoAnd, and one
    // true is enough to show with DoOr.
    EXPECT_EQ(VisibilityBindHelper::DoAnd(true, false), Visibility::Collapsed);
    EXPECT_EQ(VisibilityBindHelper::DoAnd(true, true, true, true, true), Visibility::Visible);
    EXPECT_EQ(VisibilityBindHelper::DoOr(false, false, true), Visibility::Visible);
    EXPECT_EQ(VisibilityBindHelper::DoOr(false, false, false, false, false, false), Visibility::Collapsed);
    EXPECT_EQ(VisibilityBindHelper::DoCondition([](int a, int b, int c) { return a + b == c; }, 1, 2, 3),
              Visibility::Visible);
    // A false flag picks the second number, as it does in BoolToValue.
    EXPECT_EQ(NumberBindHelper::GetDoubleValue(false, 1.5, 2.5), 2.5);
    EXPECT_EQ(NumberBindHelper::GetIntValue(true, 1, 2), 1);
}

TEST(BindHelpersTest, GridLengths) {
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // Without a unit, the length is in pixels.
    EXPECT_EQ(GridBindHelper::GetGridLength(48), (GridLength{48, GridUnitType::Pixel}));
    EXPECT_EQ(GridBindHelper::GetGridLength(2, GridUnitType::Star), (GridLength{2, GridUnitType::Star}));
    EXPECT_EQ(GridBindHelper::GetGridLength(false, 10, 20), (GridLength{20, GridUnitType::Pixel}));
    // Each alternative brings its own unit, and the flag selects value and unit together.
    EXPECT_EQ(GridBindHelper::GetGridLength(true, 1, GridUnitType::Star, 0, GridUnitType::Auto),
              (GridLength{1, GridUnitType::Star}));
    EXPECT_EQ(GridBindHelper::GetGridLength(0), (GridLength{0, GridUnitType::Pixel}));
    // Zero is allowed, as the line above shows; negative, NaN and infinite lengths are not.
    for (double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        try {
            static_cast<void>(GridBindHelper::GetGridLength(bad));
            // Records the failure without leaving the test, so the remaining bad values are still
            // tried.
            ADD_FAILURE() << bad;
        } catch (const Orvel::Utils::ArgumentException& e) {
            EXPECT_EQ(e.ParamName(), "value");
        }
    }
    // Only the chosen length is checked.
    EXPECT_EQ(GridBindHelper::GetGridLength(true, 5, -1), (GridLength{5, GridUnitType::Pixel}));
    // The same -1 throws here because false selects it. The cast marks the unused result as
    // intended.
    EXPECT_THROW(static_cast<void>(GridBindHelper::GetGridLength(false, 5, -1)), Orvel::Utils::ArgumentException);
}
