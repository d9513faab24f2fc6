/*
 * Runs a QML ListView with the attached ListViewBase and checks selection by range, by click, from
 * the delegates and across model changes. LoadList builds the string model, loads the scene and
 * stores the view and its ListViewBase, so each test calls it first. Selection changes made on the
 * ListViewBase reach the delegates through their SelectorItem, and a delegate can write back the
 * same way. QSignalSpy objects count the change signals; argument 0 of selectionChanged lists the
 * items removed and argument 1 those added.
 */
#include <QColor>
#include <QQmlContext>
#include <QQuickItem>
#include <QSignalSpy>
#include <QStringListModel>

#include <memory>
#include <string>
#include <vector>

#include "lib/ui/controls/ListViewBase.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;

namespace {

class ListViewBaseTest : public QuickTest {
protected:
    // A 200-row list, 20 rows high each, in a 100-pixel window: rows 0 to 4 are realised.
    void LoadList(int rows = 200) {
        // Each row's text carries its original number, so a test can tell from the text which row
        // an item came from, even after rows have moved.
        QStringList names;
        for (int i = 0; i < rows; ++i) {
            names << QStringLiteral("row %1").arg(i);
        }
        model_ = std::make_unique<QStringListModel>(names);
        // The context property has to exist before Load, because the QML binds the view's model to
        // testModel. The context does not own the object; model_ keeps it alive.
        engine_->rootContext()->setContextProperty("testModel", model_.get());
        ASSERT_NE(Load(R"(
            import QtQuick
            import Orvel.UI.UWP.Controls
            Window {
                width: 100; height: 100
                ListView {
                    objectName: "list"
                    anchors.fill: parent
                    model: testModel
                    ListViewBase.selectionMode: ListViewBase.Extended
                    delegate: Rectangle {
                        id: row
                        objectName: "delegate" + index
                        width: 100; height: 20
                        SelectorItem.index: index
                        color: row.SelectorItem.isSelected ? "blue" : "white"
                    }
                }
            })"),
                  nullptr);
        // The ASSERT macros leave only LoadList when they fail, not the calling test, which would
        // then go on with null pointers.
        view_ = Find<QQuickItem>("list");
        ASSERT_NE(view_, nullptr);
        base_ = ListViewBase::From(view_);
        ASSERT_NE(base_, nullptr);
        ASSERT_EQ(base_->Model(), model_.get());
    }

    // The base teardown runs while the model still exists; model_ is released only afterwards, so
    // that the scene is not left with a destroyed model.
    void TearDown() override {
        QuickTest::TearDown();
        model_.reset();
    }

    static std::vector<QString> Names(const QVariantList& items) {
        std::vector<QString> names;
        for (const QVariant& item : items) {
            names.push_back(item.toString());
        }
        return names;
    }

    std::unique_ptr<QStringListModel> model_;
    QQuickItem* view_ = nullptr;
    ListViewBase* base_ = nullptr;
};

}  // namespace

TEST_F(ListViewBaseTest, RangesAreClippedAndReportedOnce) {
    LoadList(10);
    // The spy is created after loading, so signals raised while the scene was built are not
    // counted.
    QSignalSpy changes(base_, &ListViewBase::selectionChanged);
    base_->SelectRange(8, 5);  // 8, 9; past the end is dropped
    ASSERT_EQ(changes.count(), 1);
    EXPECT_TRUE(Names(changes[0][0].toList()).empty());
    EXPECT_EQ(Names(changes[0][1].toList()), (std::vector<QString>{"row 8", "row 9"}));
    // A negative start is clipped, not shifted: -3 with length 5 covers -3 to 1, of which 0 and 1
    // exist.
    base_->SelectRange(-3, 5);  // 0, 1
    EXPECT_EQ(base_->SelectedRows(), (std::vector<int>{0, 1, 8, 9}));
    EXPECT_EQ(base_->SelectedIndex(), 0);
    EXPECT_EQ(base_->SelectedItem().toString(), "row 0");
    // The range covers rows 1 to 8, but only 1 and 8 were selected, so the signal names just those
    // two. Rows 0 and 9 lie outside it and stay.
    base_->DeselectRange(1, 8);
    EXPECT_EQ(base_->SelectedRows(), (std::vector<int>{0, 9}));
    ASSERT_EQ(changes.count(), 3);
    EXPECT_EQ(Names(changes[2][0].toList()), (std::vector<QString>{"row 1", "row 8"}));

    changes.clear();
    // An empty range, one wholly past the last row and one wholly before the first (-5 and -4)
    // alter nothing, so no signal may be raised.
    base_->SelectRange(3, 0);
    base_->SelectRange(20, 3);
    base_->DeselectRange(-5, 2);
    EXPECT_EQ(changes.count(), 0);

    // Only the multiple-selection modes take ranges.
    base_->SetSelectionMode(ListViewBase::Single);
    // Rows 0 and 9 were selected; going to Single keeps the first of them.
    EXPECT_EQ(base_->SelectedRows(), (std::vector<int>{0}));
    base_->SelectRange(2, 3);
    EXPECT_EQ(base_->SelectedRows(), (std::vector<int>{0}));
    base_->SetSelectionMode(ListViewBase::None);
    EXPECT_TRUE(base_->SelectedRows().empty());
    base_->SelectRange(2, 3);
    base_->SetSelectedIndex(4);
    EXPECT_TRUE(base_->SelectedRows().empty());
}

