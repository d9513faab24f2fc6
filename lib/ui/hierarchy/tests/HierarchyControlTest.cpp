/*
 * Runs the hierarchy control with its real QML forms and views in a window, and checks that marks,
 * selections and navigation stay in step. Most tests load a control with a tree form, a list form
 * and a separator form that pairs a second tree and list, all over the same nodes. They then act
 * through mouse, keys, the view cores or the model, and compare node states, rows and collected
 * reports. Delegates are made by the views in their own time, so a test has to wait for a row's
 * item before it clicks or inspects it.
 */
#include <QQuickItem>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include <string>
#include <vector>

#include "lib/ui/controls/ListViewBase.h"
#include "lib/ui/controls/VisualStateManager.h"
#include "lib/ui/hierarchy/HierarchyControl.h"
#include "lib/ui/hierarchy/HierarchyListView.h"
#include "lib/ui/hierarchy/HierarchyTreeView.h"
#include "lib/ui/hierarchy/core/HierarchyHelper.h"
#include "tests/support/QuickTestSupport.h"

// Plugins linked in statically are registered only through these macros; without them the QML
// imports in the test sources would not resolve.
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_HierarchyPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_InteractionsPlugin)

using namespace Orvel::UI::UWP;
using namespace Orvel::UI::UWP::Hierarchy;
using Controls::HierarchyControlCore;
using Controls::ListViewBase;
using Orvel::UI::Testing::QuickTest;
using Views::HierarchyListViewCore;
using Views::HierarchyView::HierarchyTreeViewCore;

namespace {

using Node = HierarchyNode<HierarchySeparator>;

// Turns nodes into their paths, in the same order, so that reports can be compared with plain
// string lists and failures print readable names.
std::vector<std::string> Paths(std::span<const NodePtr> nodes) {
    std::vector<std::string> paths;
    for (const NodePtr& node : nodes) {
        paths.push_back(node->Path());
    }
    return paths;
}

// Fixture that owns the hierarchy, keeps pointers to the loaded control and to the cores of its
// main tree and list, and gathers each ToggleStateChanged report. LoadControl has to run first in
// a test, because the helpers below use what it sets.
class HierarchyControlTest : public QuickTest {
protected:
    void LoadControl(std::vector<std::string> paths) {
        // The strings are themselves the paths, so the path selector returns its argument
        // unchanged.
        tree_ = HierarchyHelper::CreateHierarchy<Node>(paths, [](const std::string& p) { return p; });
        ASSERT_NE(Load(R"(
            import QtQuick
            import Orvel.UI.UWP.Hierarchy
            Window {
                width: 800; height: 600
                HierarchyControl {
                    objectName: "control"
                    anchors.fill: parent
                    forms: [
                        TreeForm {
                            objectName: "tree"
                            itemsControl: treeView
                            HierarchyTreeView { id: treeView; objectName: "treeView"; anchors.fill: parent }
                        },
                        ListForm {
                            objectName: "list"
                            acceptor: BaseForm.List
                            itemsControl: listView
                            HierarchyListView { id: listView; objectName: "listView"; anchors.fill: parent }
                        },
                        SeparatorForm {
                            objectName: "separator"
                            leftForm: leftForm
                            rightForm: rightForm
                            TreeForm {
                                id: leftForm
                                acceptor: BaseForm.Tree
                                width: 400; height: 600
                                itemsControl: leftView
                                HierarchyTreeView { id: leftView; objectName: "leftView"; anchors.fill: parent }
                            }
                            ListForm {
                                id: rightForm
                                acceptor: BaseForm.List
                                x: 400; width: 400; height: 600
                                itemsControl: rightView
                                HierarchyListView { id: rightView; objectName: "rightView"; anchors.fill: parent }
                            }
                        }
                    ]
                }
            })"),
                  nullptr);
        control_ = Find<HierarchyControlCore>("control");
        ASSERT_NE(control_, nullptr);
        // Subscribed before the hierarchy is set, so a report raised by loading would be recorded
        // too. Tests that expect exactly one report after one click also show that loading raises
        // none.
        control_->ToggleStateChanged.Add([this](HierarchyControlCore&, const Controls::ToggleStateChangedEventArgs& e) {
            reports_.emplace_back(e.Items.begin(), e.Items.end());
        });
        control_->SetHierarchySource(tree_);
        tree_core_ = CoreOf<HierarchyTreeViewCore>("treeView");
        list_core_ = CoreOf<HierarchyListViewCore>("listView");
        ASSERT_TRUE(tree_core_ && list_core_);
    }

