/*
 * Checks the helpers that decide which context menu to open, for which item and where. The fixture
 * is itself the source the helper asks: it hands out the list and two QML menus, and notes the
 * items a menu was asked for. The list shows five strings in rows that each contain a text input,
 * so a test can start from an element deep inside an item. A second helper, which leaves selection
 * to its source, is tested at the end without any window.
 */
#include <QQmlContext>
#include <QQuickItem>
#include <QStringListModel>

#include <algorithm>
#include <memory>
#include <vector>

#include "lib/ui/controls/ContextMenuHelpers.h"
#include "lib/ui/controls/ListViewBase.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Interactions;
using Orvel::UI::Testing::QuickTest;
using Orvel::UI::UWP::Controls::ListViewBase;

namespace {

class ContextMenuHelpersTest : public QuickTest, public IContextMenuSource<QString> {
protected:
    void SetUp() override {
        QuickTest::SetUp();
        model_ = std::make_unique<QStringListModel>(QStringList{"a", "b", "c", "d", "e"});
        // Has to be set before Load, as the QML looks up testModel while it is created. The
        // context doesn't take ownership; model_ keeps it.
        engine_->rootContext()->setContextProperty("testModel", model_.get());
        ASSERT_NE(Load(R"(
            import QtQuick
            import QtQuick.Controls
            import Orvel.UI.UWP.Controls
            Window {
                width: 300; height: 300
                ListView {
                    objectName: "list"
                    anchors.fill: parent
                    model: testModel
                    ListViewBase.selectionMode: ListViewBase.Multiple
                    delegate: Rectangle {
                        objectName: "row" + index
                        width: 300; height: 30
                        SelectorItem.index: index
                        TextInput { objectName: "edit" + index; width: 100; height: 20 }
                    }
                }
                Menu { objectName: "pageMenu"; MenuItem { text: "Page" } }
                Menu { objectName: "itemMenu"; MenuItem { text: "Item" } }
            })"),
                  nullptr);
        list_ = Find<QQuickItem>("list");
        base_ = ListViewBase::From(list_);
        pageMenu_ = Find<QObject>("pageMenu");
        itemMenu_ = Find<QObject>("itemMenu");
        ASSERT_TRUE(list_ && base_ && pageMenu_ && itemMenu_);
    }
    void TearDown() override {
        // The base class tears down first, because the QML content refers to the model that is
        // freed next.
        QuickTest::TearDown();
        model_.reset();
    }

    QQuickItem* GetCurrentListView() override { return list_; }
    // Returning nullptr lets a test play a page that has no menu.
    QObject* GetPageContextMenu() override { return withPageMenu_ ? pageMenu_ : nullptr; }
    QObject* GetItemContextMenu(const QString& item) override {
        itemsAsked_.push_back(item);
        return itemMenu_;
    }

