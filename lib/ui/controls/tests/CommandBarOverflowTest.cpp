/*
 * Drives CommandBarOverflow with a table of fake commands in place of real controls and checks
 * which list each command sits in after a given width. A test fills the lists of a TableLists and
 * calls Measure with an available and a reserved width; the overflow then edits those lists
 * through the ICommandBarLists calls. State carries on from one call to the next, because the
 * lists stay as the overflow left them, so the order of the widths within a test matters. Results
 * are compared as strings of names, which show order as well as membership.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "lib/ui/controls/CommandBarOverflow.h"

using namespace Orvel::UI::UWP::Controls;

namespace {

// The tests fill this by position, as in {"|", 10, true} for a separator, so a new field belongs
// at the end or those initialisers change meaning.
struct Command {
    std::string name;
    double width = 0;
    bool separator = false;
    bool uiElement = true;
    bool visible = true;
    bool enabled = true;
};

// Two lists of named commands; the overflow's edits are done on them.
class TableLists final : public ICommandBarLists {
public:
    // commands_ owns the commands and the lists hold plain pointers. Each command has its own
    // allocation, so the pointers stay valid while the vector grows, and a command taken out of
    // both lists still exists while it waits to return.
    Command* Add(std::vector<Command*>& list, Command command) {
        commands_.push_back(std::make_unique<Command>(std::move(command)));
        list.push_back(commands_.back().get());
        return commands_.back().get();
    }
    std::string Names(const std::vector<Command*>& list) const {
        std::string names;
        for (const Command* c : list) {
            names += (names.empty() ? "" : " ") + c->name;
        }
        return names;
    }

    int PrimaryCount() const override { return static_cast<int>(primary.size()); }
    Element PrimaryAt(int index) const override { return primary[static_cast<size_t>(index)]; }
    void RemovePrimaryAt(int index) override { primary.erase(primary.begin() + index); }
    void AppendPrimary(Element element) override { primary.push_back(C(element)); }
    int SecondaryCount() const override { return static_cast<int>(secondary.size()); }
    void InsertSecondaryFront(Element element) override { secondary.insert(secondary.begin(), C(element)); }
    void RemoveSecondaryFront() override { secondary.erase(secondary.begin()); }
    bool IsUIElement(Element element) const override { return C(element)->uiElement; }
    bool IsSeparator(Element element) const override { return C(element)->separator; }
    bool IsVisible(Element element) const override { return C(element)->visible; }
    bool IsEnabled(Element element) const override { return C(element)->enabled; }
    // A hidden element takes no room here, while MeasureUnconstrained below gives its full width
    // whatever its visibility.
    double DesiredWidth(Element element) const override { return C(element)->visible ? C(element)->width : 0; }
    double MeasureUnconstrained(Element element) override { return C(element)->width; }
    // The name differs from the "|" of the tests, so a separator made here can be told apart from
    // one that was merely moved.
    Element CreateSeparator() override {
        ++made;
        commands_.push_back(std::make_unique<Command>(Command{"new|", 10, true}));
        return commands_.back().get();
    }

    std::vector<Command*> primary;
    std::vector<Command*> secondary;
    int made = 0;

private:
    // The cast is unchecked, so only elements that came from this table may be passed back in.
    static Command* C(Element element) { return static_cast<Command*>(element); }
    std::vector<std::unique_ptr<Command>> commands_;
};

// Measures once, then once more (the pass after a change does nothing).
bool MeasureTwice(CommandBarOverflow& overflow, TableLists& lists, double available, double reserved) {
    // Only a change leaves a pass to be skipped, so the second Measure runs just in that case.
    // After an unchanged pass it would evaluate for real and, with no width available, empty the
    // primary list.
    const bool changed = overflow.Measure(lists, available, reserved);
    if (changed) {
        EXPECT_TRUE(overflow.SkipsNextMeasure());
        const std::string before = lists.Names(lists.primary) + "/" + lists.Names(lists.secondary);
        EXPECT_FALSE(overflow.Measure(lists, 0, 1e9));  // would move everything if it ran
        EXPECT_EQ(lists.Names(lists.primary) + "/" + lists.Names(lists.secondary), before);
    }
    return changed;
}

}  // namespace

TEST(CommandBarOverflowTest, CommandsThatFitStay) {
    TableLists lists;
    lists.Add(lists.primary, {"A", 50});
    lists.Add(lists.primary, {"B", 50});
    CommandBarOverflow overflow;
    // 40 reserved and two commands of 50 make exactly 140, so an exact fit still counts as
    // fitting.
    EXPECT_FALSE(overflow.Measure(lists, 140, 40));
    EXPECT_FALSE(overflow.Measure(lists, 140, 40));  // every pass evaluates while nothing changes
    EXPECT_EQ(lists.Names(lists.primary), "A B");
    EXPECT_TRUE(lists.secondary.empty());
    EXPECT_TRUE(overflow.Overflow().empty());
}

TEST(CommandBarOverflowTest, SeparatorWaitsForTheNextCommandAndReturnsInFront) {
    // A, separator, B, C; 40 reserved for the button.
    TableLists lists;
    lists.Add(lists.primary, {"A", 50});
    lists.Add(lists.primary, {"|", 10, true});
    lists.Add(lists.primary, {"B", 50});
    lists.Add(lists.primary, {"C", 50});
    CommandBarOverflow overflow;

    struct Step {
        double width;
        const char* primary;
        const char* secondary;
        size_t queued;
    };
    const Step steps[] = {
        {200, "A | B C", "", 0},   // 40 + 160 fits exactly
        {199, "A | B", "C", 0},    // one pixel short: only C moves
        {100, "A", "B C", 1},      // room for A only: B moves, the separator waits
        {149, "A", "B C", 1},      // 40+50+10+50 = 150 needed for B
        {150, "A | B", "C", 0},    // B returns with the separator in front
        {1000, "A | B C", "", 0},
        {90, "A", "B C", 1},
        {1000, "A | B C", "", 0},  // both at once, in reverse order
    };
    // Each step starts from the lists the previous one left, so the steps can't be reordered. At
    // 100 the bar holds "A | B" and needs 40 + 110 = 150; once B has gone the separator would be
    // the last element, so it leaves too and is counted in the queue instead of appearing in the
    // secondary list.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.width);
        MeasureTwice(overflow, lists, step.width, 40);
        EXPECT_EQ(lists.Names(lists.primary), step.primary);
        EXPECT_EQ(lists.Names(lists.secondary), step.secondary);
        EXPECT_EQ(overflow.SeparatorQueue().size(), step.queued);
    }
    EXPECT_EQ(lists.made, 0);  // no secondary commands of its own: no separator made
}

TEST(CommandBarOverflowTest, OwnSecondaryCommandsGetASeparatorThatGoesWithTheLastReturn) {
    TableLists lists;
    lists.Add(lists.primary, {"A", 50});
    lists.Add(lists.primary, {"B", 50});
    lists.Add(lists.secondary, {"X", 80});
    CommandBarOverflow overflow;

    // 40 + 100 = 140 is needed, one more than there is, so B leaves. X was in the secondary list
    // already, so a new separator is put between B and X.
    MeasureTwice(overflow, lists, 139, 40);
    EXPECT_EQ(lists.Names(lists.primary), "A");
    EXPECT_EQ(lists.Names(lists.secondary), "B new| X");
    EXPECT_EQ(lists.made, 1);

    // Even A alone needs 90, so it follows B. The separator made before serves again and no second
    // one appears.
    MeasureTwice(overflow, lists, 50, 40);
    EXPECT_EQ(lists.Names(lists.primary), "");
    EXPECT_EQ(lists.Names(lists.secondary), "A B new| X");  // the latest first

    MeasureTwice(overflow, lists, 90, 40);
    EXPECT_EQ(lists.Names(lists.primary), "A");
    EXPECT_EQ(lists.Names(lists.secondary), "B new| X");

    // With room for both, B is the last to return, and the separator in front of X goes with it.
    MeasureTwice(overflow, lists, 140, 40);
    EXPECT_EQ(lists.Names(lists.primary), "A B");
    EXPECT_EQ(lists.Names(lists.secondary), "X");
    EXPECT_TRUE(overflow.Overflow().empty());
}

TEST(CommandBarOverflowTest, AReturningCommandKeepsItsCurrentEnabledState) {
    TableLists lists;
    lists.Add(lists.primary, {"A", 50});
    Command* b = lists.Add(lists.primary, {"B", 50, false, true, true, /*enabled*/ false});
    Command* c = lists.Add(lists.primary, {"C", 50});
    CommandBarOverflow overflow;

    // Only A fits into 60. C leaves first and B after it, so Overflow() holds them in the order of
    // leaving while the secondary list shows them in their original order.
    MeasureTwice(overflow, lists, 60, 0);
    ASSERT_EQ(lists.Names(lists.secondary), "B C");
    ASSERT_EQ(overflow.Overflow().size(), 2u);
    EXPECT_FALSE(overflow.Overflow()[1].savedEnabled);  // B, as it was when it moved
    EXPECT_TRUE(overflow.Overflow()[0].savedEnabled);

    b->enabled = true;   // its command became executable meanwhile
    c->enabled = false;  // and this one not
    // The return must leave the flags as they are now: writing savedEnabled back would disable B
    // and enable C.
    MeasureTwice(overflow, lists, 1000, 0);
    EXPECT_EQ(lists.Names(lists.primary), "A B C");
    EXPECT_TRUE(b->enabled);
    EXPECT_FALSE(c->enabled);
}