    // Finds a QML view by object name and returns the C++ object behind its "core" property. The
    // result is null if the view is missing or its core is of another type, so callers assert on
    // it.
    template <typename T>
    T* CoreOf(const char* view) {
        auto* item = Find<QQuickItem>(view);
        return item != nullptr ? qobject_cast<T*>(item->property("core").value<QObject*>()) : nullptr;
    }

    NodePtr At(std::string_view path) { return HierarchyHelper::FindHierarchyNode<Node>(tree_, path); }
    // Gives -1 for a node that is not listed at the moment, such as one below a collapsed folder.
    // Row numbers shift when folders open or close, so they are looked up anew each time.
    int TreeRow(std::string_view path) { return tree_core_->FindContainerFromItem(At(path).get()); }
    // The folder must itself be listed, so parents are expanded before their children: "R" first,
    // then "R\F".
    void Expand(std::string_view path) { tree_core_->setExpanded(TreeRow(path), true); }

    // The row's delegate, once the view has made it.
    QQuickItem* RowItem(HierarchyTreeViewCore* core, std::string_view path) {
        QQuickItem* item = nullptr;
        // The row is looked up once, before the wait, so the node has to be listed already.
        // Waiting only gives the view time to make the delegate; it does not open folders.
        const int row = core->FindContainerFromItem(At(path).get());
        EXPECT_TRUE(QTest::qWaitFor([&] { return (item = core->RealisedContainer(row)) != nullptr; }, 2000)) << path;
        return item;
    }
    QQuickItem* Part(QQuickItem* item, const char* name) {
        return item != nullptr ? FindItem(item, QString::fromLatin1(name)) : nullptr;
    }
    void ClickItem(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        // The mouse event is sent to the window, so the item's centre has to be converted from its
        // own coordinates to those of the scene.
        const QPointF center = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window_, Qt::LeftButton, {}, center.toPoint());
    }
    static QString GroupState(QQuickItem* row, const char* group) {
        auto* found = Controls::VisualStateManager::FindGroup(row, QString::fromLatin1(group));
        // A missing group gives a text that equals none of the expected states, so the comparison
        // fails with a clear message instead of dereferencing null.
        return found != nullptr ? found->CurrentStateName() : QStringLiteral("<no group>");
    }

    // Shared with the control, so a state set through these nodes is the state the views show.
    CollectionPtr tree_;
    HierarchyControlCore* control_ = nullptr;
    HierarchyTreeViewCore* tree_core_ = nullptr;
    HierarchyListViewCore* list_core_ = nullptr;
    // One entry per report, each holding the reported nodes in the order they came.
    std::vector<std::vector<NodePtr>> reports_;
};

// R holds folder F and file g; F holds f1, f2 and folder S with f3. This gives a nested folder to
// pass marks down to, and a file outside F that must stay untouched.
const std::vector<std::string> kFiles = {"R\\F\\f1", "R\\F\\f2", "R\\F\\S\\f3", "R\\g"};

}  // namespace

