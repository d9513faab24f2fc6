/*
 * Checks when a CustomGridView applies the visual states of its delegates again, and which ones it
 * touches. Each delegate has a RecordingStateManager that writes every state move into the shared
 * list moves and then carries it out, so a test clears the list, triggers something and reads
 * which indexes moved. The grid shows 4 columns and 8 rows out of 200 items, so only some
 * delegates exist at a time. The last test uses the ready-made SelectableGridViewItem to check
 * that hovering changes its state.
 */
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/ui/controls/CustomGridView.h"
#include "lib/ui/controls/ListViewBase.h"
#include "lib/ui/controls/VisualStateManager.h"
#include "lib/ui/controls/tests/Shots.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;

namespace {

struct StateMove {
    int index;
    QString state;
    bool useTransitions;
    bool operator==(const StateMove&) const = default;
};
// Global because QML creates the managers, one in each delegate, and they have no link to the
// fixture. It outlives a single test, so SetUp clears it.
std::vector<StateMove> moves;

// Records every move of a delegate's states, then makes it.
class RecordingStateManager : public VisualStateManager {
    Q_OBJECT
    Q_PROPERTY(int index MEMBER index_)

protected:
    bool GoToStateCore(QQuickItem* control, VisualStateGroup* group, const QString& stateName, bool useTransitions) override {
        // Recorded before the base class acts, so a move is listed even if it leads to no change
        // of state.
        moves.push_back({index_, stateName, useTransitions});
        return VisualStateManager::GoToStateCore(control, group, stateName, useTransitions);
    }

private:
    // Bound to the cell's index in the QML.
    int index_ = -1;
};

class CustomGridViewStatesTest : public QuickTest {
protected:
    void SetUp() override {
        QuickTest::SetUp();
        // SetUp runs for every test, but the static makes the type register only once in the
        // process. This must come before Load, which imports it.
        static const int registered = qmlRegisterType<RecordingStateManager>("GridStatesTest", 1, 0, "RecordingStateManager");
        (void)registered;
        moves.clear();
        ASSERT_NE(Load(R"(
            import QtQuick
            import Orvel.UI.UWP.Controls
            import GridStatesTest
            Window {
                width: 400; height: 400
                CustomGridView {
                    objectName: "grid"
                    anchors.fill: parent
                    cellWidth: 100; cellHeight: 50
                    cacheBuffer: 0
                    alternateRowBrush: "#f0f0f0"
                    model: ListModel {
                        objectName: "items"
                        Component.onCompleted: { for (let i = 0; i < 200; ++i) append({ name: "item " + i }) }
                    }
                    delegate: Item {
                        id: cell
                        required property int index
                        objectName: "cell" + index
                        width: 100; height: 50
                        SelectorItem.index: index
                        readonly property string commonState: hover.hovered ? "PointerOver" : "Normal"
                        onCommonStateChanged: border.VisualStateManager.goToState(cell.commonState, true)
                        HoverHandler { id: hover }
                        Rectangle {
                            id: border
                            objectName: "ContentBorder"
                            anchors.fill: parent
                            anchors.margins: 3
                            color: cell.GridView.view.alternateBackground(cell.index)
                            border.color: "silver"
                            VisualStateManager.custom: RecordingStateManager { index: cell.index }
                            VisualStateManager.groups: [
                                VisualStateGroup {
                                    name: "CommonStates"
                                    states: [
                                        State { name: "Normal" },
                                        State { name: "PointerOver"; PropertyChanges { target: border; border.color: "#0078d7"; border.width: 2 } }
                                    ]
                                }
                            ]
                            Component.onCompleted: VisualStateManager.goToState("Normal", false)
                            Text { anchors.centerIn: parent; text: "item " + cell.index }
                        }
                    }
                }
            })"), nullptr);
        grid_ = Find<QQuickItem>("grid");
        ASSERT_NE(grid_, nullptr);
        // The item found by name is the QML view; core is the C++ object behind it that has the
        // methods under test.
        core_ = grid_->property("core").value<CustomGridView*>();
        ASSERT_NE(core_, nullptr);
        // A window of 400 by 400 with cells of 100 by 50 shows 32 cells, so cell31 is the last one
        // in sight and its existence means that the first screen is filled.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Find<QQuickItem>("cell31") != nullptr; }, 2000));
    }
    // The indexes the view itself has delegates for, first and last.
    std::pair<int, int> Realised() const {
        ListViewBase* base = ListViewBase::From(grid_);
        // Both stay -1 if no delegate exists, the same values the cache indexes have for an empty
        // grid.
        int first = -1, last = -1;
        for (int i = 0; i < base->Count(); ++i) {
            if (base->ContainerFromIndex(i) != nullptr) {
                first = first < 0 ? i : first;
                last = i;
            }
        }
        return {first, last};
    }
    // The delegates whose states were applied again, in order, with no transitions.
    static std::vector<int> Reapplied() {
        // Empties the list as it reads it, so the next call sees only what happened in between.
        std::vector<int> indexes;
        for (const StateMove& m : moves) {
            EXPECT_FALSE(m.useTransitions) << m.index;
            indexes.push_back(m.index);
        }
        moves.clear();
        return indexes;
    }
    // Both ends are included: Iota(2, 4) gives 2, 3, 4.
    static std::vector<int> Iota(int from, int to) {
        std::vector<int> v;
        for (int i = from; i <= to; ++i) {
            v.push_back(i);
        }
        return v;
    }

    QQuickItem* grid_ = nullptr;
    CustomGridView* core_ = nullptr;
};

TEST_F(CustomGridViewStatesTest, TheCacheIndexesAreTheRealisedDelegates) {
    auto [first, last] = Realised();
    EXPECT_EQ(first, 0);
    EXPECT_GE(last, 31);  // 8 rows of 4 in sight, and what the view keeps beyond
    EXPECT_EQ(core_->FirstCacheIndex(), first);
    EXPECT_EQ(core_->LastCacheIndex(), last);
    // 1000 / 50 is row 20, which starts at item 20 * 4 = 80. The eight rows in sight end with row
    // 27, at item 27 * 4 + 3 = 111. The view may keep more on both sides, so the checks below are
    // bounds.
    grid_->setProperty("contentY", 1000);  // row 20 at the top
    QTest::qWait(20);
    std::tie(first, last) = Realised();
    EXPECT_LE(first, 80);
    EXPECT_GE(last, 111);
    EXPECT_EQ(core_->FirstCacheIndex(), first);
    EXPECT_EQ(core_->LastCacheIndex(), last);
    QMetaObject::invokeMethod(Find<QObject>("items"), "clear");
    QTest::qWait(20);
    EXPECT_EQ(core_->FirstCacheIndex(), -1);
    EXPECT_EQ(core_->LastCacheIndex(), -1);
}

TEST_F(CustomGridViewStatesTest, StatesAreAppliedAgainOverARangeOrEveryRealisedItem) {
    // Drops the moves the delegates made on creation, when each went to "Normal".
    moves.clear();
    // These three calls must do nothing: a range that ends before it starts, a negative start, and
    // false as the last argument.
    core_->UpdateItemsByRange(5, 4, true);
    core_->UpdateItemsByRange(-1, 4, true);
    core_->UpdateItemsByRange(2, 4, false);
    EXPECT_TRUE(Reapplied().empty());
    core_->UpdateItemsByRange(2, 4, true);
    EXPECT_EQ(Reapplied(), Iota(2, 4));
    const int last = Realised().second;
    core_->UpdateItemsByRange(last - 1, last + 10, true);  // past the realised ones: only those that exist
    EXPECT_EQ(Reapplied(), Iota(last - 1, last));
    core_->UpdateItems();
    EXPECT_EQ(Reapplied(), Iota(0, last));
}

TEST_F(CustomGridViewStatesTest, ANewBrushAppliesTheStatesAgainAndAHoverIsKept) {
    // x 150 lies in column 1 and y 75 in row 1, so this is item 1 * 4 + 1 = 5.
    QTest::mouseMove(window_, {150, 75});  // item 5
    VisualStateGroup* group = VisualStateManager::FindGroup(FindItem(Find<QQuickItem>("cell5"), "ContentBorder"), "CommonStates");
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return group->CurrentStateName() == "PointerOver"; }, 1000));
    // The hover made a move with transitions, which Reapplied would report as a failure, so it is
    // dropped here.
    moves.clear();

    const int last = Realised().second;
    grid_->setProperty("alternateRowBrush", QColor("#e0e8ff"));
    EXPECT_EQ(FindItem(Find<QQuickItem>("cell2"), "ContentBorder")->property("color").value<QColor>(), QColor("#e0e8ff"));
    // Copied first, because Reapplied empties the list and the state names are still needed below.
    std::vector<StateMove> made = moves;
    EXPECT_EQ(Reapplied(), Iota(0, last));
    const auto hovered = std::find_if(made.begin(), made.end(), [](const StateMove& m) { return m.index == 5; });
    ASSERT_NE(hovered, made.end());
    // Applying again means repeating the state each delegate is in: the hovered one must not fall
    // back to "Normal".
    EXPECT_EQ(hovered->state, "PointerOver");
    EXPECT_EQ(made[0].state, "Normal");

    grid_->setProperty("selectionRectBrush", QColor("#40ff0000"));  // an alternate brush is set: nothing
    EXPECT_TRUE(Reapplied().empty());
    // A transparent brush counts as no alternate brush, and from then on the selection brush
    // matters. The moves this change causes itself are cleared before the real check.
    grid_->setProperty("alternateRowBrush", QColor(Qt::transparent));
    moves.clear();
    grid_->setProperty("selectionRectBrush", QColor("#4000ff00"));
    EXPECT_EQ(Reapplied(), Iota(0, last));
    // Set once more only so that the picture shows the alternate rows.
    grid_->setProperty("alternateRowBrush", QColor("#e0e8ff"));
    Orvel::UI::UWP::Controls::Testing::KeepShot(window_->grabWindow(), QStringLiteral("custom-grid-states"));
}

