/*
 * Tests the swipe-to-select rules without any UI. The first test pins which step a travel distance
 * leads to. The second feeds whole gestures through Swipe, which takes the start flag once and
 * then asks the rules about each cumulative travel in turn.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lib/ui/interactions/SwipeRules.h"

using namespace Orvel::UI::UWP::Interactions;

// Only the size of the travel counts, not its sign. Both limits belong to the lower step: 30 is
// still Process and 50 still Done, while 30.5 and 50.5 move on.
TEST(SwipeRules, StepsByTravel) {
    struct Case {
        double travel;
        SwipeStep step;
    };
    const Case cases[] = {
        {0, SwipeStep::Process},  {25, SwipeStep::Process}, {30, SwipeStep::Process}, {30.5, SwipeStep::Done},
        {-35, SwipeStep::Done},   {50, SwipeStep::Done},    {50.5, SwipeStep::Stop},  {-80, SwipeStep::Stop},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecideSwipeStep(c.travel), c.step) << c.travel;
    }
}

// A gesture of cumulative travels over one item: how many times its selection flipped, and its end.
namespace {
struct Result {
    int flips;
    bool selected;
};
Result Swipe(bool selected, bool hostSelecting, const std::vector<double>& travels) {
    bool start = SwipeStartFlag(selected, hostSelecting);
    int flips = 0;
    for (double t : travels) {
        // After a flip selected differs from start, so later Done travels change nothing. In {35,
        // 40, 20, 35} only the first 35 flips.
        if (DecideSwipeStep(t) == SwipeStep::Done && SwipeFlips(selected, start)) {
            selected = !start;
            ++flips;
        }
    }
    return {flips, selected};
}
}  // namespace

TEST(SwipeRules, OneSwipeFlipsTheSelectionOnce) {
    struct Case {
        const char* name;
        bool selected, hostSelecting;
        std::vector<double> travels;
        int flips;
        bool selectedAfter;
    };
    // The start flag is not simply the selected state: a selected item in a host that is not
    // selecting starts as unselected, so 35 units leave it selected with no flip.
    const Case cases[] = {
        {"25 units: nothing", false, false, {10, 25}, 0, false},
        {"35 units: selects", false, false, {10, 35}, 1, true},
        {"back below 30: no flip back", false, false, {35, 40, 20, 35}, 1, true},
        {"a selected item of a selecting list: unselects", true, true, {35}, 1, false},
        {"a selected item of a list not selecting counts as unselected", true, false, {35}, 0, true},
        {"past 50 alone: nothing", false, false, {60}, 0, false},
        {"the other way", false, true, {-31}, 1, true},
    };
    for (const Case& c : cases) {
        Result r = Swipe(c.selected, c.hostSelecting, c.travels);
        EXPECT_EQ(r.flips, c.flips) << c.name;
        EXPECT_EQ(r.selected, c.selectedAfter) << c.name;
    }
}