TEST_F(HierarchyControlTest, AFolderCheckedInTheTreeSelectsItsFilesInTheList) {
    LoadControl(kFiles);
    EXPECT_EQ(control_->CurrentForm()->objectName(), "tree");
    // R starts collapsed, so F has no row to click until R is opened.
    Expand("R");
    QQuickItem* folder = RowItem(tree_core_, "R\\F");
    ClickItem(Part(folder, "ToggleControl"));

    ASSERT_EQ(reports_.size(), 1u);
    // The folder, what is below it (folders first), then its ancestors.
    EXPECT_EQ(Paths(reports_[0]), (std::vector<std::string>{"R\\F", "R\\F\\S", "R\\F\\S\\f3", "R\\F\\f1", "R\\F\\f2", "R"}));
    // F's files are Checked but g is not, so R has differing children and shows Indeterminate.
    EXPECT_EQ(At("R\\F\\f2")->Toggle()->State(), ToggleState::Checked);
    EXPECT_EQ(tree_core_->ContainerState(At("R").get()), ToggleState::Indeterminate);

    ListViewBase* list = list_core_->Base();
    ASSERT_NE(list, nullptr);
    // Selection is kept by row, so the path is first turned into a node and then into its row in
    // the list's model.
    auto selected = [&](std::string_view path) { return list->IsSelected(list_core_->Model()->RowOf(At(path).get())); };
    EXPECT_TRUE(selected("R\\F\\f1"));
    EXPECT_TRUE(selected("R\\F\\S\\f3"));
    EXPECT_FALSE(selected("R\\g"));

    // A file unselected in the list: its ancestors in the tree become Indeterminate.
    control_->navigate("list");
    EXPECT_EQ(control_->CurrentForm()->objectName(), "list");
    EXPECT_FALSE(Find<QQuickItem>("tree")->isVisible());
    QQuickItem* entry = nullptr;
    // The entry is looked up by object name until it exists and is visible, since a click at its
    // position needs it on screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (entry = Find<QQuickItem>("entry:R\\F\\f1")) != nullptr && entry->isVisible(); }, 2000));
    ClickItem(entry);
    EXPECT_FALSE(selected("R\\F\\f1"));
    EXPECT_EQ(At("R\\F\\f1")->Toggle()->State(), ToggleState::Unchecked);
    // f1 is now Unchecked while f2 and S are still Checked, so F changes from Checked to
    // Indeterminate.
    EXPECT_EQ(tree_core_->ContainerState(At("R\\F").get()), ToggleState::Indeterminate);
    EXPECT_EQ(tree_core_->ContainerState(At("R").get()), ToggleState::Indeterminate);
    // R is reported as an ancestor although it was Indeterminate before the click as well. The
    // siblings f2 and S are not part of the report.
    EXPECT_EQ(Paths(reports_.back()), (std::vector<std::string>{"R\\F\\f1", "R\\F", "R"}));
}

TEST_F(HierarchyControlTest, NavigatesByNameAndIndex) {
    LoadControl(kFiles);
    auto* treeForm = Find<QQuickItem>("tree");
    auto* listForm = Find<QQuickItem>("list");
    auto* separator = Find<QQuickItem>("separator");
    EXPECT_TRUE(treeForm->isVisible());
    EXPECT_FALSE(listForm->isVisible());
    EXPECT_FALSE(separator->isVisible());
    // The control moves its forms into its own "grid" item, and showing a form only switches
    // visibility.
    EXPECT_EQ(treeForm->parentItem()->objectName(), "grid");

    control_->navigate("separator");
    EXPECT_TRUE(separator->isVisible());
    EXPECT_FALSE(treeForm->isVisible());
    // Index 5 is past the three forms and "nothing" names none of them; both requests leave the
    // separator showing.
    control_->navigateTo(5);
    control_->navigate("nothing");
    EXPECT_TRUE(separator->isVisible());
    // Indexes count from zero in the order of the forms list: tree 0, list 1, separator 2.
    control_->navigateTo(1);
    EXPECT_TRUE(listForm->isVisible());
    EXPECT_FALSE(separator->isVisible());

    // The separator's left tree lists folders only; selecting one shows its files on the right.
    auto* left = CoreOf<HierarchyTreeViewCore>("leftView");
    auto* right = CoreOf<HierarchyListViewCore>("rightView");
    ASSERT_TRUE(left && right);
    ASSERT_EQ(left->Model()->Count(), 1);  // R only, its files are not accepted
    left->setExpanded(0, true);
    EXPECT_EQ(left->Model()->Count(), 2);  // R, R\F; g is a file
    // Row 1 is F, now that R is open.
    left->select(1);
    // The files below F, in natural order of their paths; g is not below F.
    ASSERT_EQ(right->Model()->rowCount(), 3);
    EXPECT_EQ(right->Model()->NodeAt(0)->Path(), "R\\F\\f1");
    // Here f1 and f2 come before S\f3, whereas the toggle reports put the folder S ahead of the
    // files.
    EXPECT_EQ(right->Model()->NodeAt(2)->Path(), "R\\F\\S\\f3");
}

