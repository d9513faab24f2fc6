/*
 * Checks what a page built on BaseRivuloPage does with back requests, theme changes, window width,
 * sharing, its filter box and its panels. The fixture writes two QML pages to a temporary folder
 * and opens a window whose NavigationFrame finds them there by name. Tests then act on the page
 * through properties, invoked methods and real key or mouse events, and read the result from the
 * page's own state or from the `log` string that its overrides append to. The theme manager is
 * installed before the engine exists and removed after the engine is gone.
 */
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <fstream>
#include <memory>

#include "app/Model/SettingsManager.h"
#include "app/shell/NavigationFrame.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "app/shell/tests/ThemeTestSupport.h"
#include "app/shell/theme/ThemeManager.h"

// The plugins are linked in statically, so they have to be imported here for the QML texts'
// `import Rivulo.Shell` and `import Rivulo.Views` to resolve.
Q_IMPORT_QML_PLUGIN(Rivulo_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_ViewsPlugin)

namespace Rivulo {
namespace {

// A page on the page base that writes down what reaches its overrides.
constexpr const char* RecordingPage = R"(import QtQuick
import QtQuick.Controls
import Rivulo.Views
BaseRivuloPage {
    property string log
    property bool takeBack: true
    function onBackRequested(sender, args) { log += "back;"; args.handled = takeBack }
    function onMobileModeChangedOverride() { log += "mobile;" }
    function onNarrowViewChangedOverride() { log += "narrow;" }
    function onThemeChangedOverride() { log += "theme;" }
    TextField { id: box; objectName: "FilterBox"; visible: false; width: 100; height: 30 }
    Button { objectName: "Other"; y: 40; width: 50; height: 30 }
    Item { id: left; objectName: "Left"; Item { objectName: "Moved" } }
    Item { id: right; objectName: "Right" }
}
)";

class BaseRivuloPageTest : public ::testing::Test {
protected:
    // Declared first, so it is constructed before the fixture's other members and destroyed after
    // them.
    Testing::UiThread ui;

    // A failed ASSERT here skips the test body but TearDown still runs, so TearDown has to cope
    // with a window or engine that was never made.
    void SetUp() override {
        Model::ThemeManager::SetCurrent(&manager);
        // Tests start on theme 3; the command bar test moves to theme 0 and back and relies on the
        // two having different app bar colours.
        ASSERT_TRUE(Testing::Finish(manager.SetTheme(manager.Themes()[3])));
        std::ofstream(pages.Path() / "RecordingPage.qml") << RecordingPage;
        std::ofstream(pages.Path() / "OtherPage.qml") << "import Rivulo.Views\nBaseRivuloPage {}\n";
        engine = std::make_unique<QQmlEngine>();
        std::string why;
        // Root.qml is never written: its path only gives the inline text a base URL.
        // `Qt.resolvedUrl(".")` therefore yields the temporary folder, and
        // Navigate("RecordingPage") finds RecordingPage.qml in it.
        window.reset(Testing::CreateWindow(*engine, R"(import QtQuick
import QtQuick.Controls
import Rivulo.Shell
ApplicationWindow {
    property alias frameWindow: frame
    width: 1280; height: 800; visible: true
    StackView { id: stack; anchors.fill: parent }
    NavigationFrame { id: frame; stackView: stack; pageBase: Qt.resolvedUrl(".") }
}
)",
                                           QUrl::fromLocalFile(QString::fromStdString((pages.Path() / "Root.qml").string())),
                                           &why));
        ASSERT_TRUE(window) << why;
        frame = window->property("frameWindow").value<NavigationFrame*>();
        ASSERT_TRUE(frame->Navigate("RecordingPage"));
        page = frame->Content();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The order matters: the hook's holder and the window were created by the engine and must go
    // before it. The current theme manager is cleared last, because QML may read it until then and
    // it points at a fixture member about to be destroyed.
    void TearDown() override {
        hookHolder.reset();
        window.reset();
        engine.reset();
        Model::ThemeManager::SetCurrent(nullptr);
    }

