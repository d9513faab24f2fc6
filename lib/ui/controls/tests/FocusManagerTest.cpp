/*
 * Checks the search for the next focusable item in a direction, and the moving of focus itself, on
 * a grid of nine buttons. The first test asks for the neighbour without moving focus and takes
 * buttons out step by step; the second really moves focus, so each of its steps starts where the
 * previous one ended.
 */
#include <QQuickItem>
#include <QQuickWindow>

#include <string>
#include <vector>

#include "lib/ui/controls/FocusManager.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;
using Direction = Orvel::UI::FocusNavigationDirection;

namespace {

// Button n stands in row n / 3 and column n % 3, so b4 is the middle one. The buttons are 80 wide
// with gaps of 10, which puts the columns at x 10, 100 and 190.
class FocusManagerTest : public QuickTest {
protected:
    // Buttons b0 … b8 in three rows of three; b4's neighbour on the right (b5) is disabled when
    // asked, and a hidden button lies between the rows.
    void LoadGrid() {
        ASSERT_NE(Load(R"(
            import QtQuick
            import QtQuick.Controls
            Window {
                width: 300; height: 300
                Grid {
                    columns: 3; spacing: 10; x: 10; y: 10
                    Repeater {
                        model: 9
                        Button { objectName: "b" + index; text: index; width: 80; height: 80 }
                    }
                }
                Button { objectName: "hidden"; visible: false; x: 110; y: 95; width: 10; height: 10 }
            })"),
                  nullptr);
    }
    // The temporary string lives until the end of the full expression, so its c_str() stays valid
    // during the call to Find.
    QQuickItem* Button(int i) { return Find<QQuickItem>(("b" + std::to_string(i)).c_str()); }
    // Writes a null item as "none", so that the tables can expect a missing neighbour like any
    // other name.
    std::string Name(QQuickItem* item) { return item != nullptr ? item->objectName().toStdString() : "none"; }
};

}  // namespace

TEST_F(FocusManagerTest, ArrowsGoToTheNearestButtonThatWay) {
    LoadGrid();
    struct Case {
        int from;
        Direction direction;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {4, Direction::Up, "b1"},    {4, Direction::Down, "b7"},  {4, Direction::Left, "b3"},
        {4, Direction::Right, "b5"}, {0, Direction::Up, "none"},  {0, Direction::Left, "none"},
        {0, Direction::Right, "b1"}, {0, Direction::Down, "b3"},  {8, Direction::Right, "none"},
        {8, Direction::Down, "none"}, {2, Direction::Left, "b1"}, {6, Direction::Up, "b3"},
        {4, Direction::None, "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Name(FocusManager::FindNextFocusableElement(c.direction, Button(c.from))), c.expected)
            << "from b" << c.from << " direction " << static_cast<int>(c.direction);
    }

    // Disabled and hidden items are passed over: the nearest one left that way is chosen, also
    // off the row, and none when the whole side is out.
    Button(5)->setEnabled(false);
    // From b4, b2 and b8 are equally far away, one row up and one row down in the next column, so
    // either answer is accepted.
    const std::string right = Name(FocusManager::FindNextFocusableElement(Direction::Right, Button(4)));
    EXPECT_TRUE(right == "b2" || right == "b8") << right;
    Button(2)->setEnabled(false);
    Button(8)->setEnabled(false);
    EXPECT_EQ(Name(FocusManager::FindNextFocusableElement(Direction::Right, Button(4))), "none");
    // b2 is still disabled from above, which leaves b0 as the one button in the upper row. Both
    // queries run before another frame, because a Grid leaves invisible children out of its layout
    // and would then shift the buttons.
    Button(1)->setVisible(false);
    EXPECT_EQ(Name(FocusManager::FindNextFocusableElement(Direction::Up, Button(4))), "b0");
    EXPECT_EQ(Name(FocusManager::FindNextFocusableElement(Direction::Up, Button(3))), "b0");
}

TEST_F(FocusManagerTest, MovesFocusByArrowsAndByTheTabChain) {
    LoadGrid();
    Button(4)->forceActiveFocus();
    ASSERT_TRUE(Button(4)->hasActiveFocus());
    EXPECT_EQ(FocusManager::GetFocusedElement(window_), Button(4));

    EXPECT_TRUE(FocusManager::TryMoveFocus(Direction::Right));
    EXPECT_TRUE(Button(5)->hasActiveFocus());
    // A null starting item means the item that has focus now: from b5, down leads to b8.
    EXPECT_TRUE(FocusManager::TryMoveFocus(Direction::Down, nullptr, Qt::OtherFocusReason));
    EXPECT_TRUE(Button(8)->hasActiveFocus());
    EXPECT_FALSE(FocusManager::TryMoveFocus(Direction::Down));
    EXPECT_TRUE(Button(8)->hasActiveFocus());

    EXPECT_TRUE(FocusManager::TryMoveFocus(Direction::Previous));
    EXPECT_TRUE(Button(7)->hasActiveFocus());
    EXPECT_TRUE(FocusManager::TryMoveFocus(Direction::Next));
    EXPECT_TRUE(Button(8)->hasActiveFocus());

    // The lower-case methods take the direction as an int and work on the same focus as the static
    // ones, so moving left from b8 reaches b7.
    FocusManager singleton;
    EXPECT_TRUE(singleton.tryMoveFocus(static_cast<int>(Direction::Left)));
    EXPECT_EQ(singleton.focusedElement(), Button(7));
}
