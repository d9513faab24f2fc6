/*
 * Drives the text box behaviors through real key clicks, focus changes and the system clipboard,
 * on QML windows loaded from inline source. Each test loads its window, focuses a box and then
 * compares the box's text property with what the behavior should have let through. Focus has to
 * come first, because key clicks go to the window and reach whichever item holds active focus. The
 * Xbox test also swaps the process-wide device family source and puts it back at the end.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>

#include "lib/ui/interactions/TextInputBehaviors.h"
#include "lib/utils/bindable/RelayCommand.h"
#include "lib/utils/uwp/Helper.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Interactions;
using Orvel::UI::Testing::QuickTest;

namespace {

class TextInputBehaviorsTest : public QuickTest {
protected:
    // Returns void because the ASSERT macros leave the function with a plain return. Items are
    // found by objectName, so the names in the QML and in the Find calls must stay the same.
    void LoadBoxes() {
        ASSERT_NE(Load(R"(
            import QtQuick
            import QtQuick.Controls
            import Orvel.UI.UWP.Interactions
            Window {
                width: 400; height: 200
                Column {
                    TextField {
                        objectName: "digits"; width: 200; maximumLength: 6
                        Interaction.behaviors: [ DigitInputTextBoxBehavior {} ]
                    }
                    TextField {
                        objectName: "edit"; width: 200
                        Interaction.behaviors: [ EditKeyBehavior { objectName: "editKeys" } ]
                    }
                }
            })"),
                  nullptr);
        digits_ = Find<QQuickItem>("digits");
        edit_ = Find<QQuickItem>("edit");
        ASSERT_NE(digits_, nullptr);
        ASSERT_NE(edit_, nullptr);
    }
    // Sends one key click per character to the window, so text passes the behavior's key handling
    // instead of being set as a property.
    void Type(const char* text) {
        for (const char* c = text; *c != 0; ++c) {
            QTest::keyClick(window_, *c);
        }
    }
    QString Text(QQuickItem* item) const { return item->property("text").toString(); }
    // Focus may arrive only after events are processed, so this waits up to 2000 ms for it instead
    // of checking at once.
    void Focus(QQuickItem* item) {
        item->forceActiveFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return item->hasActiveFocus(); }, 2000));
    }

    QQuickItem* digits_ = nullptr;
    QQuickItem* edit_ = nullptr;
};

}  // namespace

// 1, 2 and the keypad 3 get through, while the letter, Shift+4 and Clear are dropped, which gives
// 123. Left then puts the caret between 2 and 3, so Backspace removes the 2 and leaves 13.
TEST_F(TextInputBehaviorsTest, TheDigitBoxTakesDigitsAndEditingKeysOnly) {
    LoadBoxes();
    Focus(digits_);
    Type("1a2");
    QTest::keyClick(window_, Qt::Key_3, Qt::KeypadModifier);
    QTest::keyClick(window_, Qt::Key_4, Qt::ShiftModifier);
    QTest::keyClick(window_, Qt::Key_Clear, Qt::KeypadModifier);  // keypad 5 without NumLock
    EXPECT_EQ(Text(digits_), "123");
    QTest::keyClick(window_, Qt::Key_Left);
    QTest::keyClick(window_, Qt::Key_Backspace);
    EXPECT_EQ(Text(digits_), "13");
}

TEST_F(TextInputBehaviorsTest, PasteTakesAsciiDigitTextWithinTheMaximumLength) {
    LoadBoxes();
    Focus(digits_);
    Type("12");
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("345");
    QTest::keyClick(window_, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Text(digits_), "12345");
    // This and the next two pastes must each leave 12345 as it is. The last one has one free place
    // for two digits and is dropped whole, not cut to fit.
    clipboard->setText(QString::fromUtf16(u"\u0661"));  // a digit, but not ASCII
    QTest::keyClick(window_, Qt::Key_V, Qt::ControlModifier);
    clipboard->setText("x");
    QTest::keyClick(window_, Qt::Key_V, Qt::ControlModifier);
    clipboard->setText("67");  // would make 7 of 6
    QTest::keyClick(window_, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Text(digits_), "12345");
    digits_->setProperty("cursorPosition", 0);
    // Selects the leading 12, so the paste replaces two characters with one: 12345 becomes 9345.
    // Shift+Insert covers the second paste shortcut.
    QMetaObject::invokeMethod(digits_, "select", Q_ARG(int, 0), Q_ARG(int, 2));
    clipboard->setText("9");
    QTest::keyClick(window_, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(Text(digits_), "9345");
}

TEST_F(TextInputBehaviorsTest, EnterRunsTheCommandWithTheBoxWhenItCanExecute) {
    LoadBoxes();
    auto* keys = Find<EditKeyBehavior>("editKeys");
    ASSERT_NE(keys, nullptr);
    // The command's second lambda reads this flag by reference, so changing it later switches the
    // same command from blocked to executable without setting it again.
    bool allowed = false;
    // Stays invalid until the command runs, so isValid tells whether it ran and the value tells
    // with which parameter.
    QVariant received;
    Orvel::UI::RelayCommand command([&](const QVariant& p) { received = p; },
                                    [&](const QVariant&) { return allowed; });
    keys->SetCommand(&command);
    Focus(edit_);
    QTest::keyClick(window_, Qt::Key_Return);
    EXPECT_FALSE(received.isValid()) << "ran while it could not execute";
    allowed = true;
    QTest::keyClick(window_, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(received.value<QObject*>(), edit_);
    // Cleared so that the Escape check can't pass or fail on the value left by the Enter press
    // before it.
    received = {};
    QTest::keyClick(window_, Qt::Key_Escape);
    EXPECT_FALSE(received.isValid());
    Type("ab");
    EXPECT_TRUE(keys->ClearText());
    EXPECT_EQ(Text(edit_), "");
}

// The same QML is loaded twice, first with the default device family and then as an Xbox, so the
// only difference between the two runs is the reported family. The clipboard is changed between
// the later boxes, and each box is focused once to trigger its own paste.
TEST_F(TextInputBehaviorsTest, XboxAutoPasteFillsAFocusedBoxOnAnXboxOnly) {
    using Orvel::Utils::UWP::Helper;
    const char* boxes = R"(
        import QtQuick
        import QtQuick.Controls
        import Orvel.UI.UWP.Interactions
        Window {
            width: 400; height: 200
            Column {
                TextField {
                    objectName: "text"; width: 300
                    Interaction.behaviors: [ XboxAutoPasteBehavior { isTextFormatSupported: true } ]
                }
                TextField {
                    objectName: "full"; width: 300; text: "kept"
                    Interaction.behaviors: [ XboxAutoPasteBehavior { isTextFormatSupported: true } ]
                }
                TextField {
                    objectName: "replace"; width: 300; text: "old"
                    Interaction.behaviors: [ XboxAutoPasteBehavior { canReplaceText: true; isTextFormatSupported: true } ]
                }
                TextField {
                    objectName: "both"; width: 300
                    Interaction.behaviors: [ XboxAutoPasteBehavior { isTextFormatSupported: true; isLinkFormatSupported: true } ]
                }
            }
        })";
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("magnet text");

    ASSERT_NE(Load(boxes), nullptr);  // the desktop: nothing happens
    auto* box = Find<QQuickItem>("text");
    Focus(box);
    EXPECT_EQ(Text(box), "");

    Helper::SetDeviceFamilySource([] { return std::optional<std::string>("Windows.Xbox"); });
    // Resets the source in a destructor because a failed ASSERT returns early; without it the Xbox
    // answer would leak into later tests in the same process.
    struct Restore {
        ~Restore() { Helper::SetDeviceFamilySource({}); }
    } restore;
    // The desktop window goes away first, so the Find calls below look in a freshly loaded window
    // whose behaviors were created under the Xbox source. The pointer is nulled so it does not
    // dangle while Load runs.
    delete window_;
    window_ = nullptr;
    ASSERT_NE(Load(boxes), nullptr);
    box = Find<QQuickItem>("text");
    Focus(box);
    EXPECT_EQ(Text(box), "magnet text");
    // The pasted text ends up selected, so typing would replace it.
    EXPECT_EQ(box->property("selectedText").toString(), "magnet text");

    // This box does not set canReplaceText, so its text survives, but focusing it still selects
    // that text.
    auto* full = Find<QQuickItem>("full");
    Focus(full);
    EXPECT_EQ(Text(full), "kept");
    EXPECT_EQ(full->property("selectedText").toString(), "kept");

    clipboard->setText("https://example.org/a.torrent");
    // With both formats supported, a link on the clipboard is pasted as it stands.
    auto* both = Find<QQuickItem>("both");
    Focus(both);
    EXPECT_EQ(Text(both), "https://example.org/a.torrent");

    // An empty clipboard still counts for a box with canReplaceText: its old text is cleared.
    clipboard->clear();
    auto* replace = Find<QQuickItem>("replace");
    Focus(replace);
    EXPECT_EQ(Text(replace), "");
}
