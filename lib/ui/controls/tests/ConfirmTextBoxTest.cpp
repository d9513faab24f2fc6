/*
 * Types into a ConfirmTextBox through real key and mouse events and checks which event it raises
 * and what text it shows afterwards. LoadBox builds a window with one box, with an optional QML
 * rule, and attaches handlers that write the three kinds of event into one list, so their order is
 * checked along with their text. Each test calls LoadBox first, because the other helpers use the
 * pointers it sets.
 */
#include <QQuickItem>

#include <string>
#include <vector>

#include "lib/ui/controls/ConfirmTextBox.h"
#include "lib/ui/controls/TemplatedControl.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;

namespace {

class ConfirmTextBoxTest : public QuickTest {
protected:
    // The rule is pasted into the QML as a property of the box, so it has to be a complete "name:
    // value" entry. With the default "" the box has no rule.
    void LoadBox(const char* rule = "") {
        QByteArray qml = R"(
            import QtQuick
            import Orvel.UI.UWP.Controls
            Window {
                width: 400; height: 100
                ConfirmTextBox { objectName: "box"; width: 360; confirmText: "film.part1.mkv"; @RULE@ }
            })";
        qml.replace("@RULE@", rule);
        ASSERT_NE(Load(qml), nullptr);
        box_ = Find<ConfirmTextBox>("box");
        ASSERT_NE(box_, nullptr);
        field_ = FindTemplatePart<QQuickItem>(box_, "EditText");
        ASSERT_NE(field_, nullptr);
        box_->TextConfirmed.Add([this](ConfirmTextBox&, const ConfirmTextEventArgs& e) { events_.push_back("confirmed:" + e.Text.toStdString()); });
        box_->TextDenied.Add([this](ConfirmTextBox&, const ConfirmTextEventArgs& e) { events_.push_back("denied:" + e.Text.toStdString()); });
        box_->TextCanceled.Add([this](ConfirmTextBox&, const ConfirmTextEventArgs& e) { events_.push_back("canceled:" + e.Text.toStdString()); });
    }
    // Replaces the whole text: Activate starts the editing, Ctrl+A and Backspace empty the field,
    // and then each character is sent as a key. An empty text just leaves the field empty.
    // Characters go through toLatin1, so only Latin-1 text can be typed.
    void Type(const QString& text) {
        box_->Activate();
        QTest::keyClick(window_, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window_, Qt::Key_Backspace);
        for (QChar c : text) {
            QTest::keyClick(window_, c.toLatin1());
        }
    }
    QString Selected() const { return field_->property("selectedText").toString(); }

    ConfirmTextBox* box_ = nullptr;
    QQuickItem* field_ = nullptr;
    // One entry for each event, as "kind:text", in the order they were raised.
    std::vector<std::string> events_;
};

}  // namespace

TEST_F(ConfirmTextBoxTest, EnterConfirmsEscapeCancelsAndRestores) {
    LoadBox();
    EXPECT_EQ(box_->EditText(), "film.part1.mkv");
    Type("movie.mkv");
    QTest::keyClick(window_, Qt::Key_Return);
    Type("other");
    // The event carries the typed "other", while the field goes back to the confirm text and not
    // to the "movie.mkv" confirmed before.
    QTest::keyClick(window_, Qt::Key_Escape);
    EXPECT_EQ(events_, (std::vector<std::string>{"confirmed:movie.mkv", "canceled:other"}));
    EXPECT_EQ(box_->EditText(), "film.part1.mkv");
    EXPECT_EQ(box_->ConfirmText(), "film.part1.mkv");  // never changed by the control

    Type("edited");
    box_->SetConfirmText(QStringLiteral("renamed.mkv"));  // replaces what is being edited
    EXPECT_EQ(box_->EditText(), "renamed.mkv");
}

TEST_F(ConfirmTextBoxTest, ARuleDeniesAndTheTextStays) {
    LoadBox("confirmRule: function(text) { return text.length > 0 }");
    Type("");
    QTest::keyClick(window_, Qt::Key_Enter);
    EXPECT_EQ(events_, (std::vector<std::string>{"denied:"}));
    EXPECT_EQ(box_->EditText(), "");

    // The QML rule would accept "a.txt", which isn't empty, so the denial at the end shows that
    // the C++ rule decides once it is set.
    box_->ConfirmRule = [](const QString& text) { return text.endsWith(".mkv"); };  // C++ wins
    Type("a.mkv");
    auto* confirm = FindTemplatePart<QQuickItem>(box_, "ConfirmButton");
    // The click needs window coordinates, so the centre of the button is mapped to the scene
    // first.
    QTest::mouseClick(window_, Qt::LeftButton, {}, confirm->mapToScene({confirm->width() / 2, confirm->height() / 2}).toPoint());
    EXPECT_EQ(events_.back(), "confirmed:a.mkv");
    Type("a.txt");
    QTest::keyClick(window_, Qt::Key_Return);
    EXPECT_EQ(events_.back(), "denied:a.txt");
}

TEST_F(ConfirmTextBoxTest, SelectionUpToTheLastCharacter) {
    LoadBox();
    // The text has two dots and the cut is at the last one: "film.part1" is selected, not "film".
    box_->SelectUntilLastCharacter(QChar('.'));
    EXPECT_EQ(Selected(), "film.part1");
    EXPECT_TRUE(field_->hasActiveFocus());
    box_->SetConfirmText(QStringLiteral("README"));
    // Without the character in the text there is nothing to cut at, and the whole text is
    // selected.
    box_->SelectUntilLastCharacter(QChar('.'));
    EXPECT_EQ(Selected(), "README");
    box_->SelectAll();
    EXPECT_EQ(Selected(), "README");
    Type("x");
    box_->ResetEditText();
    EXPECT_EQ(box_->EditText(), "README");
}
