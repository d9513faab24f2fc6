/*
 * Checks where the dialog is placed and which command its task yields. The first test passes plain
 * numbers to the placement functions; the others show a real dialog in an 800 x 600 window with a
 * fake keyboard pane. There, Show returns a pending task once the popup is open, a click, key or
 * dismissal ends it, and Result reads the command's id. The Invoked callbacks log ids in invoked_,
 * so a test can compare the callback with the result.
 */
#include <QQuickItem>

#include <string>
#include <vector>

#include "lib/ui/controls/AppBarDialog.h"
#include "lib/ui/controls/TemplatedControl.h"
#include "lib/utils/Exceptions.h"
#include "lib/utils/ui/VisualStates.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::Controls;
using Orvel::UI::Testing::Finish;
using Orvel::UI::Testing::QuickTest;
using Orvel::UI::UWP::Controls::FindTemplatePart;

TEST(AppBarDialogPlacementTest, InsideTheWindowAboveBesideOrBelow) {
    const QSizeF window(800, 600);
    const QSizeF dialog(200, 100);
    // In the first row x is 300 + 50 - 100 = 250 and y is 300 - 100 - 5 = 195. At the left edge
    // centring would give -80, so x becomes 5; at the right it would give 680, so x becomes 800 -
    // 200 - 5 = 595. Below the selection, y is 20 + 40 + 5 = 65; for the tall one it is 20 + 75 -
    // 50 + 5 = 50.
    struct Case {
        QRectF selection;
        double extra;
        QPointF expected;
    } const cases[] = {
        {{300, 300, 100, 40}, 0, {250, 195}},   // centred above
        {{300, 300, 100, 40}, 30, {250, 225}},  // the vertical commands counted in
        {{0, 300, 40, 40}, 0, {5, 195}},        // the left edge
        {{760, 300, 40, 40}, 0, {595, 195}},    // ends 5 before the right edge
        {{300, 20, 100, 40}, 0, {250, 65}},     // no room above: below
        {{300, 20, 100, 150}, 0, {250, 50}},    // a tall selection: centred on it, plus 5
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlaceAppBarDialog(c.selection, dialog, c.extra, window), c.expected) << c.selection.x() << "," << c.selection.y();
    }
    // The keyboard's top is at 600 - 200 = 400 and the dialog would reach 500, so its top moves to
    // 400 - 100 - 5 = 295.
    EXPECT_EQ(AppBarDialogTopOverKeyboard(400, 100, 600, 200), 295);  // ends 5 above the keyboard
    EXPECT_EQ(AppBarDialogTopOverKeyboard(100, 100, 600, 200), 100);  // clear of it
    EXPECT_EQ(AppBarDialogTopWithoutKeyboard({300, 300, 100, 40}, 100), 195);
    // Above would be 50 - 100 - 5 = -55, outside the window, so the dialog goes below: 50 + 40 + 5
    // = 95.
    EXPECT_EQ(AppBarDialogTopWithoutKeyboard({300, 50, 100, 40}, 100), 95);
}

