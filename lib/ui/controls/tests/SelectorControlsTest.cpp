/*
 * Loads the language and search engine selectors into a window and checks which entry they show
 * and which values they report. LoadSelectors puts the starting values into the QML text, where
 * both controls receive them through initSelection, and the controls' handlers append reported
 * values to two arrays on the window. The tests then compare the combo boxes with those arrays,
 * since a value set from code and one picked by the user differ in being reported. The last test
 * drives SearchSelectorCore without a window.
 */
#include <QQuickItem>
#include <QSignalSpy>

#include "lib/ui/controls/SelectorControls.h"
#include "lib/ui/controls/tests/Shots.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::Controls;
using Orvel::UI::Testing::QuickTest;

namespace {

class SelectorControlsTest : public QuickTest {
protected:
    void LoadSelectors(const char* language, const char* engine) {
        QByteArray qml = R"(
            import QtQuick
            import Orvel.UI.UWP.Controls
            Window {
                width: 400; height: 300
                property var languages: []
                property var engines: []
                Column {
                    LanguageSelectionControl {
                        objectName: "language"; width: 300
                        Component.onCompleted: initSelection("LANGUAGE")
                        onLanguageChangedHandler: (value) => languages.push(value)
                    }
                    SearchSelectorControl {
                        objectName: "search"; width: 300
                        Component.onCompleted: initSelection("ENGINE")
                        onSearchChangedHandler: (value) => engines.push(value)
                    }
                }
            })";
        // The replacement is case-sensitive, so the capital placeholders are filled in while names
        // such as LanguageSelectionControl and objectName: "language" stay as they are.
        qml.replace("LANGUAGE", language).replace("ENGINE", engine);
        ASSERT_NE(Load(qml), nullptr);
        languageBox_ = Find<QQuickItem>("LanguageComboBox");
        searchBox_ = Find<QQuickItem>("SearchComboBox");
        ASSERT_NE(languageBox_, nullptr);
        ASSERT_NE(searchBox_, nullptr);
        // The engine list may be filled after loading, so the helper waits for its 5 entries
        // before a test reads an index or text.
        ASSERT_TRUE(QTest::qWaitFor([&] { return searchBox_->property("count").toInt() == 5; }, 2000));
    }
    QStringList Reported(const char* name) const { return window_->property(name).toStringList(); }

    QQuickItem* languageBox_ = nullptr;
    QQuickItem* searchBox_ = nullptr;
};

}  // namespace

TEST_F(SelectorControlsTest, TheSystemDefaultAndAKnownEngineAreSelectedSilently) {
    LoadSelectors("", "https://www.google.com/search?q=torrent {0}");
    EXPECT_EQ(languageBox_->property("currentIndex").toInt(), 0);
    // Google is the third of the five engines, hence index 2.
    EXPECT_EQ(searchBox_->property("currentIndex").toInt(), 2);
    EXPECT_EQ(searchBox_->property("currentText").toString(), "Google");
    EXPECT_TRUE(Reported("languages").isEmpty());
    EXPECT_TRUE(Reported("engines").isEmpty());
}

TEST_F(SelectorControlsTest, AnUnknownLanguageSelectsNothingAndAnUnknownEngineFallsBackOnce) {
    LoadSelectors("xx", "https://search.invalid/?q={0}");
    EXPECT_EQ(languageBox_->property("currentIndex").toInt(), -1);
    EXPECT_EQ(searchBox_->property("currentText").toString(), "AOL");
    // The fallback is reported with its value, so the owner learns that its engine was replaced. A
    // single entry in the list also shows that this happened once.
    EXPECT_EQ(Reported("engines"), QStringList{"http://search.aol.com/aol/search?q=torrent {0}"});
    EXPECT_TRUE(Reported("languages").isEmpty());
}

TEST_F(SelectorControlsTest, APickIsReportedOnceAndAnInitFromCodeIsNot) {
    LoadSelectors("", "https://www.bing.com/search?q=torrent {0}");
    // The key events go to the item with focus, so the combo box needs it before Space can open
    // the popup.
    searchBox_->forceActiveFocus();
    QTest::keyClick(window_, Qt::Key_Space);  // opens the popup
    ASSERT_TRUE(QTest::qWaitFor([&] { return searchBox_->property("popup").value<QObject*>()->property("opened").toBool(); }, 2000));
    // The popup is open by now, so Down moves the highlight from Bing, at index 1, to Google, and
    // Return picks it.
    QTest::keyClick(window_, Qt::Key_Down);
    Orvel::UI::UWP::Controls::Testing::KeepShot(window_->grabWindow(), "search-selector-open");
    QTest::keyClick(window_, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Reported("engines").isEmpty(); }, 2000));
    EXPECT_EQ(Reported("engines").join(" | ").toStdString(), "https://www.google.com/search?q=torrent {0}");
    // The shown text must follow the new value while the reported list stays at the one entry from
    // the pick.
    QMetaObject::invokeMethod(Find<QQuickItem>("search"), "initSelection",
                              Q_ARG(QVariant, QVariant(QStringLiteral("https://search.yahoo.com/search?p=torrent {0}"))));
    EXPECT_EQ(searchBox_->property("currentText").toString(), "Yahoo!");
    EXPECT_EQ(Reported("engines").size(), 1);
}

TEST(SearchSelectorCoreTest, OwnerValuesAreUsedUnchanged) {
    SearchSelectorCore core;
    core.SearchValues = std::vector<SelectorEntry>{{"Mine", "https://mine.invalid/?q={0}"}};
    core.initSelection("https://mine.invalid/?q={0}");
    // The selection is set before the entries are loaded, and load must still lead to index 0. One
    // entry in the end shows that the five defaults weren't added.
    core.load();
    ASSERT_EQ(core.Entries().size(), 1u);
    EXPECT_EQ(core.SelectedIndex(), 0);
}
