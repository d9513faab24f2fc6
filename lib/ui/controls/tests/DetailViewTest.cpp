/*
 * Checks how DetailView moves between its side-by-side layout and its two narrow ones, the list
 * and the detail, and that the current item survives the moves. LoadView builds the scene and then
 * subscribes to the control's events, so the recorded states and selections begin after the
 * initial layout. A minimum width of 0 leaves switching to SwitchMode, while a positive one makes
 * the layout follow the width. The last tests cover a cleared selection, an unknown state, an
 * empty list and lists replaced one after another.
 */
#include <QQuickItem>
#include <QSignalSpy>

#include <vector>

#include "lib/ui/controls/DetailView.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;

namespace {

class DetailViewTest : public QuickTest {
protected:
    // Both placeholders are in capitals and the replacement is case-sensitive, so minWindowWidth
    // and itemsSource themselves stay intact. The items are given as the text of a QML array.
    void LoadView(int minWidth, const char* items = "[\"alpha\", \"beta\", \"gamma\"]") {
        QByteArray qml = R"(
            import QtQuick
            import Orvel.UI.UWP.Controls
            Window {
                width: 800; height: 400
                DetailView {
                    objectName: "detail"
                    anchors.fill: parent
                    minWindowWidth: MIN
                    itemsSource: ITEMS
                    detailContentTemplate: Text { objectName: "shown"; text: "detail of " + content }
                }
            })";
        qml.replace("MIN", QByteArray::number(minWidth)).replace("ITEMS", items);
        ASSERT_NE(Load(qml), nullptr);
        view_ = Find<DetailView>("detail");
        ASSERT_NE(view_, nullptr);
        // Subscribed after loading, so the automatic selection of the first item and the initial
        // layout are not recorded.
        view_->DetailViewLayoutStateChanged.Add(
            [this](DetailView&, const DetailViewLayoutStateChangedEventArgs& e) { states_.push_back(e.State); });
        view_->ItemSelected.Add([this](DetailView&, const DetailItemSelectedEventArgs& e) { selected_.push_back(e.Item.toString()); });
    }
    QString Layout() const { return view_->LayoutStatesElement()->CurrentStateName(); }
    ListViewBase* List() const { return ListViewBase::From(view_->NavigateElement(), false); }
    // The view follows its window with some delay. Waiting for the width keeps the tests from
    // reading the layout of the old size.
    void Resize(int width) {
        window_->resize(width, 400);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view_->width() == width; }, 2000));
    }
    void ClickEntry(int index) {
        QQuickItem* entry = nullptr;
        // The entry may not exist yet or may still be hidden after a layout change. The lambda
        // looks it up anew on each try and leaves the last result in entry for the click below.
        ASSERT_TRUE(QTest::qWaitFor([&] { return (entry = List()->ContainerFromIndex(index)) != nullptr && entry->isVisible(); }, 2000));
        // Clicks the centre of the entry, mapped to window coordinates, so the test does not
        // depend on the row height.
        QTest::mouseClick(window_, Qt::LeftButton, {}, entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint());
    }

    DetailView* view_ = nullptr;
    std::vector<DetailViewLayoutStates> states_;
    std::vector<QString> selected_;
};

}  // namespace

// Walks through one full round in manual mode: side by side, narrow list, detail by click, back to
// the list, side by side again. The item clicked on the way, gamma, must still be selected at the
// end.
TEST_F(DetailViewTest, ManualModeSwitchesBetweenListAndDetail) {
    LoadView(0);
    ASSERT_TRUE(view_->NavigateElement() && view_->ContentElement() && view_->LayoutStatesElement());
    EXPECT_EQ(Layout(), "DefaultState");
    EXPECT_EQ(view_->CurrentState(), DetailViewLayoutStates::DefaultState);
    EXPECT_EQ(List()->SelectedIndex(), 0);  // the first item is selected, so shown
    EXPECT_EQ(view_->CurrentItem().toString(), "alpha");
    EXPECT_EQ(view_->ContentElement()->property("content").toString(), "alpha");
    // Loading alone must not report a layout change.
    EXPECT_TRUE(states_.empty());

    view_->SwitchMode(true);
    EXPECT_EQ(states_, (std::vector<DetailViewLayoutStates>{DetailViewLayoutStates::NarrowNavigateState}));
    EXPECT_EQ(Layout(), "NarrowNavigateState");
    EXPECT_FALSE(view_->ContentElement()->isVisible());

    ClickEntry(2);
    EXPECT_EQ(selected_.back(), "gamma");
    EXPECT_EQ(Layout(), "NarrowDatailState");
    EXPECT_EQ(view_->CurrentState(), DetailViewLayoutStates::NarrowDatailState);
    EXPECT_FALSE(view_->NavigateElement()->isVisible());
    EXPECT_EQ(view_->ContentElement()->property("content").toString(), "gamma");

    view_->BackToNavigation();
    EXPECT_EQ(Layout(), "NarrowNavigateState");
    view_->BackToNavigation();  // only from the detail
    EXPECT_EQ(Layout(), "NarrowNavigateState");
    view_->SwitchMode(false);
    EXPECT_EQ(Layout(), "DefaultState");
    EXPECT_EQ(List()->SelectedItem().toString(), "gamma");
    EXPECT_EQ(states_.back(), DetailViewLayoutStates::DefaultState);
}

