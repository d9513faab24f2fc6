/*
 * Drives the remove dialog and the text dialog with mouse and key events and checks which command
 * ran or which result came back. The fixture loads both into one window and gives the remove
 * dialog three commands that only count their runs. The text dialog answers through a callback,
 * which the window's QML records as the last result and the number of results. A dialog has to be
 * open before its buttons are looked up and clicked.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

#include "lib/utils/bindable/RelayCommand.h"
#include "tests/support/QuickTestSupport.h"

namespace {

using Orvel::UI::RelayCommand;

class DialogsTest : public Orvel::UI::Testing::QuickTest {
protected:
    void SetUp() override {
        QuickTest::SetUp();
        ASSERT_NE(Load(R"(import QtQuick
import QtQuick.Controls
import Rivulo.Views.Controls
Window {
    width: 800; height: 600; visible: true
    property int result: -1
    property int results: 0
    RemoveTorrentDialog { objectName: "Remove" }
    TextBoxContentDialog { id: textDialog; objectName: "Text"; prompt: "Add a link" }
    function showText() { results = 0; result = -1; textDialog.showAsync(function(r) { result = r; results++ }) }
}
)"),
                  nullptr);
        remove = Find<QObject>("Remove");
        ASSERT_NE(remove, nullptr);
        remove->setProperty("removeTorrentCommand", QVariant::fromValue<QObject*>(&removeTorrent));
        remove->setProperty("removeTorrentWithContentCommand", QVariant::fromValue<QObject*>(&removeWithContent));
        remove->setProperty("removeContentCommand", QVariant::fromValue<QObject*>(&removeContent));
    }
    // The search starts at the window's content item and not at the dialog, because an open
    // popup's items sit in the window's overlay.
    QQuickItem* Button(const char* name) {
        return FindItem(window_->contentItem(), QString::fromLatin1(name));
    }
    // `opened` turns true only when the popup has fully opened, so a click sent after this does
    // not meet a dialog still on its way in.
    void Show() {
        QMetaObject::invokeMethod(remove, "showAsync");
        ASSERT_TRUE(QTest::qWaitFor([&] { return remove->property("opened").toBool(); }));
    }
    QPoint Centre(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }
    // The sum over the three commands, so that a wrong command running shows up too.
    int All() const { return torrents + withContent + contents; }

    int torrents = 0, withContent = 0, contents = 0;
    RelayCommand removeTorrent{[this] { ++torrents; }};
    RelayCommand removeWithContent{[this] { ++withContent; }};
    RelayCommand removeContent{[this] { ++contents; }};
    QObject* remove = nullptr;
};

TEST_F(DialogsTest, EachShowingOfTheRemoveDialogRunsAtMostOneCommand) {
    Show();
    QQuickItem* withFiles = Button("RemoveWithContentButton");
    ASSERT_NE(withFiles, nullptr);
    // The button is pressed again and again while the dialog goes away; only the first click may
    // count.
    QTest::mouseDClick(window_, Qt::LeftButton, Qt::NoModifier, Centre(withFiles));
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, Centre(withFiles));
    EXPECT_EQ(withContent, 1);
    EXPECT_EQ(All(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !remove->property("visible").toBool(); }));

    Show();
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, Centre(Button("RemoveButton")));
    EXPECT_EQ(torrents, 1);
    Show();
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, Centre(Button("RemoveContentButton")));
    EXPECT_EQ(contents, 1);
    // The counters are not reset between showings: 1 + 1 + 1.
    EXPECT_EQ(All(), 3);
}

TEST_F(DialogsTest, EscapeOrCancelRunNoCommand) {
    Show();
    QTest::keyClick(window_, Qt::Key_Escape);
    // `visible` stays true until the popup has finished closing, so the next showing starts from a
    // closed dialog.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !remove->property("visible").toBool(); }));
    Show();
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, Centre(Button("CancelButton")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !remove->property("visible").toBool(); }));
    EXPECT_EQ(All(), 0);
}

TEST_F(DialogsTest, TheTextDialogsKeysAndPrefilledText) {
    QObject* text = Find<QObject>("Text");
    ASSERT_NE(text, nullptr);
    // showText sets `result` to -1 and `results` to 0 first, so what is read later belongs to the
    // latest opening.
    auto open = [&] {
        QMetaObject::invokeMethod(window_, "showText");
        EXPECT_TRUE(QTest::qWaitFor([&] { return text->property("opened").toBool(); }));
    };
    open();
    QQuickItem* primary = Button("PrimaryButton");
    ASSERT_NE(primary, nullptr);
    EXPECT_FALSE(primary->isEnabled());  // empty
    QTest::keyClick(window_, Qt::Key_Return);  // Enter in an empty box: still Primary
    EXPECT_EQ(window_->property("result").toInt(), 1);  // Primary

    open();
    QTest::keyClick(window_, Qt::Key_Escape);
    EXPECT_EQ(window_->property("result").toInt(), 2);  // Secondary, not None
    // Closing must not answer a second time after the key has.
    EXPECT_EQ(window_->property("results").toInt(), 1);

    // The text is set before the opening, which must select all of it, and being non-empty it
    // enables the primary button.
    text->setProperty("text", "magnet:?xt=urn:btih:aa");
    open();
    EXPECT_EQ(Button("TextBox")->property("selectedText").toString(), "magnet:?xt=urn:btih:aa");
    EXPECT_TRUE(primary->isEnabled());
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, Centre(Button("SecondaryButton")));
    EXPECT_EQ(window_->property("result").toInt(), 2);
    EXPECT_EQ(window_->property("results").toInt(), 1);
}

}  // namespace
