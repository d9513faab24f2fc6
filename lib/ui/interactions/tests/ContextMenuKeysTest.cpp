/*
 * Checks the two pure rules behind a keyboard menu request, without a window: which key
 * combinations ask for a menu, and where in the element it opens. The point is a third of the way
 * into the part of the element inside the area, measured from the element's own corner, or nothing
 * if no part is visible.
 */
#include <gtest/gtest.h>

#include "lib/ui/interactions/ContextMenuKeys.h"

using namespace Orvel::UI::UWP::Interactions;

TEST(ContextMenuKeys, TheMenuKeyAloneOrShiftF10) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool menu;
    };
    // The keypad flag is ignored, while an extra Control spoils Shift+F10.
    const Case cases[] = {
        {Qt::Key_Menu, Qt::NoModifier, true},
        {Qt::Key_F10, Qt::ShiftModifier, true},
        {Qt::Key_Menu, Qt::KeypadModifier, true},
        {Qt::Key_F10, Qt::NoModifier, false},
        {Qt::Key_F10, Qt::ControlModifier, false},
        {Qt::Key_F10, Qt::ShiftModifier | Qt::ControlModifier, false},
        {Qt::Key_Menu, Qt::AltModifier, false},
        {Qt::Key_Menu, Qt::ShiftModifier, false},
        {Qt::Key_Space, Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsContextMenuKey(c.key, c.modifiers), c.menu) << c.key << " " << c.modifiers.toInt();
    }
}

TEST(ContextMenuKeys, OneThirdOfTheVisiblePart) {
    struct Case {
        const char* name;
        QRectF element;
        QSizeF area;
        std::optional<QPointF> point;
    };
    // Cut at the top, 30 of 60 stay visible: a third is 10, plus the 30 hidden above gives 40. Cut
    // at the right, 650 - 500 = 150 stay visible, which gives 50. An overlap of zero height counts
    // as not visible.
    const Case cases[] = {
        {"fully visible at the origin", QRectF(0, 0, 300, 60), QSizeF(800, 600), QPointF(100, 20)},
        {"cut at the top", QRectF(10, -30, 300, 60), QSizeF(800, 600), QPointF(100, 40)},
        {"cut at the right", QRectF(500, 0, 300, 60), QSizeF(650, 600), QPointF(50, 20)},
        {"scrolled out", QRectF(0, 700, 300, 60), QSizeF(800, 600), std::nullopt},
        {"touching the edge only", QRectF(0, 600, 300, 60), QSizeF(800, 600), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeyboardMenuPoint(c.element, c.area), c.point) << c.name;
    }
}