// The limit is 600. 800 and 700 give the side-by-side layout, 500 and 450 a narrow one. Crossing
// the limit changes the layout, while a resize that stays below it must not throw the user out of
// the detail.
TEST_F(DetailViewTest, AutomaticModeFollowsTheWidth) {
    LoadView(600);
    Resize(800);
    EXPECT_EQ(Layout(), "DefaultState");
    Resize(500);
    EXPECT_EQ(Layout(), "NarrowNavigateState");
    EXPECT_EQ(view_->CurrentState(), DetailViewLayoutStates::NarrowNavigateState);
    view_->SwitchMode(false);  // nothing in automatic mode
    EXPECT_EQ(Layout(), "NarrowNavigateState");
    ClickEntry(1);
    EXPECT_EQ(Layout(), "NarrowDatailState");
    Resize(450);  // narrow already: the detail stays
    EXPECT_EQ(Layout(), "NarrowDatailState");
    Resize(700);
    EXPECT_EQ(Layout(), "DefaultState");
    EXPECT_EQ(List()->SelectedItem().toString(), "beta");  // the current item selected again
}

// In the side-by-side layout an item is always on show while the list has any, so clearing the
// selection is undone and index 0 comes back.
TEST_F(DetailViewTest, TheShownItemStaysSelectedAndOddStatesAreIgnored) {
    LoadView(0);
    List()->SetSelectedIndex(-1);  // cleared in the side-by-side layout
    EXPECT_EQ(List()->SelectedIndex(), 0);
    EXPECT_EQ(view_->CurrentItem().toString(), "alpha");

    // Taken just before the odd state is set, so that the comparison covers that step alone.
    const size_t changes = states_.size();
    view_->LayoutStatesElement()->setState(QString());  // a state that is none of the three
    EXPECT_EQ(view_->CurrentState(), DetailViewLayoutStates::DefaultState);
    EXPECT_EQ(states_.size(), changes);
}

// With no items there is no first one to select, so the index stays −1 and the current item
// invalid. Switching to the narrow list must still work and must not report a selection.
TEST_F(DetailViewTest, AnEmptyListNavigatesNowhere) {
    LoadView(0, "[]");
    EXPECT_EQ(List()->SelectedIndex(), -1);
    EXPECT_FALSE(view_->CurrentItem().isValid());
    EXPECT_TRUE(selected_.empty());
    view_->GoToNarrowNavigate();
    EXPECT_EQ(Layout(), "NarrowNavigateState");
    EXPECT_TRUE(selected_.empty());
}

TEST_F(DetailViewTest, EachNewListIsTheOneShown) {
    LoadView(0, "[]");
    // Lists of different lengths, one after the other: each must reach the list view, whatever
    // address its model gets.
    const std::vector<QVariantList> lists = {
        {"one", "two"}, {"three", "four", "five"}, {"six"}, {"seven", "eight", "nine", "ten"}};
    // The lengths run 0, 2, 3, 1, 4, so no list has the length of the one before it and a stale
    // count cannot pass for the new one.
    for (const QVariantList& list : lists) {
        view_->setProperty("itemsSource", list);
        // Fetched again on each pass, so the check does not rely on the control keeping the same
        // list element.
        QQuickItem* navigate = view_->NavigateElement();
        ASSERT_NE(navigate, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return navigate->property("count").toInt() == list.size(); }, 2000))
            << "shown " << navigate->property("count").toInt() << " of " << list.size();
        // The count must be right before row 0 is read. None of the lists is empty, so that row
        // and front() both exist.
        ASSERT_EQ(view_->NavigateModel()->rowCount(), list.size());
        EXPECT_EQ(view_->NavigateModel()->data(view_->NavigateModel()->index(0, 0), Qt::DisplayRole).toString(),
                  list.front().toString());
    }
}
