/*
 * Checks when a panel's behaviour moves focus to its text field, for the visible, opacity and
 * custom-property modes. Each test starts with the focus on another field, then changes the hidden
 * panel directly and reads the focus straight after, with no event loop in between.
 */
#include <QQuickItem>

#include "lib/ui/interactions/AutoFocusBehavior.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Interactions;
using Orvel::UI::Testing::QuickTest;

namespace {

class AutoFocusBehaviorTest : public QuickTest {
protected:
    void LoadPanel(const char* mode) {
        QByteArray qml = R"(
            import QtQuick
            import QtQuick.Controls
            import Orvel.UI.UWP.Interactions
            Window {
                width: 400; height: 200
                Column {
                    TextField { objectName: "other"; width: 100; focus: true }
                    Item {
                        objectName: "panel"; width: 200; height: 40; visible: false
                        property int step: 0
                        TextField { id: field; objectName: "field"; width: 100 }
                        Interaction.behaviors: [ AutoFocusBehavior {
                            autoFocusMode: MODE; clientControl: field; customProperty: "step" } ]
                    }
                }
            })";
        // The mode is pasted in as QML source, so it must be a full expression such as
        // AutoFocusBehavior.VisibleTime.
        qml.replace("MODE", mode);
        ASSERT_NE(Load(qml), nullptr);
        panel_ = Find<QQuickItem>("panel");
        field_ = Find<QQuickItem>("field");
        other_ = Find<QQuickItem>("other");
        ASSERT_NE(panel_, nullptr);
        ASSERT_NE(field_, nullptr);
        // Focus has to start elsewhere, or a later check on the field would prove nothing.
        other_->forceActiveFocus();
        QCoreApplication::processEvents();
        ASSERT_TRUE(other_->hasActiveFocus());
    }

    QQuickItem* panel_ = nullptr;
    QQuickItem* field_ = nullptr;
    QQuickItem* other_ = nullptr;
};

}  // namespace

TEST_F(AutoFocusBehaviorTest, BecomingVisibleGivesTheControlFocus) {
    LoadPanel("AutoFocusBehavior.VisibleTime");
    panel_->setVisible(true);
    EXPECT_TRUE(field_->hasActiveFocus());
}

TEST_F(AutoFocusBehaviorTest, NothingHappensOutsideTheModeOrWhileTransparent) {
    LoadPanel("AutoFocusBehavior.OpacityTime");
    panel_->setVisible(true);
    EXPECT_TRUE(other_->hasActiveFocus()) << "visibility is not in the mode";
    // This is an opacity change, which the mode covers, yet a panel that ends up transparent must
    // not take the focus.
    panel_->setOpacity(0);
    EXPECT_TRUE(other_->hasActiveFocus()) << "transparent";
    panel_->setOpacity(1);
    EXPECT_TRUE(field_->hasActiveFocus());
}

TEST_F(AutoFocusBehaviorTest, TheCustomPropertyGivesFocusWhenVisible) {
    LoadPanel("AutoFocusBehavior.CustomPropertyTime");
    // The change from 0 to 1 happens while the panel is hidden and is not remembered: showing the
    // panel afterwards leaves the focus where it was.
    panel_->setProperty("step", 1);
    EXPECT_TRUE(other_->hasActiveFocus()) << "hidden";
    panel_->setVisible(true);
    EXPECT_TRUE(other_->hasActiveFocus());
    // A new value is needed here, since a QML property does not signal when it is set to the value
    // it already holds.
    panel_->setProperty("step", 2);
    EXPECT_TRUE(field_->hasActiveFocus());
}
