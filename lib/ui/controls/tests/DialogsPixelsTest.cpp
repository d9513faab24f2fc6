/*
 * Opens a command bar menu, a popup and a dialog in loaded windows, then checks the grabbed
 * picture by single pixels and by its number of distinct colours. Each scene takes the same path:
 * load QML, find the control by object name, open it, wait until it reports being open, grab the
 * window. The colour counts are lower bounds, so they tell a drawn control from a blank area
 * without fixing fonts or styles.
 */
#include <QImage>
#include <QQuickItem>
#include <QSet>

#include <string>

#include "lib/ui/controls/AppBarDialog.h"
#include "lib/ui/controls/CommandBar.h"
#include "lib/ui/controls/WhatsNewControl.h"
#include "lib/ui/controls/tests/Shots.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;

namespace {

// Samples the pixels with even x and even y, about a quarter of the image, and counts the
// different colour values among them. A plain area gives 1 and an empty image gives 0, so a count
// above 2 or 4 means that something was drawn there.
size_t Colours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
        }
    }
    return static_cast<size_t>(colours.size());
}

}  // namespace

// A narrowed bar with its menu open over a page, and the what's-new popup over another.
TEST_F(QuickTest, ABarWithItsOverflowOpenAndTheWhatsNewPopupDraw) {
    ASSERT_NE(Load(R"(
        import QtQuick
        import QtQuick.Controls
        import Orvel.UI.UWP.Controls
        Window {
            title: "Command bar"
            width: 420; height: 320
            color: "white"
            DynamicCommandBar {
                objectName: "bar"
                anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom
                content: Label { text: "Downloads"; leftPadding: 12; verticalAlignment: Text.AlignVCenter; height: 48 }
                AppBarButton { label: "Add"; icon.name: "list-add" }
                AppBarButton { label: "Start" }
                AppBarSeparator { }
                AppBarButton { label: "Pause" }
                AppBarToggleButton { label: "Select" }
                AppBarButton { label: "Remove" }
                secondaryCommands: [ AppBarButton { label: "Settings" }, AppBarButton { label: "About" } ]
            }
        })"),
              nullptr);
    auto* bar = Find<CommandBar>("bar");
    ASSERT_NE(bar, nullptr);
    // The bar declares two secondary commands of its own, so a count above 3 needs further entries
    // to have joined them. The wait leaves time for the layout that moves them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->SecondaryCount() > 3; }, 2000));  // some moved
    bar->SetIsOpen(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return FindTemplatePart(bar, "OverflowMenu")->property("opened").toBool(); }, 2000));
    QImage image = window_->grabWindow();
    EXPECT_GT(Colours(image), 4u);
    // The window is 320 high and the bar sits at its bottom edge, so the top 150 rows would be
    // plain white without the menu.
    EXPECT_GT(Colours(image.copy(0, 0, 420, 150)), 2u);  // the menu drawn above the bar
    for (QQuickItem* command : bar->SecondaryCommands()) {
        EXPECT_EQ(command->x(), 0);  // one below the other
    }
    Testing::KeepShot(image, "dynamic-command-bar");
    // The second scene needs a window of its own. The pointer is cleared with the delete so that
    // it does not dangle while the next one loads, and bar must not be used from here on.
    delete window_;
    window_ = nullptr;

    ASSERT_NE(Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Controls
        Window {
            title: "What's new"
            width: 640; height: 560
            color: "#404040"
            WhatsNewControl {
                objectName: "whatsNew"
                title: "What's new in Rivulo"; appName: "Rivulo"; publisher: "Orvel Soft"
                version: "Version 3.1"; date: "19 December 2026"
                description: "Lists of a hundred thousand files open at once.\nThe command bar keeps what fits."
                twitterUrl: "https://twitter.example/share"
                imageBackground: "#0063b1"; textColor: "#202020"; borderColor: "#808080"
            }
        })"),
              nullptr);
    auto* whatsNew = window_->findChild<WhatsNewControl*>("whatsNew");
    ASSERT_NE(whatsNew, nullptr);
    whatsNew->Show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return whatsNew->IsOpen(); }, 2000));
    image = window_->grabWindow();
    EXPECT_EQ(QColor(image.pixel(5, 5)), QColor("#404040"));  // the window around the page
    // x 320 is the middle of the 640 wide window.
    EXPECT_EQ(QColor(image.pixel(320, 120)), QColor("#0063b1"));  // the picture's background
    EXPECT_GT(Colours(image), 4u);
    Testing::KeepShot(image, "whats-new");
}

// The command dialog beside a selection, with its input.
TEST_F(QuickTest, TheCommandDialogDrawsBesideItsSelection) {
    ASSERT_NE(Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Controls
        Window {
            title: "Command dialog"
            width: 480; height: 320
            color: "#f0f0f0"
            Rectangle { x: 180; y: 220; width: 120; height: 40; color: "#0063b1" }
            AppBarDialog {
                objectName: "dialog"
                text: "Rename the torrent?"
                inputText: "ubuntu-24.04.iso"
                isInputVisible: true
                defaultCommandIndex: 1
                commands: [ UICommand { label: "Cancel" }, UICommand { label: "Rename" } ]
            }
        })"),
              nullptr);
    auto* dialog = window_->findChild<Orvel::UI::Controls::AppBarDialog*>("dialog");
    ASSERT_NE(dialog, nullptr);
    // The rectangle repeats the geometry of the blue Rectangle in the QML, and the two must be
    // changed together. The task stays pending while the dialog is open and is finished at the end
    // of the test.
    auto task = dialog->ShowForSelectionAsync(QRectF(180, 220, 120, 40));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->Popup()->property("opened").toBool(); }, 2000));
    const QImage image = window_->grabWindow();
    // The point (240, 250) lies inside the selection, which spans 180 to 300 across and 220 to 260
    // down. The copy below ends at row 215, above the selection, so its blue does not add to the
    // count.
    EXPECT_EQ(QColor(image.pixel(240, 250)), QColor("#0063b1"));  // the selection stays in sight
    EXPECT_GT(Colours(image.copy(0, 0, 480, 215)), 4u);  // the dialog above it
    Testing::KeepShot(image, "command-dialog");
    dialog->dismiss();
    // Dismissing without choosing a command must still complete the task.
    EXPECT_TRUE(Orvel::UI::Testing::Finish(task));
}
