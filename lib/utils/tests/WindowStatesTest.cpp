/*
 * Tests the choice of a window state by size, the change reports of a WindowStateDetermination and
 * the window height left free by a keyboard. The size and keyboard tests walk tables of
 * independent rows. The two determination tests depend on call order, because each Determine is
 * judged against the state left by the one before.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "lib/utils/Exceptions.h"
#include "lib/utils/WindowStates.h"

using namespace Orvel::UI;

TEST(WindowStatesTest, SwitcherSizes) {
    // The rows sit on the edges of the rules: 599.5 is still Snapped while 600 is not, and 1365 to
    // 1366 turns Filled into landscape. At 1400 x 1500 portrait wins although the width would do
    // for landscape, and the square 600 x 600 is not portrait.
    const std::vector<std::tuple<double, double, std::string>> cases = {
        {599, 900, "Snapped"},
        {600, 900, "FullScreenPortrait"},
        {900, 900, "Filled"},
        {1365, 700, "Filled"},
        {1366, 700, "FullScreenLandscape"},
        {1400, 1500, "FullScreenPortrait"},
        {0, 0, "Snapped"},
        {599.5, 100, "Snapped"},
        {600, 600, "Filled"},
    };
    const auto states = SwitcherWindowStates();
    for (const auto& [w, h, name] : cases) {
        EXPECT_EQ(FindWindowState(states, w, h).State, name) << w << " x " << h;
    }
}

TEST(WindowStatesTest, FirstDeterminationAnnouncesEvenTheInitialState) {
    WindowStateDetermination determination(SwitcherWindowStates());
    ASSERT_TRUE(determination.CurrentState());
    EXPECT_EQ(determination.CurrentState()->State, "Snapped");
    EXPECT_TRUE(determination.Determine(500, 800));   // first: announced although unchanged
    EXPECT_FALSE(determination.Determine(550, 800));  // same state
    EXPECT_TRUE(determination.Determine(900, 700));   // Filled
    EXPECT_TRUE(determination.Determine(1400, 700));  // FullScreenLandscape, once
    EXPECT_FALSE(determination.Determine(1500, 700));
    EXPECT_EQ(determination.CurrentState()->State, "FullScreenLandscape");
}

TEST(WindowStatesTest, NoMatchingStateFailsAndKeepsTheState) {
    std::vector<WindowState> states{{"Wide", [](double w, double) { return w >= 1000; }}};
    WindowStateDetermination determination(states);
    EXPECT_THROW(determination.Determine(10, 10), Orvel::Utils::InvalidOperationException);
    EXPECT_EQ(determination.CurrentState()->State, "Wide");
    // "Wide" was current before and after the failed call, so true can come only from the
    // first-call rule; a throw must not use it up.
    EXPECT_TRUE(determination.Determine(1000, 10));  // the first successful one still counts as first

    // Without states there is no initial one either, so CurrentState() is empty instead of naming
    // a first entry.
    WindowStateDetermination empty({});
    EXPECT_FALSE(empty.CurrentState());
    EXPECT_THROW(empty.Determine(10, 10), Orvel::Utils::InvalidOperationException);
}

TEST(WindowStatesTest, HeightAboveKeyboard) {
    // The expected height is the window's less the covered part: at y = 100.7 the keyboard covers
    // 499.3, cut to 499, and 600 - 499 = 101.
    const std::vector<std::tuple<double, double, double, double, double, double, double>> cases = {
        // window w, h; keyboard x, y, w, h; expected height
        {800, 600, 0, 0, 0, 0, 600},        // hidden
        {800, 600, 0, 400, 800, 200, 400},  // along the bottom
        {800, 600, 0, 500, 800, 300, 500},  // partly below the window
        {800, 600, 0, 100.7, 800, 600, 101},  // covered part truncated: 499
        {800, 600, 900, 400, 300, 200, 600},    // beside the window
        {800, 600, 0, -100, 800, 900, 0},       // covers all of it
    };
    for (const auto& [ww, wh, kx, ky, kw, kh, expected] : cases) {
        EXPECT_DOUBLE_EQ(HeightAboveKeyboard(ww, wh, kx, ky, kw, kh), expected) << ky;
    }
}
