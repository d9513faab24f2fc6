/*
 * Pins the arithmetic of the slider adapters and value converters without a control on screen. The
 * adapter tests build each adapter from its limits and compare positions (0 to 1) and values
 * within 1e-12; the converter tests expect exact integers. Much of the weight is on awkward input:
 * NaN, infinities, empty ranges and values past the limits must still give a usable result. The
 * last test covers the thresholds below which a change is not passed on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/Views/Rules/SliderAdapters.h"

using namespace Rivulo::Views::BaseControls;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The limits are assigned after default construction and their order is not checked, so a test can
// build an empty range on purpose.
template <typename A>
A Limits(double minimum, double maximum) {
    A adapter;
    adapter.Minimum = minimum;
    adapter.Maximum = maximum;
    return adapter;
}

TEST(SliderAdaptersTest, AdaptAndAdaptBack) {
    const SliderAdapter plain;
    // Over 10 to 500, position 0.5 means 10 + 0.5 × 490 = 255. Over 0 to 100 the square adapter
    // gives 0.5² × 100 = 25, and the way back is √(25 / 100) = 0.5.
    const auto linear = Limits<LinearAdapter>(10, 500);
    const auto square = Limits<SquareAdapter>(0, 100);
    // Only the ends of this curve have expected values; between them the round trips check that
    // both directions agree, not the curve's shape.
    const auto exponent = Limits<ExponentAdapter>(0, 1);
    // The adapters run while the table is initialised, so the loop only compares and the label is
    // what identifies a failing row.
    struct Case {
        const char* label;
        double got;
        double want;
    } cases[] = {
        {"plain adapt is identity", plain.Adapt(0.3), 0.3},
        {"plain back clamps above", plain.AdaptBack(7), 1},
        {"plain back clamps below", plain.AdaptBack(-2), 0},
        {"plain back of NaN", plain.AdaptBack(kNaN), 0},
        {"linear 0.5", linear.Adapt(0.5), 255},
        {"linear back 255", linear.AdaptBack(255), 0.5},
        {"linear back past the top", linear.AdaptBack(900), 1},
        {"linear back under the bottom", linear.AdaptBack(5), 0},
        {"square 0.5 gives 25", square.Adapt(0.5), 25},
        {"square back 25 gives 0.5", square.AdaptBack(25), 0.5},
        {"square back 200 gives 1", square.AdaptBack(200), 1},
        {"square back -10 gives 0", square.AdaptBack(-10), 0},
        {"exponent 1 gives 1", exponent.Adapt(1), 1},
        {"exponent 0 gives 0", exponent.Adapt(0), 0},
        {"exponent back 1 gives 1", exponent.AdaptBack(1), 1},
        {"exponent back 0 gives 0", exponent.AdaptBack(0), 0},
        {"exponent back NaN gives 0", exponent.AdaptBack(kNaN), 0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.got, c.want, 1e-12) << c.label;
    }
    // Round trips through every adapter.
    for (double x : {0.0, 0.1, 0.37, 0.5, 0.99, 1.0}) {
        EXPECT_NEAR(linear.AdaptBack(linear.Adapt(x)), x, 1e-12) << x;
        EXPECT_NEAR(square.AdaptBack(square.Adapt(x)), x, 1e-12) << x;
        EXPECT_NEAR(exponent.AdaptBack(exponent.Adapt(x)), x, 1e-12) << x;
    }
}

TEST(SliderAdaptersTest, AnEmptyRangeGivesPositionZeroNeverNaN) {
    const auto linear = Limits<LinearAdapter>(50, 50);
    const auto square = Limits<SquareAdapter>(50, 50);
    const auto exponent = Limits<ExponentAdapter>(50, 50);
    // Dividing by Maximum − Minimum = 0 would give 0 / 0 = NaN for 50 and 50 / 0 = infinity for
    // 100. NaN equals nothing, so these exact comparisons would catch it.
    for (double v : {50.0, 0.0, 100.0, kNaN, kInf, -kInf}) {
        EXPECT_EQ(linear.UnuseLimit(v), 0) << v;
        EXPECT_EQ(linear.AdaptBack(v), 0) << v;
        EXPECT_EQ(square.AdaptBack(v), 0) << v;
        EXPECT_EQ(exponent.AdaptBack(v), 0) << v;
    }
    // The way forward needs no division: 50 + 0.7 × 0 = 50.
    EXPECT_EQ(linear.Adapt(0.7), 50);
    // Infinite limits are an empty range too (∞ − ∞).
    const auto endless = Limits<LinearAdapter>(kInf, kInf);
    EXPECT_EQ(endless.AdaptBack(3), 0);
}

TEST(SliderAdaptersTest, IntConverterRoundsTiesToEvenAndNeverCastsOutOfRange) {
    // A tie goes to the even neighbour: 2.5 gives 2 but 3.5 gives 4. Casting NaN or a double
    // beyond int32_t is undefined in C++, so NaN must become 0 and 4e9 must stop at INT32_MAX.
    struct Case {
        double value;
        int32_t want;
    } cases[] = {
        {2.5, 2},     {3.5, 4},     {-2.5, -2},   {2.4999, 2},  {2.5001, 3},   {0, 0},
        {kNaN, 0},    {kInf, INT32_MAX},          {-kInf, INT32_MIN},          {4e9, INT32_MAX},
        {-4e9, INT32_MIN},          {2147483647.0, INT32_MAX}, {-2147483648.0, INT32_MIN}, {2147483646.4, 2147483646},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IntConverter::ConvertBack(c.value), c.want) << c.value;
    }
    EXPECT_EQ(IntConverter::Convert(-7), -7.0);
}

TEST(SliderAdaptersTest, TheInfinityValueSitsAtItsOwnPosition) {
    InfinityConverter converter;
    converter.Infinity = 0;
    converter.InfinityDouble = 1;
    // The match has a tolerance: 0.99995 and 1.00009 are less than 0.0001 from InfinityDouble and
    // give Infinity, while 0.9998 is 0.0002 away and is converted as an ordinary number.
    EXPECT_EQ(converter.ConvertBack(0.99995), 0);
    EXPECT_EQ(converter.ConvertBack(1.00009), 0);
    EXPECT_EQ(converter.ConvertBack(0.9998), 1);  // the wrapped converter's: rounds to 1
    EXPECT_EQ(converter.Convert(0), 1.0);
    EXPECT_EQ(converter.Convert(350), 350.0);
    EXPECT_TRUE(converter.IsInfinityEquals(0));
    EXPECT_FALSE(converter.IsInfinityEquals(1));
    // With the special position at 99901, the ordinary value 99900 is a whole unit away and keeps
    // its own meaning.
    converter.InfinityDouble = 99901;
    EXPECT_EQ(converter.ConvertBack(99900.99995), 0);
    EXPECT_EQ(converter.ConvertBack(99900), 99900);
}

TEST(SliderAdaptersTest, TheEpsilonStopsTheRoundTrip) {
    EXPECT_DOUBLE_EQ(GetEpsilon(0.001), 0.0001);
    EXPECT_DOUBLE_EQ(GetEpsilon(0.0005), 0.00005);
    const double epsilon = GetEpsilon(0.001);
    // The epsilon is a tenth of the argument, here 0.0001. A move of 0.00009 is ignored and one of
    // 0.0002 is stored, so rounding left over from a conversion does not count as a new value.
    EXPECT_FALSE(AdaptiveSliderRules::ShouldStore(25, 25.00009, epsilon));
    EXPECT_TRUE(AdaptiveSliderRules::ShouldStore(25, 25.0002, epsilon));
    EXPECT_FALSE(AdaptiveSliderRules::ShouldAdapt(0.5, 0.50005, epsilon));
    EXPECT_TRUE(AdaptiveSliderRules::ShouldAdapt(0.5, 0.501, epsilon));
    EXPECT_TRUE(Approximately(1, 1.00001, 0.0001));
    EXPECT_FALSE(Approximately(1, 1.0002, 0.0001));
}

}  // namespace