    // The log accumulates until a test empties it, so expected strings include earlier entries: a
    // second back request gives "back;back;".
    QString Log() { return page->property("log").toString(); }
    template <typename... Args>
    QVariant Call(const char* method, const Args&... args) {
        // QML functions with untyped parameters take and return QVariant, hence the wrapping of
        // each argument. If the call fails, the test is marked failed but goes on with an invalid
        // QVariant.
        QVariant result;
        EXPECT_TRUE(QMetaObject::invokeMethod(page, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, QVariant(args))...))
            << method;
        return result;
    }
    // The promotion's hook, as QML sees it.
    QObject* PromotionHook() {
        // PromotionBack is reachable only by name from QML, so a small object exposes it as a
        // property. The holder stays in the fixture to keep that object alive.
        QQmlComponent component(engine.get());
        component.setData("import QtQml\nimport Rivulo.Views\nQtObject { readonly property QtObject hook: PromotionBack }\n", QUrl());
        hookHolder.reset(component.create());
        EXPECT_TRUE(hookHolder) << component.errorString().toStdString();
        return hookHolder ? hookHolder->property("hook").value<QObject*>() : nullptr;
    }
    // Searches by objectName through QObject children, not visual ones, and returns null when
    // nothing matches.
    QQuickItem* Item(const char* name) { return page->findChild<QQuickItem*>(QString::fromLatin1(name)); }

    Testing::ShellEnvironment environment;
    Model::SettingsManager settings;
    // Takes the address of `settings`, which therefore has to be declared above it.
    Model::ThemeManager manager{&settings};
    Testing::TempDir pages{"rivulo-page-base"};
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QObject> hookHolder;
    // Neither pointer owns its object. `page` stays on the first page even after a test navigates
    // to another.
    NavigationFrame* frame = nullptr;
    QQuickItem* page = nullptr;
};