TEST_F(HierarchyControlTest, AFormAddedLaterIsNeitherOwnedPlacedNorLoaded) {
    LoadControl(kFiles);
    Forms::QuickListForm late;
    // Adding a form after loading only records it; owner, visual parent and hierarchy all stay
    // unset.
    control_->AddForm(&late);
    EXPECT_EQ(late.Form().Owner(), nullptr);
    EXPECT_EQ(late.parentItem(), nullptr);
    EXPECT_EQ(late.HierarchySource(), nullptr);
    // It gets the hierarchy when the source changes again.
    auto other = HierarchyHelper::CreateHierarchy<Node>(std::vector<std::string>{"x"}, [](const std::string& p) { return p; });
    control_->SetHierarchySource(other);
    EXPECT_EQ(late.HierarchySource(), other);
    int forced = 0;
    // Counts the forms the control visits directly, which shows that the late form is among them
    // and that the two inside the separator are not visited a second time.
    control_->ForEachForm<Forms::IToggleForm>([&](Forms::IToggleForm&) { ++forced; });
    EXPECT_EQ(forced, 4);  // tree, list, separator and the late one; the separator's pair is its own
    control_->ForceUpdate<Forms::IToggleForm>();
    EXPECT_FALSE(reports_.empty());
}

TEST_F(HierarchyControlTest, ContainersExistOnlyWhereListed) {
    LoadControl(kFiles);
    // Only R is listed after loading, at row 0, so a file two levels down has no container.
    EXPECT_EQ(TreeRow("R\\F\\f1"), -1);  // under a collapsed folder
    EXPECT_EQ(TreeRow("R"), 0);
    Expand("R");
    Expand("R\\F");
    EXPECT_GE(TreeRow("R\\F\\f1"), 0);
    // Closing R takes all rows below it out of the list, including those of the still expanded F.
    tree_core_->setExpanded(TreeRow("R"), false);
    EXPECT_EQ(TreeRow("R\\F\\f1"), -1);
    Expand("R");  // the folder below kept its expansion
    EXPECT_GE(TreeRow("R\\F\\f1"), 0);
    // The QML-facing overload takes any QVariant, so a value that holds no node must give -1 as
    // well.
    EXPECT_EQ(tree_core_->findContainerFromItem(QVariant(5)), -1);  // not a node
}

TEST_F(HierarchyControlTest, ToggleModeOffHidesEveryCheckBox) {
    LoadControl(kFiles);
    Expand("R");
    // Both items are fetched while the mode is on, so the checks below show that existing rows are
    // updated in place and not only rows made afterwards.
    QQuickItem* folder = RowItem(tree_core_, "R\\F");
    QQuickItem* file = RowItem(tree_core_, "R\\g");
    ASSERT_TRUE(Part(folder, "ToggleControl")->isVisible());
    int changes = 0;
    tree_core_->ToggleModeChanged.Add([&](auto&, const auto&) { ++changes; });
    tree_core_->SetToggleMode(false);
    EXPECT_FALSE(Part(folder, "ToggleControl")->isVisible());
    EXPECT_FALSE(Part(file, "ToggleControl")->isVisible());
    EXPECT_EQ(GroupState(folder, "ToggleModeStates"), "ToggleModeDisabled");
    // Setting the value it already has is no change, so the event count stays at 1.
    tree_core_->SetToggleMode(false);
    EXPECT_EQ(changes, 1);
    // A row made now has no check box either.
    Expand("R\\F");
    EXPECT_FALSE(Part(RowItem(tree_core_, "R\\F\\f1"), "ToggleControl")->isVisible());
}

