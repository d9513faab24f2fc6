/*
 * Checks the dialog's theme colours and arrow key handling, first as plain functions and then in a
 * real window. The first test needs no QML: it tries DimmingColor, DialogKeyDirection and
 * IsComboBoxPassKey on tables of values. The fixture's Open then loads a window with a dialog
 * holding two buttons and a combo box, opens it and waits, after which the tests read pixels or
 * send keys.
 */
#include <QQuickItem>

#include "lib/ui/controls/CustomContentDialog.h"
#include "lib/ui/controls/NotificationControl.h"
#include "lib/ui/controls/tests/Shots.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;

TEST(CustomContentDialogRuleTest, ThemesAndKeys) {
    const QColor fallback("#80000000");
    // The values are ARGB: an alpha of 0x99, or 60 percent, over white for the light theme and
    // over black for the dark one. The fallback is used only for Default.
    EXPECT_EQ(DimmingColor(ElementTheme::Light, fallback).rgba(), 0x99FFFFFFu);
    EXPECT_EQ(DimmingColor(ElementTheme::Dark, fallback).rgba(), 0x99000000u);
    EXPECT_EQ(DimmingColor(ElementTheme::Default, fallback), fallback);
    struct Case {
        int key;
        std::optional<FocusManager::Direction> direction;
    } const cases[] = {
        {Qt::Key_Left, FocusManager::Direction::Left}, {Qt::Key_Up, FocusManager::Direction::Up},
        {Qt::Key_Right, FocusManager::Direction::Right}, {Qt::Key_Down, FocusManager::Direction::Down},
        {Qt::Key_Tab, std::nullopt}, {Qt::Key_Return, std::nullopt}, {Qt::Key_Space, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DialogKeyDirection(c.key), c.direction) << c.key;
        // A combo box passes on exactly the keys that have a direction; Tab, Return and Space have
        // none and stay with it.
        EXPECT_EQ(IsComboBoxPassKey(c.key), c.direction.has_value());
    }
    EXPECT_TRUE(TryCloseEventArgs{}.Close);
}

class CustomContentDialogTest : public QuickTest {
protected:
    void Open(int theme) {
        QByteArray qml = R"(
            import QtQuick
            import QtQuick.Controls
            import Orvel.UI.UWP.Controls
            Window {
                width: 400; height: 400
                color: "@BACK@"
                CustomContentDialog {
                    objectName: "dialog"
                    requestedTheme: @THEME@
                    Column {
                        Button { objectName: "first"; text: "First" }
                        Button { objectName: "second"; text: "Second" }
                        CustomComboBox { objectName: "combo"; model: ["One", "Two", "Three"] }
                    }
                }
            })";
        // The window gets the colour opposite to the dimming layer, black under the light theme's
        // white and white under the dark theme's black. On a background of the same colour the
        // layer would be invisible.
        qml.replace("@THEME@", QByteArray::number(theme)).replace("@BACK@", theme == 1 ? "#000000" : "#ffffff");
        ASSERT_NE(Load(qml), nullptr);
        dialog_ = Find<QObject>("dialog");
        ASSERT_NE(dialog_, nullptr);
        QMetaObject::invokeMethod(dialog_, "open");
        // opened becomes true only when the opening transition has finished, so the later pixel
        // checks don't catch a half-faded layer.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog_->property("opened").toBool(); }, 2000));
    }
    // The dialog is held as a plain QObject, so the search for a child starts at its contentItem.
    QQuickItem* Item(const char* name) {
        QQuickItem* content = dialog_->property("contentItem").value<QQuickItem*>();
        return FindItem(content, QString::fromLatin1(name));
    }

    QObject* dialog_ = nullptr;
};

TEST_F(CustomContentDialogTest, TheLayerBehindFollowsTheTheme) {
    struct Case {
        int theme;
        // The layer covers 60 percent: white over black gives 255 * 0.6 = 153 = 0x99, and black
        // over white leaves 255 * 0.4 = 102 = 0x66. The check allows a difference of 1 for
        // rounding.
        QRgb expected;
    } const cases[] = {{1, qRgb(0x99, 0x99, 0x99)}, {2, qRgb(0x66, 0x66, 0x66)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme);
        Open(c.theme);
        const QImage image = window_->grabWindow();
        const QColor corner = image.pixelColor(3, 3);  // outside the dialog
        EXPECT_NEAR(corner.red(), qRed(c.expected), 1);
        EXPECT_NEAR(corner.green(), qGreen(c.expected), 1);
        Testing::KeepShot(image, c.theme == 1 ? "content-dialog-light" : "content-dialog-dark");
        // The next Open loads a window of its own, so this one goes first, and the pointer is
        // cleared so that it doesn't dangle.
        delete window_;
        window_ = nullptr;
    }
}

TEST_F(CustomContentDialogTest, ArrowsMoveFocusUnlessAModifierIsHeld) {
    Open(0);
    window_->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    Item("first")->forceActiveFocus();
    // With Shift held the arrow must not move the focus; the same key without it does so right
    // after.
    QTest::keyClick(window_, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_TRUE(Item("first")->hasActiveFocus());
    QTest::keyClick(window_, Qt::Key_Down);
    EXPECT_TRUE(Item("second")->hasActiveFocus());
    QTest::keyClick(window_, Qt::Key_Up);
    EXPECT_TRUE(Item("first")->hasActiveFocus());

    auto* combo = Item("combo");
    // A closed Qt Quick Controls ComboBox normally steps its current item on Down. Here the index
    // has to stay 0 and the arrows serve to move the focus; Up reaches the button above.
    combo->forceActiveFocus();
    QTest::keyClick(window_, Qt::Key_Down);  // closed: the item stays, the focus moves up the chain
    EXPECT_EQ(combo->property("currentIndex").toInt(), 0);
    QTest::keyClick(window_, Qt::Key_Up);
    EXPECT_EQ(combo->property("currentIndex").toInt(), 0);
    EXPECT_TRUE(Item("second")->hasActiveFocus());
}
