// The pages' menu built from rule entries, offscreen: given its entries again (as each opening
// does), it holds exactly the new ones, a sub-menu among them, and not a leftover of the last.

#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>

#include <memory>

#include "app/Model/SettingsManager.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "app/shell/tests/ThemeTestSupport.h"
#include "app/shell/theme/ThemeManager.h"

Q_IMPORT_QML_PLUGIN(Rivulo_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_ViewsPlugin)

namespace Rivulo {
namespace {

QVariantMap Entry(const QString& key, const QString& text, QVariantList items = {}) {
    return {{"key", key}, {"text", text}, {"enabled", true}, {"highlighted", false}, {"tag", ""},
            {"separator", false}, {"items", items}};
}

QVariantMap Separator() { return {{"separator", true}}; }

// The menu in a window, and what it shows: each entry's text, "-" for a separator, "<title>…" for a
// sub-menu.
constexpr const char* MenuWindow = R"(import QtQuick
import QtQuick.Controls
import Rivulo.Views
ApplicationWindow {
    property alias menu: menu
    width: 400; height: 400; visible: true
    RuleMenu { id: menu }
    function shown() {
        const texts = []
        for (let i = 0; i < menu.count; ++i) {
            const sub = menu.menuAt(i)
            const item = menu.itemAt(i)
            texts.push(sub ? sub.title + "\u2026" : item instanceof MenuSeparator ? "-" : item.text)
        }
        return texts
    }
}
)";

class RuleMenuTest : public ::testing::Test {
protected:
    Testing::UiThread ui;
    Testing::ShellEnvironment environment;
    Model::SettingsManager settings;
    Model::ThemeManager manager{&settings};

    void SetUp() override {
        Model::ThemeManager::SetCurrent(&manager);
        engine = std::make_unique<QQmlEngine>();
        std::string why;
        window.reset(Testing::CreateWindow(*engine, MenuWindow, QUrl(), &why));
        ASSERT_TRUE(window) << why;
        menu = window->property("menu").value<QObject*>();
        ASSERT_NE(menu, nullptr);
    }
    void TearDown() override {
        window.reset();
        engine.reset();
        Model::ThemeManager::SetCurrent(nullptr);
    }

    std::string Shown() {
        QVariant texts;
        QMetaObject::invokeMethod(window.get(), "shown", Q_RETURN_ARG(QVariant, texts));
        return texts.toStringList().join("|").toStdString();
    }

    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QObject* menu = nullptr;
};

TEST_F(RuleMenuTest, GivenItsEntriesAgainItHoldsOnlyTheNewOnesSubMenuIncluded) {
    const QVariantList layout = {Entry("LargeView", "Large"), Entry("TableView", "Table")};
    const QVariantList first = {Entry("SelectAll", "Select all"), Separator(), Entry("Layout", "Layout", layout)};
    menu->setProperty("entries", first);
    EXPECT_EQ(Shown(), "Select all|-|Layout…");
    // The next opening: the same entries, then others.
    menu->setProperty("entries", first);
    EXPECT_EQ(Shown(), "Select all|-|Layout…");
    menu->setProperty("entries", QVariantList{Entry("Pause", "Pause all"), Entry("Stop", "Stop all")});
    EXPECT_EQ(Shown(), "Pause all|Stop all");
}

}  // namespace
}  // namespace Rivulo