TEST_F(HierarchyControlTest, EnterTapsAndUpOnTheFirstRowGoesOn) {
    LoadControl(kFiles);
    Expand("R");
    auto* view = Find<QQuickItem>("treeView");
    // Key events go to the item with active focus, so without this the keys sent below would not
    // reach the tree.
    view->forceActiveFocus();
    ASSERT_TRUE(view->hasActiveFocus());
    std::vector<std::string> tapped;
    tree_core_->ItemTapped.Add([&](auto&, const Views::TreeItemTappedEventArgs& e) { tapped.push_back(e.Item->Path()); });
    std::vector<std::string> selections;
    // Each change is noted as "removed/added": "0/1" is a first selection, "1/1" a move from one
    // row to another.
    tree_core_->SelectionChanged.Add([&](auto&, const Views::SelectionChangedEventArgs& e) {
        selections.push_back(std::to_string(e.RemovedItems.size()) + "/" + std::to_string(e.AddedItems.size()));
    });

    // With R open, row 1 is F, and Return taps the selected row.
    tree_core_->select(1);
    QTest::keyClick(window_, Qt::Key_Return);
    EXPECT_EQ(tapped, (std::vector<std::string>{"R\\F"}));
    // Called directly to see the result: true means the key was used, here to move from row 1 to
    // row 0. On row 0 there is nowhere to go, so false lets the key go on to whatever is outside
    // the view, and no third selection change is recorded.
    EXPECT_TRUE(tree_core_->keyPressed(Qt::Key_Up, 1));
    EXPECT_EQ(tree_core_->SelectedRow(), 0);
    EXPECT_FALSE(tree_core_->keyPressed(Qt::Key_Up, 0));
    EXPECT_EQ(selections, (std::vector<std::string>{"0/1", "1/1"}));
    // Down, Right (expand), Left (collapse) through real keys.
    QTest::keyClick(window_, Qt::Key_Down);
    // Down starts from row 0, where the earlier Up left the selection, and lands on F again.
    EXPECT_EQ(tree_core_->SelectedRow(), 1);
    QTest::keyClick(window_, Qt::Key_Right);
    // S is listed only while F is open, so its row number tells whether Right and Left expanded
    // and collapsed F.
    EXPECT_GE(TreeRow("R\\F\\S"), 0);
    QTest::keyClick(window_, Qt::Key_Left);
    EXPECT_EQ(TreeRow("R\\F\\S"), -1);
}

TEST_F(HierarchyControlTest, RowsShowTheirStatesAndAcceptedChildren) {
    LoadControl(kFiles);
    Expand("R");
    Expand("R\\F");
    QQuickItem* f1 = RowItem(tree_core_, "R\\F\\f1");
    // With f1 Checked and its siblings Unchecked, F becomes Indeterminate; its row has to follow
    // although only the file was clicked.
    ClickItem(Part(f1, "ToggleControl"));
    QQuickItem* folder = RowItem(tree_core_, "R\\F");
    EXPECT_EQ(GroupState(folder, "ToggleStates"), "Indeterminate");
    EXPECT_EQ(GroupState(f1, "ToggleStates"), "Checked");
    EXPECT_EQ(GroupState(folder, "AcceptedStates"), "HasAcceptedItems");
    EXPECT_EQ(GroupState(f1, "AcceptedStates"), "NoAcceptedItems");  // no children

    // Three clicks on a file: checked, indeterminate, unchecked.
    QQuickItem* f2 = RowItem(tree_core_, "R\\F\\f2");
    std::vector<std::string> seen;
    // Each event becomes three digits: removed, added, indeterminate. The first click on f2 gives
    // "010", because f2 becomes Checked while F was Indeterminate already and does not change.
    tree_core_->ToggleChanged.Add([&](auto&, const Views::ToggleChangedEventArgs& e) {
        seen.push_back(std::to_string(e.RemovedItems.size()) + std::to_string(e.AddedItems.size()) +
                       std::to_string(e.IndeterminatedItems.size()));
    });
    for (int i = 0; i < 3; ++i) {
        ClickItem(Part(f2, "ToggleControl"));
    }
    // At least one event per click is needed; the exact number is left open, and the end state is
    // checked instead.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].substr(0, 3), "010");
    EXPECT_EQ(At("R\\F\\f2")->Toggle()->State(), ToggleState::Unchecked);
    EXPECT_EQ(GroupState(f2, "ToggleStates"), "Unchecked");
}

TEST_F(HierarchyControlTest, CheckAllListsEveryChangedRowOnce) {
    LoadControl(kFiles);
    Expand("R");
    Expand("R\\F");
    std::vector<size_t> sizes;
    tree_core_->ToggleChanged.Add([&](auto&, const Views::ToggleChangedEventArgs& e) { sizes.push_back(e.AddedItems.size()); });
    tree_core_->CheckAllToggles();
    ASSERT_EQ(sizes.size(), 1u);  // one report, not one per row
    // The rows listed are R, F, S, f1, f2 and g, so six items are expected. S is collapsed, so f3
    // has no row and is not counted.
    EXPECT_EQ(sizes[0], static_cast<size_t>(tree_core_->Model()->Count()));
    // Everything is Checked by now, so a second call changes nothing and must raise no event.
    tree_core_->CheckAllToggles();
    EXPECT_EQ(sizes.size(), 1u);
    EXPECT_EQ(tree_core_->HierarchyCheckedItems().size(), static_cast<size_t>(tree_core_->Model()->Count()));
}

