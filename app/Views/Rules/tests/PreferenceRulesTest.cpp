#include <gtest/gtest.h>

#include "app/Views/Rules/PreferenceRules.h"
#include "lib/utils/ValueConverters.h"

using namespace Rivulo::Views::PreferencesControls;
using Orvel::UI::Converters::StringToInt;

namespace {

// What a typed text commits: the converter's parse with the control's default, then the clamp.
int32_t TypedSpeed(const char* text, int32_t defaultValue = 0) {
    return SpeedValueOfEdit(StringToInt(text, SpeedEditNumber(defaultValue)));
}

TEST(PreferenceRulesTest, SpeedControlCommitsTypedValues) {
    struct Case {
        const char* typed;
        int32_t value;
        int32_t shown;
    } cases[] = {
        {"100000", 0, 99999},  // past the top: unlimited, shown as 99999
        {"0", 1, 1},
        {"99900", 99900, 99900},
        {"99901", 0, 99999},
        {"99999", 0, 99999},
        {"-5", 1, 1},
        {"1", 1, 1},
        {"abc", 0, 99999},     // the default (unlimited) is 99999 in the box
        {"99999999999", 0, 99999},
    };
    for (const Case& c : cases) {
        const int32_t value = TypedSpeed(c.typed);
        EXPECT_EQ(value, c.value) << c.typed;
        EXPECT_EQ(SpeedEditNumber(value), c.shown) << c.typed;
    }
    EXPECT_EQ(TypedSpeed("x", 250), 250);
    EXPECT_EQ(ClampSpeedEdit(200000), SpeedLimits::MaxValue);
}

TEST(PreferenceRulesTest, SliderControlClampsToItsLimits) {
    struct Case {
        int32_t typed;
        int32_t want;
    } cases[] = {{5, 10}, {900, 500}, {10, 10}, {500, 500}, {250, 250}, {INT32_MIN, 10}, {INT32_MAX, 500}};
    for (const Case& c : cases) {
        EXPECT_EQ(ClampSliderEdit(c.typed, 10, 500), c.want) << c.typed;
    }
    // Limits the wrong way round: the minimum wins, as the clamp's order says.
    EXPECT_EQ(ClampSliderEdit(7, 10, 5), 10);
}

TEST(PreferenceRulesTest, DigitControlEmptyTextCommitsTheDefault) {
    struct Case {
        const char* text;
        int32_t value;
        bool commits;
        bool renotify;
    } cases[] = {
        {"", 1234, true, false},
        {"   ", 1234, true, false},
        {"\t", 1234, true, false},
        {"", 6881, true, true},  // already the default: only told to show it again
        {"80", 1234, false, false},
        {" 8 ", 1234, false, false},
    };
    for (const Case& c : cases) {
        const auto commit = DigitControlCommit(c.text, c.value, 6881);
        ASSERT_EQ(commit.has_value(), c.commits) << '"' << c.text << '"';
        if (commit) {
            EXPECT_EQ(commit->Value, 6881);
            EXPECT_EQ(commit->RenotifyOnly, c.renotify) << c.value;
        }
    }
}

}  // namespace