TEST_F(BaseRivuloPageTest, ABackRequestThePromotionTookNeverReachesThePage) {
    QJSValue action = engine->evaluate("(function(sender, args) { args.handled = true })");
    QObject* hook = PromotionHook();
    ASSERT_NE(hook, nullptr);
    hook->setProperty("action", QVariant::fromValue(action));
    QTest::keyClick(window.get(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(Log(), "");

    // An empty action makes the hook decline, so the same key press now reaches the page.
    hook->setProperty("action", QVariant());
    QTest::keyClick(window.get(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(Log(), "back;");
    QTest::mouseClick(window.get(), Qt::BackButton, Qt::NoModifier, QPoint(600, 400));
    EXPECT_EQ(Log(), "back;back;");
    // With takeBack false the page's handler leaves `handled` false, and requestBack reports that
    // as its result.
    page->setProperty("takeBack", false);
    EXPECT_FALSE(Call("requestBack", QVariant::fromValue<QObject*>(page)).toBool());
}

TEST_F(BaseRivuloPageTest, TheCommandBarTakesTheThemesAppBarColourOnlyWhenNotTransparent) {
    // Passes for either an invalid or a null value: no colour is set yet.
    EXPECT_FALSE(page->property("commandBarBackground").isValid() &&
                 !page->property("commandBarBackground").isNull());
    page->setProperty("transparentCommandBar", false);
    EXPECT_EQ(page->property("commandBarBackground").value<QColor>(), manager.AppBarBackgroundColor());
    const QColor before = manager.AppBarBackgroundColor();
    ASSERT_TRUE(Testing::Finish(manager.SetTheme(manager.Themes()[0])));
    // Without this difference, the checks below would also pass on a stale colour.
    ASSERT_NE(manager.AppBarBackgroundColor(), before);
    EXPECT_EQ(page->property("commandBarBackground").value<QColor>(), manager.AppBarBackgroundColor());
    EXPECT_TRUE(Log().contains("theme;"));  // the selection colour changed with it

    // Covered by another page: no longer follows the theme.
    ASSERT_TRUE(frame->Navigate("OtherPage"));
    ASSERT_FALSE(page->property("pageBase").value<QObject*>()->property("isOnPage").toBool());
    page->setProperty("log", QString());
    ASSERT_TRUE(Testing::Finish(manager.SetTheme(manager.Themes()[3])));
    // The covered page still holds theme 0's colour while the manager is back on theme 3.
    EXPECT_NE(page->property("commandBarBackground").value<QColor>(), manager.AppBarBackgroundColor());
    EXPECT_EQ(Log(), "");
    QTest::keyClick(window.get(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(Log(), "");
}

TEST_F(BaseRivuloPageTest, MobileModeRunsTheMobileThenTheNarrowOverride) {
    EXPECT_FALSE(page->property("mobileMode").toBool());
    page->setProperty("mobileMode", true);
    EXPECT_EQ(Log(), "mobile;narrow;");
    page->setProperty("isNarrowView", true);
    // Only the last "narrow;" is new: isNarrowView runs its own override, while mobileMode ran
    // both.
    EXPECT_EQ(Log(), "mobile;narrow;narrow;");
    // The window's width sets both by default.
    QQuickItem* other = nullptr;
    // A fresh page is used because the first one's two properties were set by hand.
    ASSERT_TRUE(frame->Navigate("OtherPage"));
    other = frame->Content();
    window->resize(900, 800);
    EXPECT_TRUE(QTest::qWaitFor([&] { return other->property("isNarrowView").toBool(); }));
    // 900 is narrow but not mobile; 500 is mobile as well. The wait above ensures the resize has
    // been handled before this check.
    EXPECT_FALSE(other->property("mobileMode").toBool());
    window->resize(500, 800);
    EXPECT_TRUE(QTest::qWaitFor([&] { return other->property("mobileMode").toBool(); }));
}

TEST_F(BaseRivuloPageTest, TheShareSheetOffersCopyMagnetLinkOnlyWithAnApplicationLink) {
    QJSValue offer = engine->evaluate(R"((function(page, link) {
        const request = { data: link ? { applicationLink: link } : {}, providers: [] }
        page.onShareProvidersRequested(request)
        return request.providers.map(p => p.title + "|" + p.icon).join(",")
    }))");
    QJSValue jsPage = engine->newQObject(page);
    // newQObject can hand an object without a parent to the JavaScript garbage collector; this
    // keeps the page under C++ ownership.
    QQmlEngine::setObjectOwnership(page, QQmlEngine::CppOwnership);
    // An undefined link makes `data` an empty object, so no provider is added and the joined
    // string is empty.
    EXPECT_EQ(offer.call({jsPage, QJSValue()}).toString(), "");
    EXPECT_EQ(offer.call({jsPage, QJSValue("magnet:?xt=urn:btih:aa")}).toString(),
              "CopyMagnetLink|qrc:/Assets/StoreLogo.png");
}

TEST_F(BaseRivuloPageTest, TheCompactFilterButtonShowsFocusesAndHidesTheBox) {
    QQuickItem* box = Item("FilterBox");
    ASSERT_NE(box, nullptr);
    Call("hanldeCompactFilterButtonClick", QVariant::fromValue<QObject*>(box));
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->hasActiveFocus());
    Call("hanldeCompactFilterButtonClick", QVariant::fromValue<QObject*>(box));
    EXPECT_FALSE(box->isVisible());

    Call("hanldeCompactFilterButtonClick", QVariant::fromValue<QObject*>(box));
    ASSERT_TRUE(box->hasActiveFocus());
    // Losing focus while empty hides the box without another click.
    Item("Other")->forceActiveFocus();
    EXPECT_FALSE(box->isVisible());
    // The handlers went with it: showing it again and typing keeps it shown.
    Call("hanldeCompactFilterButtonClick", QVariant::fromValue<QObject*>(box));
    QTest::keyClick(window.get(), Qt::Key_A);
    EXPECT_TRUE(box->isVisible());
    // The key goes to whatever has focus, so the text also proves the box was focused.
    EXPECT_EQ(box->property("text").toString(), "a");

    // A box not yet laid out takes the focus once it has a size.
    Item("Other")->forceActiveFocus();
    box->setWidth(0);
    Call("hanldeCompactFilterButtonClick", QVariant::fromValue<QObject*>(box));
    Item("Other")->forceActiveFocus();
    EXPECT_FALSE(box->isVisible());
    box->setVisible(true);
    box->setWidth(100);
    // The test itself focuses only Other, so the box can hold focus here only because the page
    // gave it.
    EXPECT_TRUE(box->hasActiveFocus());
}

TEST_F(BaseRivuloPageTest, MovingAnElementBetweenPanels) {
    QQuickItem* left = Item("Left");
    QQuickItem* right = Item("Right");
    QQuickItem* moved = Item("Moved");
    auto move = [&](QQuickItem* element, QQuickItem* from, QQuickItem* to) {
        Call("moveElementFromPanelToPanel", QVariant::fromValue<QObject*>(element), QVariant::fromValue<QObject*>(from),
             QVariant::fromValue<QObject*>(to));
    };
    move(moved, left, left);
    EXPECT_EQ(moved->parentItem(), left);
    move(moved, left, right);
    EXPECT_EQ(moved->parentItem(), right);
    EXPECT_FALSE(left->childItems().contains(moved));
    // `moved` is in `right` by now, so naming `left` as its source must change nothing.
    move(moved, left, page);  // not the source's: it keeps its panel
    EXPECT_EQ(moved->parentItem(), right);
    // Clears only the visual parent; the QObject parent remains, so the item stays alive.
    moved->setParentItem(nullptr);
    move(moved, left, right);  // not the source's but free: appended
    EXPECT_EQ(moved->parentItem(), right);
}

}  // namespace
}  // namespace Rivulo