    std::unique_ptr<QStringListModel> model_;
    QQuickItem* list_ = nullptr;
    ListViewBase* base_ = nullptr;
    QObject* pageMenu_ = nullptr;
    QObject* itemMenu_ = nullptr;
    bool withPageMenu_ = true;
    std::vector<QString> itemsAsked_;
};

TEST_F(ContextMenuHelpersTest, AnUnselectedItemTakesTheMenuAloneASelectedOneLeavesItToTheSelection) {
    ContextMenuHelper<QString> helper(*this);
    // Several rows can be selected at once only because the list is set to Multiple.
    for (int row : {0, 1, 2}) {
        base_->SetSelected(row, true);
    }
    // edit1 is an input inside row 1, so the helper has to find the row that contains it. That row
    // is selected: nullopt means the menu is for the selection, which stays as it was.
    EXPECT_EQ(helper.GetItemForContextIfNeeded(FindItem(list_, "edit1")), std::nullopt);
    EXPECT_EQ(base_->SelectedRows(), (std::vector<int>{0, 1, 2}));
    // Row 3 isn't part of the selection, so its item "d" is returned and the selection of rows 0
    // to 2 is dropped.
    EXPECT_EQ(helper.GetItemForContextIfNeeded(FindItem(list_, "edit3")), std::optional<QString>("d"));
    EXPECT_TRUE(base_->SelectedRows().empty());
    // The list itself lies in no row, so there is no item to return.
    EXPECT_EQ(helper.GetItemForContextIfNeeded(list_), std::nullopt);
    EXPECT_EQ(helper.GetFirstSelectedItem(), std::nullopt);

    // Without a selection mode no item may count as selected.
    base_->SetSelectionMode(ListViewBase::None);
    for (const char* item : {"a", "b", "c"}) {
        EXPECT_FALSE(helper.IsItemSelected(item)) << item;
    }
}

TEST_F(ContextMenuHelpersTest, MenusOpenAtTheirPointOrNotAtAll) {
    ContextMenuHelper<QString> helper(*this);
    QQuickItem* row = FindItem(list_, "row2");
    helper.ShowPageContextMenu(row, {40, 10});
    EXPECT_TRUE(pageMenu_->property("visible").toBool());
    EXPECT_EQ(pageMenu_->property("parent").value<QQuickItem*>(), row);
    EXPECT_EQ(pageMenu_->property("x").toDouble(), 40);
    QMetaObject::invokeMethod(pageMenu_, "close");

    // With no page menu to show, the item menu must not open in its place.
    withPageMenu_ = false;
    QMetaObject::invokeMethod(itemMenu_, "close");
    helper.ShowPageContextMenu(row, {40, 10});
    EXPECT_FALSE(itemMenu_->property("visible").toBool());

    // Without a point: below the target.
    helper.ShowItemContextMenu(row, "c");
    EXPECT_TRUE(itemMenu_->property("visible").toBool());
    // The row is 30 high, so a y of 30 places the menu at its lower edge.
    EXPECT_EQ(itemMenu_->property("y").toDouble(), 30);
}

TEST_F(ContextMenuHelpersTest, TheFocusInsideAnItemOpensThatItemsMenuAtItsCorner) {
    ContextMenuHelper<QString> helper(*this);
    FindItem(list_, "edit4")->forceActiveFocus();
    window_->requestActivate();
    // An item has active focus only in an active window, so the focused element can be asked for
    // only after this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    helper.ShowContextMenuFocusedElement();
    // The focus is on the input, yet the menu is asked for once, for the item of the row around
    // it, and is placed relative to that row.
    EXPECT_EQ(itemsAsked_, (std::vector<QString>{"e"}));
    EXPECT_TRUE(itemMenu_->property("visible").toBool());
    EXPECT_EQ(itemMenu_->property("parent").value<QQuickItem*>(), FindItem(list_, "row4"));
    EXPECT_EQ(itemMenu_->property("x").toDouble(), 0);
    EXPECT_EQ(itemMenu_->property("y").toDouble(), 0);
}

// The universal helper forwards everything to the page.
class UniversalSource : public IContextMenuUniversalSource<int> {
public:
    QObject* GetPageContextMenu() override { return nullptr; }
    QObject* GetItemContextMenu(const int&) override { return nullptr; }
    void ClearSelection() override { selected.clear(); }
    bool IsItemSelected(const int& item) override { return std::find(selected.begin(), selected.end(), item) != selected.end(); }
    std::optional<int> GetFirstSelectedItem() override {
        return selected.empty() ? std::nullopt : std::optional<int>(selected.front());
    }
    // The order counts: GetFirstSelectedItem returns the front, 4.
    std::vector<int> selected{4, 7};
};

TEST(ContextMenuUniversalHelperTest, AsksTheSourceForEveryOperation) {
    UniversalSource source;
    ContextMenuUniversalHelper<int> helper(source);
    EXPECT_TRUE(helper.IsItemSelected(7));
    EXPECT_EQ(helper.GetFirstSelectedItem(), std::optional<int>(4));
    // The answers below change because the source's own list was emptied, so the helper keeps no
    // copy of the selection.
    helper.ClearSelection();
    EXPECT_FALSE(helper.IsItemSelected(7));
    EXPECT_EQ(helper.GetFirstSelectedItem(), std::nullopt);
    EXPECT_EQ(helper.GetPageContextMenu(), nullptr);
}

}  // namespace