class SelectableGridViewItemStatesTest : public QuickTest {};

TEST_F(SelectableGridViewItemStatesTest, TheCommonStateLivesOnTheContentBorderAndFollowsTheHover) {
    ASSERT_NE(Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Controls
        Window {
            width: 300; height: 100
            CustomGridView {
                anchors.fill: parent
                cellWidth: 100; cellHeight: 100
                model: ListModel { ListElement { name: "a" } ListElement { name: "b" } }
                delegate: SelectableGridViewItem { objectName: "item" + index }
            }
        })"), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Find<QQuickItem>("item1") != nullptr; }, 2000));
    VisualStateGroup* group = VisualStateManager::FindGroup(FindItem(Find<QQuickItem>("item1"), "ContentBorder"), "CommonStates");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->CurrentStateName(), "Normal");
    // Two items fill x from 0 to 200. 150 is over item1, while 250 below is in the empty third
    // column, so the pointer leaves the item without entering another.
    QTest::mouseMove(window_, {150, 50});
    ASSERT_TRUE(QTest::qWaitFor([&] { return group->CurrentStateName() == "PointerOver"; }, 1000));
    QTest::mouseMove(window_, {250, 50});
    ASSERT_TRUE(QTest::qWaitFor([&] { return group->CurrentStateName() == "Normal"; }, 1000));
}

}  // namespace

#include "CustomGridViewStatesTest.moc"