TEST(CommandBarOverflowTest, ElementsThatAreNoUIElementsStayAndHiddenOnesCountNothing) {
    TableLists lists;
    lists.Add(lists.primary, {"A", 50});
    lists.Add(lists.primary, {"B", 50});
    lists.Add(lists.primary, {"raw", 50, false, /*uiElement*/ false});
    Command* hidden = lists.Add(lists.primary, {"H", 50, false, true, /*visible*/ false});
    CommandBarOverflow overflow;

    // Leaving goes from the end: H is taken first and frees 0, raw is passed over, and B frees the
    // 50 that bring 150 down to 100.
    MeasureTwice(overflow, lists, 100, 0);  // 150 needed: H frees nothing, raw stays, B moves
    EXPECT_EQ(lists.Names(lists.primary), "A raw");
    EXPECT_EQ(lists.Names(lists.secondary), "B H");

    hidden->visible = true;  // shown in the menu: its width was taken as 0
    // A and raw take 100 and B brings it to 150. H still fits because the width noted when it left
    // was 0, although it would now measure 50. Both are appended, so B ends up behind raw instead
    // of in its old place.
    MeasureTwice(overflow, lists, 150, 0);
    EXPECT_EQ(lists.Names(lists.primary), "A raw B H");  // in reverse order of leaving
}
