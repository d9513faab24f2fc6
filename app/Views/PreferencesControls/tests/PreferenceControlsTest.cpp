/*
 * Edits the slider, speed, digit and path controls as a user would and checks the value each one
 * ends up with. All four stand in one window, beside a plain button that exists to take the focus
 * away. An edit is opened by a tap or by focus, given its text, and ended by moving the focus or
 * pressing Return; the value is compared before or after that end. Limits and defaults come from
 * the QML in SetUp, so the numbers expected in the tests depend on it.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "tests/support/QuickTestSupport.h"

Q_IMPORT_QML_PLUGIN(Rivulo_Views_PreferencesControlsPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_Views_BaseControlsPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_Views_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_ShellPlugin)

namespace {

class PreferenceControlsTest : public Orvel::UI::Testing::QuickTest {
protected:
    void SetUp() override {
        QuickTest::SetUp();
        ASSERT_NE(Load(R"(import QtQuick
import QtQuick.Controls
import Rivulo.Views.PreferencesControls
Window {
    width: 600; height: 400; visible: true
    Column {
        width: 400
        SliderControl { objectName: "Slider"; width: 400; text: "Connections"; minValue: 10; maxValue: 500; value: 100; defaultValue: 50 }
        SpeedControl { objectName: "Speed"; width: 400; text: "Download"; value: 0 }
        DigitControl { objectName: "Digit"; width: 400; text: "Port"; value: 1234; defaultValue: 6881 }
        PathControl { objectName: "Path"; width: 200; text: "Folder"; folderPath: "/home/ana/Downloads/torrents/linux/isos" }
        Button { objectName: "Elsewhere"; text: "elsewhere" }
    }
}
)"),
                  nullptr);
    }
    QQuickItem* Item(const char* name) { return Find<QQuickItem>(name); }
    // Below the control, not the control itself.
    QQuickItem* Child(QQuickItem* control, const char* name) {
        // The search begins at the children because names can nest: the speed control's SliderItem
        // holds another SliderItem, and a search that began at the outer one would find it again.
        for (QQuickItem* child : control->childItems()) {
            if (QQuickItem* found = FindItem(child, QString::fromLatin1(name))) {
                return found;
            }
        }
        return nullptr;
    }
    void Tap(QQuickItem* item) {
        const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
    }
    // Replaces the whole text at once through the property, without key events, so nothing is
    // committed by typing.
    void Type(QQuickItem* box, const QString& text) {
        box->setProperty("text", text);
    }
    // Losing the focus is what ends an edit and makes the control commit its text.
    void FocusElsewhere() {
        Item("Elsewhere")->forceActiveFocus();
    }
};

TEST_F(PreferenceControlsTest, SliderControlClampsTypedValuesOnlyWhenTheEditEnds) {
    QQuickItem* control = Item("Slider");
    // The edit box is hidden until the value is tapped; it then takes the focus with its text
    // selected, so typing would replace it.
    Tap(Child(control, "ValueItem"));
    QQuickItem* edit = Child(control, "EditValueItem");
    ASSERT_TRUE(edit->isVisible());
    EXPECT_TRUE(edit->hasActiveFocus());
    EXPECT_EQ(edit->property("selectedText").toString(), "100");
    Type(edit, "5");
    EXPECT_EQ(control->property("value").toInt(), 100);  // not yet
    // The limits are 10 to 500, so 5 becomes 10 here and 900 becomes 500 below.
    FocusElsewhere();
    EXPECT_EQ(control->property("value").toInt(), 10);
    EXPECT_FALSE(edit->isVisible());

    Tap(Child(control, "ValueItem"));
    Type(edit, "900");
    QTest::keyClick(control->window(), Qt::Key_Return);  // the apply command
    EXPECT_EQ(control->property("value").toInt(), 500);
    // The slider followed the typed value: at its top.
    EXPECT_DOUBLE_EQ(Child(control, "SliderItem")->property("value").toDouble(), 500.0);

    Tap(Child(control, "ValueItem"));
    // Text that is no number gives the default of 50 rather than the last value, 500.
    Type(edit, "abc");
    FocusElsewhere();
    EXPECT_EQ(control->property("value").toInt(), 50);  // the default
}

TEST_F(PreferenceControlsTest, SpeedControlUnlimitedAndClamps) {
    QQuickItem* control = Item("Speed");
    QQuickItem* edit = Child(control, "EditValueItem");
    EXPECT_TRUE(Child(control, "InfinityItem")->isVisible());
    // A value of 0 means unlimited and puts the inner slider, which runs up to 1, at its top.
    EXPECT_DOUBLE_EQ(Child(Child(control, "SliderItem"), "SliderItem")->property("value").toDouble(), 1.0);
    // Each case gives the typed text, the value stored and the text of the next edit. 100000 is
    // stored as 0, unlimited, and comes back as 99999. A typed 0 is raised to 1, so it cannot turn
    // into unlimited. 99900 is kept as it is.
    struct Case {
        const char* typed;
        int value;
        const char* shownAfter;
    } cases[] = {{"100000", 0, "99999"}, {"0", 1, "1"}, {"99900", 99900, "99900"}};
    for (const Case& c : cases) {
        Tap(Child(control, "ReadValueItem"));
        ASSERT_TRUE(edit->isVisible()) << c.typed;
        Type(edit, c.typed);
        FocusElsewhere();
        EXPECT_EQ(control->property("value").toInt(), c.value) << c.typed;
        // The box is opened a second time to see what an edit of the new value starts with.
        Tap(Child(control, "ReadValueItem"));
        EXPECT_EQ(edit->property("text").toString(), c.shownAfter) << c.typed;
        FocusElsewhere();
    }
    // The slider at its top is unlimited.
    QQuickItem* adaptive = Child(Child(control, "SliderItem"), "SliderItem");
    ASSERT_NE(adaptive, nullptr);
    // The last case left a limit of 99900, so the control is set back to unlimited first.
    control->setProperty("value", 0);
    EXPECT_DOUBLE_EQ(adaptive->property("value").toDouble(), 1.0);
    adaptive->forceActiveFocus();
    QTest::keyClick(adaptive->window(), Qt::Key_Left);  // a step down from the top: a limit
    const int limited = control->property("value").toInt();
    // One step left takes the slider from 1 to 0.95, and the speed follows the square of the
    // position: 1 + 99900 × 0.9025 = 90160.75. The tolerance of 1 leaves room for rounding to a
    // whole number.
    EXPECT_NEAR(limited, 1 + 99900 * 0.95 * 0.95, 1);
    QTest::keyClick(adaptive->window(), Qt::Key_Right);  // back at the top: unlimited
    EXPECT_EQ(control->property("value").toInt(), 0);
    EXPECT_TRUE(Child(control, "InfinityItem")->isVisible());
}

TEST_F(PreferenceControlsTest, DigitControlEmptyTextCommitsTheDefault) {
    QQuickItem* control = Item("Digit");
    QQuickItem* box = Child(control, "DigitBox");
    box->forceActiveFocus();
    Type(box, "");
    FocusElsewhere();
    EXPECT_EQ(control->property("value").toInt(), 6881);
    EXPECT_EQ(box->property("text").toString(), "6881");
    box->forceActiveFocus();
    // Spaces count as empty. The value is 6881 before and after, so the box has to be filled again
    // even though the value did not change.
    Type(box, "  ");
    FocusElsewhere();  // already the default: shown again
    EXPECT_EQ(control->property("value").toInt(), 6881);
    EXPECT_EQ(box->property("text").toString(), "6881");
    box->forceActiveFocus();
    Type(box, "51413");
    FocusElsewhere();
    EXPECT_EQ(control->property("value").toInt(), 51413);
}

TEST_F(PreferenceControlsTest, PathControlShortensTheFolderToItsWidth) {
    QQuickItem* control = Item("Path");
    QQuickItem* text = Child(control, "PathText");
    QTest::qWaitFor([&] { return text->property("text").toString() != ""; });
    const QString shown = text->property("text").toString();
    // At a width of 200 the path does not fit: dots stand for the part left out, and the last
    // folder stays readable.
    EXPECT_TRUE(shown.contains("...")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("/isos")) << shown.toStdString();
    // contentWidth is the width of the text itself; the half unit allows for rounding.
    EXPECT_LE(text->property("contentWidth").toDouble(), Child(control, "PathItem")->width() + 0.5);
    // The whole path must come back once there is room, so the shortening has to start from
    // folderPath and not from the text already shortened.
    control->setWidth(600);
    EXPECT_TRUE(QTest::qWaitFor([&] { return text->property("text").toString() == "/home/ana/Downloads/torrents/linux/isos"; }))
        << text->property("text").toString().toStdString();
}

}  // namespace