namespace {

// An on-screen keyboard whose rectangle the test sets. The rectangle is stored before the signal
// goes out, so a listener that reads it back gets the new one.
class FakePane : public Orvel::UI::InputPane {
public:
    QRectF KeyboardRectangle() const override { return rect; }
    void Show(QRectF r) {
        rect = r;
        emit keyboardRectangleChanged();
    }
    QRectF rect;
};

class AppBarDialogTest : public QuickTest {
protected:
    void SetUp() override {
        QuickTest::SetUp();
        // The fake is current before the markup creates the dialog, so the dialog never meets
        // another pane.
        Orvel::UI::InputPane::SetCurrent(pane_);
        ASSERT_NE(Load(R"(
            import QtQuick
            import Orvel.UI.UWP.Controls
            Window {
                width: 800; height: 600
                AppBarDialog {
                    objectName: "dialog"
                    text: "Rename the torrent?"
                    inputText: "ubuntu.iso"
                    defaultCommandIndex: 1
                    commands: [ UICommand { label: "Cancel"; commandId: "cancel" }, UICommand { label: "Rename"; commandId: "rename" } ]
                }
            })"),
                  nullptr);
        dialog_ = window_->findChild<AppBarDialog*>("dialog");
        ASSERT_NE(dialog_, nullptr);
        for (UICommand* command : dialog_->Commands()) {
            command->Invoked = [this](UICommand& c) { invoked_.push_back(c.Id.toString().toStdString()); };
        }
    }
    void TearDown() override {
        // The current pane outlives a single test, so it is reset here and the fake does not leak
        // into the next one.
        Orvel::UI::InputPane::SetCurrent(nullptr);
        QuickTest::TearDown();
    }
    // Waits until the popup reports itself opened, since the position and focus checks and the
    // clicks depend on it. A timeout fails the test but still returns the task.
    Rivulo::Platform::Task<UICommand*> Show(bool input = false) {
        dialog_->IsInputVisible = input;
        auto task = dialog_->ShowForSelectionAsync(QRectF(300, 400, 100, 40));
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog_->Popup()->property("opened").toBool(); }, 2000));
        return task;
    }
    void Click(QQuickItem* item) {
        // mouseClick wants window coordinates, so the item's centre is mapped to the scene first.
        QTest::mouseClick(window_, Qt::LeftButton, {}, item->mapToScene({item->width() / 2, item->height() / 2}).toPoint());
    }
    QString Result(Rivulo::Platform::Task<UICommand*>& task) {
        EXPECT_TRUE(Finish(task));
        UICommand* command = task.Get();
        // A null command, the answer when the dialog closes without a choice, is turned into the
        // text "null" so that it can be compared like an id.
        return command != nullptr ? command->Id.toString() : QStringLiteral("null");
    }

    std::shared_ptr<FakePane> pane_ = std::make_shared<FakePane>();
    AppBarDialog* dialog_ = nullptr;
    std::vector<std::string> invoked_;
};

}  // namespace

TEST_F(AppBarDialogTest, AButtonGivesItsCommandAfterInvoked) {
    auto task = Show();
    // The selection's top is 400, and the dialog ends 5 above it.
    EXPECT_EQ(dialog_->Popup()->property("y").toDouble(), 400 - dialog_->height() - 5);
    EXPECT_TRUE(FindTemplatePart<QQuickItem>(dialog_, "command:1")->hasActiveFocus());  // the default
    // The second call throws directly rather than through its task, and the first showing stays
    // open and can still be answered.
    EXPECT_THROW(dialog_->ShowForSelectionAsync(QRectF(0, 0, 10, 10)), Orvel::Utils::InvalidOperationException);
    Click(FindTemplatePart<QQuickItem>(dialog_, "command:0"));
    EXPECT_EQ(Result(task), "cancel");
    EXPECT_EQ(invoked_, std::vector<std::string>{"cancel"});
}

TEST_F(AppBarDialogTest, EnterInTheInputGivesTheDefaultAndTheCaretStartsAtTheEnd) {
    auto task = Show(true);
    auto* input = FindTemplatePart<QQuickItem>(dialog_, "input");
    EXPECT_TRUE(input->hasActiveFocus());
    // "ubuntu.iso" has 10 characters, so position 10 is the end and the typed 2 is appended.
    EXPECT_EQ(input->property("cursorPosition").toInt(), 10);
    QTest::keyClick(window_, Qt::Key_2);
    QTest::keyClick(window_, Qt::Key_Return);
    // Return picks the command at defaultCommandIndex 1, which is "rename".
    EXPECT_EQ(Result(task), "rename");
    EXPECT_EQ(dialog_->InputText(), "ubuntu.iso2");
    EXPECT_EQ(invoked_, std::vector<std::string>{"rename"});
}

TEST_F(AppBarDialogTest, AnOutsideClickGivesNullAndTheKeyboardMovesIt) {
    auto task = Show();
    const double above = dialog_->Popup()->property("y").toDouble();
    // The dialog ends at 395 and the keyboard begins at 350, so the dialog has to move up until it
    // ends at 345.
    pane_->Show(QRectF(0, 350, 800, 250));  // would cover it
    EXPECT_EQ(dialog_->Popup()->property("y").toDouble(), 600 - 250 - dialog_->height() - 5);
    // An empty rectangle means that the keyboard is gone, and the dialog returns to its place
    // above the selection.
    pane_->Show(QRectF());
    EXPECT_EQ(dialog_->Popup()->property("y").toDouble(), above);

    // A point near the window's corner, away from the dialog; closing this way runs no Invoked
    // callback.
    QTest::mouseClick(window_, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(Result(task), "null");
    EXPECT_TRUE(invoked_.empty());
    auto again = Show();  // shown again once closed
    dialog_->dismiss();
    EXPECT_EQ(Result(again), "null");
}
