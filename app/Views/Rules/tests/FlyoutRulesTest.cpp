/*
 * Checks the small decisions behind the flyouts: which setting names refresh or move speed limits,
 * the dialog before removing everything, background tiles and their keys, and the speed bars and
 * info pair states. Names are matched as whole strings, and the tables include near misses to keep
 * it so. Unknown input must land on a harmless default, such as tile 0 or no removal.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/Views/Rules/FlyoutRules.h"

using namespace Rivulo::Views::Rules;

namespace {

// A changed case, a trailing space or an extra letter must match neither rule, and no name in the
// table matches both.
TEST(FlyoutRulesTest, OnlyThePresetRefreshesTheSpeedLimitButton) {
    struct Case {
        const char* name;
        bool refreshes;
        bool movesLimits;
    } cases[] = {
        {"CurrentSpeedLimitPreset", true, false}, {"GlobalMaxDownloadSpeed", false, true},
        {"GlobalMaxUploadSpeed", false, true},    {"currentspeedlimitpreset", false, false},
        {"CurrentSpeedLimitPreset ", false, false}, {"", false, false},
        {"ListenPort", false, false},             {"GlobalMaxDownloadSpeedX", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RefreshesSpeedLimit(c.name), c.refreshes) << '"' << c.name << '"';
        EXPECT_EQ(MovesSpeedLimits(c.name), c.movesLimits) << '"' << c.name << '"';
    }
}

TEST(FlyoutRulesTest, RemoveAllAsksWithCancelFirstAndOnlyOkRemoves) {
    const RemoveAllDialogPlan plan = RemoveAllDialog();
    EXPECT_EQ(plan.ContentKey, "DeleteAllFilesMessage");
    EXPECT_EQ(plan.TitleKey, "WarningTitle");
    // The indexes below need both commands to be there. The default and cancel positions refer to
    // this order, so moving a command means changing them too.
    ASSERT_EQ(plan.Commands.size(), 2u);
    EXPECT_EQ(plan.Commands[0], (DialogCommand{"CancelButton", "CancelButton"}));
    EXPECT_EQ(plan.Commands[1], (DialogCommand{"OkButton", "OkButton"}));
    EXPECT_EQ(plan.DefaultCommandIndex, 0);  // Enter cancels
    EXPECT_EQ(plan.CancelCommandIndex, 0);   // so does Escape
    struct Case {
        const char* chosen;
        // Removal needs the exact key; an empty choice keeps the files.
        bool removes;
    } cases[] = {{"OkButton", true}, {"CancelButton", false}, {"", false}, {"okbutton", false}, {"OK", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(RemovesAllFiles(c.chosen), c.removes) << '"' << c.chosen << '"';
    }
}

// Tiles run from 0 to 5. Background6 is past the end, and Background10 must not be read as tile 1,
// so both fall back to 0.
TEST(FlyoutRulesTest, BackgroundTilesByNameAndTheKeysThatChooseThem) {
    struct Case {
        const char* name;
        int index;
    } cases[] = {
        {"Background0", 0}, {"Background1", 1}, {"Background4", 4}, {"Background5", 5}, {"Background6", 0},
        {"Background", 0},  {"Background10", 0}, {"background3", 0}, {"ThemeListView", 0}, {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BackgroundIndexOf(c.name), c.index) << '"' << c.name << '"';
    }
    for (Key key : {Key::Enter, Key::Space, Key::GamepadA}) {
        EXPECT_TRUE(ChoosesBackground(key)) << static_cast<int>(key);
    }
    for (Key key : {Key::Other, Key::Escape, Key::Back, Key::Down, Key::A, Key::GamepadY}) {
        EXPECT_FALSE(ChoosesBackground(key)) << static_cast<int>(key);
    }
    // Holds the enum's number in place, so reordering its members would fail here.
    EXPECT_EQ(static_cast<int>(Key::GamepadA), 195);
}

// Three glyphs give 1 to 3 bars; the rest, 0 included, give 4. For the info pair, compact wins
// when both flags are set.
TEST(FlyoutRulesTest, SpeedBarsAndInfoPairStates) {
    struct Bars {
        char32_t glyph;
        int bars;
    } bars[] = {{0xE1E6, 1}, {0xE1E7, 2}, {0xE1E8, 3}, {0xE1E9, 4}, {0xE1E5, 4}, {0xE1EA, 4}, {0, 4}};
    for (const Bars& c : bars) {
        EXPECT_EQ(SpeedBarsOf(c.glyph), c.bars) << std::hex << static_cast<uint32_t>(c.glyph);
    }
    struct State {
        bool compact, dashes;
        const char* name;
    } states[] = {{false, false, "Normal"}, {true, false, "Compact"}, {false, true, "WithDashes"}, {true, true, "Compact"}};
    for (const State& c : states) {
        EXPECT_EQ(InfoPairStateName(InfoPairStateOf(c.compact, c.dashes)), c.name) << c.compact << c.dashes;
    }
}

}  // namespace