TEST_F(HierarchyControlTest, ACheckedNodeScrolledIntoAListIsSelected) {
    // A thousand rows are far more than fit in the window, so row 900 has no delegate until the
    // view is scrolled to it.
    std::vector<std::string> files;
    for (int i = 0; i < 1000; ++i) {
        files.push_back("D\\file" + std::to_string(i));
    }
    LoadControl(files);
    control_->navigate("list");
    ListViewBase* list = list_core_->Base();
    ASSERT_EQ(list->Count(), 1000);
    // Checked in the model while far off screen, with the row's selection cleared.
    NodePtr far = At("D\\file900");
    far->Toggle()->SetState(ToggleState::Checked);
    const int row = list_core_->Model()->RowOf(far.get());
    ASSERT_GE(row, 0);
    // If the row stayed selected, the check after scrolling could pass without the new container
    // having taken its selection from the node.
    list->SetSelected(row, false);
    // Confirms that no container exists yet, so the one found after scrolling is newly made.
    ASSERT_EQ(list->ContainerFromIndex(row), nullptr);
    auto* view = Find<QQuickItem>("listView");
    QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->ContainerFromIndex(row) != nullptr; }, 2000));
    // Selection is checked in the list and then on the row's own selector item, since the two have
    // to agree.
    EXPECT_TRUE(list->IsSelected(row));
    auto* selector = Controls::SelectorItem::From(list->ContainerFromIndex(row), false);
    ASSERT_NE(selector, nullptr);
    EXPECT_TRUE(selector->IsSelected());
    // An unchecked neighbour is not.
    EXPECT_FALSE(list->IsSelected(row + 1));
}

TEST_F(HierarchyControlTest, RowsMadeForCheckedNodesReportNoToggleChange) {
    std::vector<std::string> files;
    for (int i = 0; i < 1000; ++i) {
        files.push_back("D\\file" + std::to_string(i));
    }
    LoadControl(files);
    // Created before any state changes, so that it counts every emission from here on.
    QSignalSpy marks(control_, &HierarchyControlCore::toggleStatesChanged);
    // Checked in the model, not through a form: rows made later are made unselected, then selected.
    HierarchyHelper::ForBranch(tree_, [](const NodePtr& node) { node->Toggle()->SetState(ToggleState::Checked); });
    control_->navigate("list");
    ListViewBase* list = list_core_->Base();
    ASSERT_EQ(list->Count(), 1000);
    auto* view = Find<QQuickItem>("listView");
    // The two rows are far apart, so each scroll has to make new containers. Both are below the
    // row count of 1000.
    for (int row : {500, 990}) {
        QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 0));
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->ContainerFromIndex(row) != nullptr; }, 2000)) << row;
        EXPECT_TRUE(list->IsSelected(row)) << row;
    }
    // Selecting a new row to match its node looks like a selection change to the list. If it were
    // taken for a user's action, each scroll would raise a report.
    EXPECT_TRUE(reports_.empty()) << reports_.size() << " reports, the first of " << reports_.front().size();
    EXPECT_EQ(marks.count(), 0);

    // The user's deselection is a change: the file and its folder.
    const NodePtr file = At("D\\file990");
    list->SetSelected(list_core_->Model()->RowOf(file.get()), false);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(Paths(reports_[0]), (std::vector<std::string>{"D\\file990", "D"}));
    EXPECT_EQ(marks.count(), 1);  // the QML signal without the nodes, with the report
    EXPECT_EQ(file->Toggle()->State(), ToggleState::Unchecked);
    // D now has 999 Checked files and one Unchecked, so it can no longer be Checked.
    EXPECT_EQ(At("D")->Toggle()->State(), ToggleState::Indeterminate);
}

