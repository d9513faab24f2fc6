/*
 * Checks the path bar in two layers. FitPathButtons is tested as plain arithmetic that decides
 * which pieces are placed, how wide they are and which hidden piece the ellipsis stands for.
 * PathUserControl is then loaded in a window, clicked with simulated mouse events and narrowed, to
 * show that its buttons follow the same rule and that itemClick carries the tag of the piece
 * behind the clicked button.
 */
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <vector>

#include "lib/ui/controls/PathButtonsFit.h"
#include "lib/ui/controls/PathUserControl.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::Helper::Controls;
using Orvel::UI::Testing::QuickTest;

namespace {

TEST(PathButtonsFitTest, FitsTheRowByHidingTheMiddleThenNarrowingTheEnds) {
    constexpr int E = kEllipsis;
    // Placed holds item indexes, with E marking the ellipsis, and EllipsisItem is -1 when nothing
    // is hidden. Five items of 50 in a width of 130 need 250; hiding item 1 behind the 20-wide
    // ellipsis gives 220, hiding 2 gives 170 and hiding 3 gives 120, which fits, so the ellipsis
    // stands for item 3. If the ends are still too wide, they share what the ellipsis leaves: (100
    // - 20) / 2 = 40 each, and never less than 0.
    struct Case {
        const char* name;
        std::vector<double> widths;
        double ellipsis, available;
        std::vector<int> placed;
        std::vector<double> placedWidths;
        int ellipsisItem;
    } cases[] = {
        {"fits", {50, 60, 70}, 20, 200, {0, 1, 2}, {50, 60, 70}, -1},
        {"nothing", {}, 20, 100, {}, {}, -1},
        {"one too wide takes the width", {300}, 20, 120, {0}, {120}, -1},
        {"two: first narrow, last gets the rest", {40, 300}, 20, 120, {0, 1}, {40, 80}, -1},
        {"two: last narrow, first gets the rest", {300, 40}, 20, 120, {0, 1}, {80, 40}, -1},
        {"two: both wide share halves", {300, 300}, 20, 120, {0, 1}, {60, 60}, -1},
        {"five: middle thrown in order, deepest tag", {50, 50, 50, 50, 50}, 20, 130, {0, E, 4}, {50, 20, 50}, 3},
        {"five: one thrown is enough", {50, 50, 50, 50, 50}, 20, 220, {0, E, 2, 3, 4}, {50, 20, 50, 50, 50}, 1},
        {"narrower than the ellipsis: ends become 0", {50, 50, 50}, 30, 20, {0, E, 2}, {0, 30, 0}, 1},
        {"thrown and still too wide: ends share", {100, 10, 100}, 20, 100, {0, E, 2}, {40, 20, 40}, 1},
    };
    for (const Case& c : cases) {
        const PathButtonsFit fit = FitPathButtons(c.widths, c.ellipsis, c.available);
        EXPECT_EQ(fit.Placed, c.placed) << c.name;
        EXPECT_EQ(fit.Widths, c.placedWidths) << c.name;
        EXPECT_EQ(fit.EllipsisItem, c.ellipsisItem) << c.name;
    }
}

class PathUserControlTest : public QuickTest {};

TEST_F(PathUserControlTest, ANarrowBarShowsFirstEllipsisLastAndTheEllipsisGivesTheDeepestHiddenTag) {
    ASSERT_NE(Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Controls
        Window {
            width: 600; height: 100
            PathUserControl {
                objectName: "path"
                width: 600; height: 40
                itemSource: [
                    { name: "home", tag: "t0" }, { name: "user", tag: "t1" }, { name: "downloads", tag: "t2" },
                    { name: "linux-isos", tag: "t3" }, { name: "debian", tag: "t4" }
                ]
            }
        })"),
              nullptr);
    auto* path = Find<PathUserControl>("path");
    ASSERT_NE(path, nullptr);
    // Argument 0 of itemClick is the tag, which the checks below compare.
    QSignalSpy clicks(path, &PathUserControl::itemClick);
    std::vector<QQuickItem*> buttons = path->Buttons();
    ASSERT_EQ(buttons.size(), 5u);
    EXPECT_EQ(buttons[2]->property("text").toString(), "downloads");
    EXPECT_TRUE(buttons[0]->property("isFirstPiece").toBool());
    EXPECT_TRUE(buttons[4]->property("isLastPiece").toBool());
    // Mouse events take window coordinates, so the button's centre is mapped to the scene. Index 3
    // is the piece tagged t3.
    const QPointF third = buttons[3]->mapToScene({buttons[3]->width() / 2, buttons[3]->height() / 2});
    QTest::mouseClick(window_, Qt::LeftButton, {}, third.toPoint());
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toString(), "t3");

    // Narrow: just room for the ends and the ellipsis.
    const double ends = buttons[0]->width() + buttons[4]->width();
    // The space left between the ends is 0.9 of the second button's width, so that button cannot
    // stay and the three middle pieces collapse into the ellipsis.
    path->setWidth(ends + buttons[1]->width() * 0.9);
    // The buttons are fetched again because the narrowed bar shows another set; the earlier list
    // still has five entries.
    buttons = path->Buttons();
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[0]->property("text").toString(), "home");
    EXPECT_EQ(buttons[1]->property("text").toString(), "...");
    EXPECT_EQ(buttons[2]->property("text").toString(), "debian");
    // The picture is saved only when the environment variable names a directory, and no check
    // depends on it.
    if (const QByteArray dir = qgetenv("RIVULO_SHOT_DIR"); !dir.isEmpty()) {
        window_->grabWindow().save(QString::fromLocal8Bit(dir) + "/path-narrow.png");
    }
    const QPointF ellipsis = buttons[1]->mapToScene({buttons[1]->width() / 2, buttons[1]->height() / 2});
    QTest::mouseClick(window_, Qt::LeftButton, {}, ellipsis.toPoint());
    ASSERT_EQ(clicks.count(), 2);
    // Pieces t1, t2 and t3 are hidden; the ellipsis reports the last of them, the one nearest the
    // end of the path.
    EXPECT_EQ(clicks.at(1).at(0).toString(), "t3");
    // The implicit width is not cut down to the narrowed width, so a parent can still see that the
    // bar wants more room.
    EXPECT_GT(path->implicitWidth(), path->width());

    // An empty source must leave neither buttons nor a remembered width from the earlier items.
    path->SetItemSource({});
    EXPECT_TRUE(path->Buttons().empty());
    EXPECT_EQ(path->implicitWidth(), 0);
}

}  // namespace
