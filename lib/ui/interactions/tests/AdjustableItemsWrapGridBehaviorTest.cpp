/*
 * Loads a real GridView with the wrap-grid behaviour attached and checks the cell width and column
 * count it writes back to the grid. The tests separate two timings: a resize takes effect inside
 * setWidth, while added items count only once the event loop has run.
 */
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include "lib/ui/interactions/AdjustableItemsWrapGridBehavior.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Interactions;
using Orvel::UI::Testing::QuickTest;

namespace {

class WrapGridBehaviorTest : public QuickTest {
protected:
    void LoadGrid(int items) {
        QByteArray qml = R"(
            import QtQuick
            import Orvel.UI.UWP.Interactions
            Window {
                width: 1000; height: 400
                GridView {
                    objectName: "grid"
                    property int columnsCount: 0
                    width: 1000; height: 400
                    leftMargin: 10; rightMargin: 10
                    cellHeight: 50
                    model: ListModel { id: items }
                    delegate: Rectangle { width: GridView.view.cellWidth; height: 50; color: "grey" }
                    Interaction.behaviors: [ AdjustableItemsWrapGridBehavior { objectName: "wrap"; itemMinWidth: 300 } ]
                    Component.onCompleted: { for (let i = 0; i < ITEMS; ++i) items.append({ name: "t" + i }) }
                    function add() { items.append({ name: "more" }) }
                }
            })";
        // The replacement is case-sensitive, so only the loop bound changes and the model's id
        // "items" stays.
        qml.replace("ITEMS", QByteArray::number(items));
        ASSERT_NE(Load(qml), nullptr);
        grid_ = Find<QQuickItem>("grid");
        ASSERT_NE(grid_, nullptr);
        ASSERT_NE(Find<AdjustableItemsWrapGridBehavior>("wrap"), nullptr);
    }
    double CellWidth() const { return grid_->property("cellWidth").toDouble(); }
    int Columns() const { return grid_->property("columnsCount").toInt(); }

    QQuickItem* grid_ = nullptr;
};

}  // namespace

TEST_F(WrapGridBehaviorTest, AResizeSetsTheCellWidthAtOnce) {
    LoadGrid(10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Columns() == 3; }, 2000));
    // The two margins of 10 leave 980 of the 1000, which holds three tiles of at least 300.
    EXPECT_DOUBLE_EQ(CellWidth(), 326);  // floor(980 / 3)
    grid_->setWidth(1300);
    // 1300 less the margins is 1280, room for four tiles of 320.
    EXPECT_EQ(Columns(), 4);  // no event loop in between
    EXPECT_DOUBLE_EQ(CellWidth(), 320);
    // Only 230 is left inside the margins, so no column fits and the last width stands.
    grid_->setWidth(250);  // narrower than a tile: unchanged
    EXPECT_DOUBLE_EQ(CellWidth(), 320);
}

TEST_F(WrapGridBehaviorTest, AddedItemsCountAfterTheirChange) {
    LoadGrid(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Columns() == 2; }, 2000));
    // Three tiles would fit, but two items cap the columns at two, each 980 / 2 wide.
    EXPECT_DOUBLE_EQ(CellWidth(), 490);
    QMetaObject::invokeMethod(grid_, "add");
    EXPECT_DOUBLE_EQ(CellWidth(), 490);  // not within the change itself
    ASSERT_TRUE(QTest::qWaitFor([&] { return Columns() == 3; }, 2000));
    EXPECT_DOUBLE_EQ(CellWidth(), 326);
}