TEST_F(ListViewBaseTest, SelectOnlyRunsLeavesExactlyThoseRowsInOneChange) {
    LoadList(10);  // rows 0 to 4 realised
    // Everything starts selected, so SelectOnlyRuns has to remove rows 4 to 7 as well as keep the
    // rest.
    base_->SelectRange(0, 10);
    QSignalSpy changes(base_, &ListViewBase::selectionChanged);
    // Unsorted, touching and overlapping runs, and runs past either end.
    base_->SelectOnlyRuns({{3, 1}, {1, 1}, {2, 1}, {8, 5}, {-4, 5}, {6, 0}});
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(base_->SelectedRows(), (std::vector<int>{0, 1, 2, 3, 8, 9}));
    // Only rows 0 to 4 have delegates to look up. Row 4 is the one outside the runs, so it must
    // have turned white.
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(Find<QQuickItem>(("delegate" + std::to_string(row)).c_str())->property("color").value<QColor>(),
                  row <= 3 ? QColor("blue") : QColor("white"))
            << row;
    }
    // A handler that changes the selection while the delegates follow: they end on the last change.
    QObject::connect(base_, &ListViewBase::selectionChanged, base_, [this] {
        // The call below selects rows 1 to 4, and the handler then drops row 1 from inside the
        // signal. The result must be 2, 3 and 4, with delegate 1 not left showing the outer
        // change. The connection is single-shot, so the nested signal and later calls do not run
        // the handler again.
        if (base_->IsSelected(4)) {
            base_->SetSelected(1, false);
        }
    }, Qt::SingleShotConnection);
    base_->SelectOnlyRuns({{1, 4}});
    EXPECT_EQ(base_->SelectedRows(), (std::vector<int>{2, 3, 4}));
    EXPECT_FALSE(SelectorItem::From(Find<QQuickItem>("delegate1"))->IsSelected());
    EXPECT_TRUE(SelectorItem::From(Find<QQuickItem>("delegate4"))->IsSelected());
    base_->SelectOnlyRuns({});
    EXPECT_TRUE(base_->SelectedRows().empty());

    base_->SetSelectionMode(ListViewBase::Single);
    // Like SelectRange, SelectOnlyRuns selects nothing in Single mode, not even the first row of
    // the run.
    base_->SelectOnlyRuns({{2, 3}});
    EXPECT_TRUE(base_->SelectedRows().empty());
}