TEST_F(HierarchyControlTest, AMarkSetInTheTreeReachesTheListRowsToggleState) {
    LoadControl(kFiles);
    auto* model = list_core_->Model();
    // The role number is looked up by name, so the test does not depend on how the model numbers
    // its roles.
    const int toggleRole = model->roleNames().key("toggleState");
    auto stateAt = [&](std::string_view path) {
        return model->data(model->index(model->RowOf(At(path).get()), 0), toggleRole).toInt();
    };
    // The spy has to exist before CheckItem, as it records only signals emitted during its
    // lifetime.
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    control_->ToggleHierarchyComponent().CheckItem(At("R\\F"));
    std::vector<int> rows;
    for (const QList<QVariant>& signal : changed) {
        // The arguments of dataChanged are the first index, the last index and the roles. Only
        // signals that name the role are counted, so one with an empty role list would not satisfy
        // this test.
        if (signal[2].value<QList<int>>().contains(toggleRole)) {
            // One signal may cover a range of rows, so the range is unrolled: first row 0 and last
            // row 2 add 0, 1 and 2.
            for (int row = signal[0].toModelIndex().row(); row <= signal[1].toModelIndex().row(); ++row) {
                rows.push_back(row);
            }
        }
    }
    for (const char* path : {"R\\F\\f1", "R\\F\\f2", "R\\F\\S\\f3"}) {
        EXPECT_EQ(stateAt(path), static_cast<int>(ToggleState::Checked)) << path;
        EXPECT_NE(std::find(rows.begin(), rows.end(), model->RowOf(At(path).get())), rows.end()) << path;
    }
    // g lies outside F, so no signal for this role may cover its row.
    EXPECT_EQ(std::find(rows.begin(), rows.end(), model->RowOf(At("R\\g").get())), rows.end());
}

// Uses the base fixture, since its window holds just one form with a grid. The control and the
// grid's core are therefore looked up here instead of by LoadControl.
TEST_F(QuickTest, AGridViewShowsTheCheckMarksAsItsSelection) {
    std::vector<std::string> paths = {"A\\a1", "A\\a2", "b"};
    CollectionPtr tree = HierarchyHelper::CreateHierarchy<Node>(paths, [](const std::string& p) { return p; });
    ASSERT_NE(Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Hierarchy
        Window {
            width: 400; height: 300
            HierarchyControl {
                objectName: "control"
                anchors.fill: parent
                forms: ListForm {
                    acceptor: BaseForm.List
                    itemsControl: grid
                    HierarchyGridView { id: grid; objectName: "gridView"; anchors.fill: parent }
                }
            }
        })"),
              nullptr);
    auto* control = Find<HierarchyControlCore>("control");
    auto* grid = qobject_cast<HierarchyListViewCore*>(Find<QQuickItem>("gridView")->property("core").value<QObject*>());
    ASSERT_TRUE(control && grid);
    control->SetHierarchySource(tree);
    // Only files become cells: a1, a2 and b. The folder A has none, though it can still be checked
    // through the toggle component.
    ASSERT_EQ(grid->Model()->rowCount(), 3);
    NodePtr folder = HierarchyHelper::FindHierarchyNode<Node>(tree, "A");
    control->ToggleHierarchyComponent().CheckItem(folder);
    ListViewBase* base = grid->Base();
    ASSERT_NE(base, nullptr);
    // The base view has to run on the same model for the row numbers below to be valid, and needs
    // Multiple mode to show a1 and a2 selected together.
    ASSERT_EQ(base->Model(), grid->Model());
    ASSERT_EQ(base->GetSelectionMode(), ListViewBase::Multiple);
    for (const char* path : {"A\\a1", "A\\a2"}) {
        EXPECT_TRUE(base->IsSelected(grid->Model()->RowOf(HierarchyHelper::FindHierarchyNode<Node>(tree, path).get()))) << path;
    }
    EXPECT_FALSE(base->IsSelected(grid->Model()->RowOf(HierarchyHelper::FindHierarchyNode<Node>(tree, "b").get())));
    // A click on a cell unchecks its file, and the folder becomes Indeterminate.
    QQuickItem* cell = nullptr;
    // The cell is found by the file's name, not its full path, and may not exist until the grid
    // has laid out its delegates.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (cell = Find<QQuickItem>("cell:a1")) != nullptr; }, 2000));
    QTest::mouseClick(window_, Qt::LeftButton, {}, cell->mapToScene(QPointF(cell->width() / 2, cell->height() / 2)).toPoint());
    EXPECT_EQ(HierarchyHelper::FindHierarchyNode<Node>(tree, "A\\a1")->Toggle()->State(), ToggleState::Unchecked);
    EXPECT_EQ(folder->Toggle()->State(), ToggleState::Indeterminate);
    // A has one Unchecked and one Checked file, so it is Indeterminate and does not count as
    // checked; only a2 is left.
    EXPECT_EQ(Paths(control->ToggleHierarchyComponent().CheckedItems().ToVector()), (std::vector<std::string>{"A\\a2"}));
}