TEST_F(ListViewBaseTest, ClicksFollowTheMode) {
    LoadList(10);
    QSignalSpy clicks(base_, &ListViewBase::itemClick);
    struct Case {
        ListViewBase::SelectionMode mode;
        std::vector<int> clicked;
        std::vector<int> selected;
    };
    // In Multiple a click toggles its row, so clicking 1, 2, 3, 2 leaves 1 and 3. In Single and in
    // Extended a click replaces the selection, so only the last row clicked remains.
    const std::vector<Case> cases = {
        {ListViewBase::None, {1, 2}, {}},
        {ListViewBase::Single, {1, 2}, {2}},
        {ListViewBase::Single, {3, 3}, {3}},  // a second click keeps it
        {ListViewBase::Multiple, {1, 2, 3, 2}, {1, 3}},
        {ListViewBase::Extended, {1, 4}, {4}},
    };
    for (const Case& c : cases) {
        // The selection is emptied in Multiple before the case's own mode is set, so no row
        // carries over from the previous case.
        base_->SetSelectionMode(ListViewBase::Multiple);
        base_->DeselectAll();
        base_->SetSelectionMode(c.mode);
        for (int row : c.clicked) {
            base_->ItemClicked(row);
        }
        EXPECT_EQ(base_->SelectedRows(), c.selected) << "mode " << c.mode;
    }
    EXPECT_EQ(clicks.count(), 0);  // item clicks are off by default
    base_->SetItemClickEnabled(true);
    base_->ItemClicked(6);
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks[0][0].toString(), "row 6");
    // Row 10 is just past the last of ten rows, so the click is not reported.
    base_->ItemClicked(10);
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(ListViewBaseTest, DelegatesMirrorTheirRowsAndRealisedOnesAreFound) {
    LoadList();
    QQuickItem* second = base_->ContainerFromIndex(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->objectName(), "delegate1");
    EXPECT_EQ(base_->ContainerFromIndex(150), nullptr);  // not realised
    // Looking up by item goes from the value to its row and then to the delegate; a value the
    // model does not hold gives null.
    EXPECT_EQ(base_->ContainerFromItem(QStringLiteral("row 2")), base_->ContainerFromIndex(2));
    EXPECT_EQ(base_->ContainerFromItem(QStringLiteral("nothing")), nullptr);
    EXPECT_EQ(base_->IndexFromContainer(second), 1);

    // The delegate already has its SelectorItem, attached by the SelectorItem.index binding in the
    // QML, so the lookup must find one.
    SelectorItem* selector = SelectorItem::From(second, false);
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->Owner(), base_);
    EXPECT_EQ(selector->Index(), 1);
    EXPECT_FALSE(selector->IsSelected());
    base_->SetSelected(1, true);
    EXPECT_TRUE(selector->IsSelected());
    EXPECT_EQ(second->property("color").value<QColor>(), QColor("blue"));

    // Written from the delegate.
    QSignalSpy changes(base_, &ListViewBase::selectionChanged);
    selector->SetSelected(false);
    EXPECT_FALSE(base_->IsSelected(1));
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(Names(changes[0][0].toList()), (std::vector<QString>{"row 1"}));

    // A row inserted above moves the selection with its row.
    base_->SetSelected(1, true);
    // The selected row 1 becomes row 2. The delegate is kept, so the same selector object must now
    // report index 2 and still be selected.
    model_->insertRows(0, 1);
    EXPECT_TRUE(base_->IsSelected(2));
    EXPECT_FALSE(base_->IsSelected(1));
    EXPECT_EQ(selector->Index(), 2);
    EXPECT_TRUE(selector->IsSelected());

    // Clicking the delegate goes through its selector.
    base_->SetSelectionMode(ListViewBase::Multiple);
    // The row is still selected after the mode change, so the toggle of Multiple mode turns it
    // off.
    selector->Click();
    EXPECT_FALSE(base_->IsSelected(2));
}

TEST_F(ListViewBaseTest, ANewModelStartsWithoutSelection) {
    LoadList(5);
    base_->SelectAll();
    EXPECT_EQ(base_->SelectedRows().size(), 5u);
    QStringListModel other(QStringList{"a", "b"});
    QSignalSpy index(base_, &ListViewBase::selectedIndexChanged);
    // The new model has two rows where the old one had five selected; none of the old rows may
    // stay selected, and the index falls from 0 to -1.
    view_->setProperty("model", QVariant::fromValue<QObject*>(&other));
    EXPECT_EQ(base_->Model(), &other);
    EXPECT_EQ(base_->SelectedIndex(), -1);
    // At least one signal is required, not exactly one, so the test does not depend on how many
    // steps the model change takes.
    EXPECT_GE(index.count(), 1);
    base_->SelectAll();
    EXPECT_EQ(Names(base_->SelectedItems()), (std::vector<QString>{"a", "b"}));
    // The local model is destroyed when the test returns, so the view is first pointed back at the
    // fixture's model.
    view_->setProperty("model", QVariant::fromValue<QObject*>(model_.get()));
}
