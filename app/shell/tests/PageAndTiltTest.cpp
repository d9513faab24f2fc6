/*
 * Tests the base object behind pages, the walk up the visual tree and the tilt of pressed items,
 * with QML loaded from strings into a fresh engine for each test. Navigation goes from the frame
 * to the page's LayoutAwarePage, which tells the view model and the analytics recorder; the tests
 * read what those two wrote down. The tilt is checked first as plain arithmetic and then with
 * simulated mouse input on a visible window. The title bar, the current theme manager and the
 * tilt's return timing are static, so tests that change them first set the values they need.
 */
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickWindow>
#include <QAnimationDriver>
#include <QTest>

#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>

#include "app/Model/SettingsManager.h"
#include "app/shell/NavigationFrame.h"
#include "app/shell/common/LayoutAwarePage.h"
#include "app/shell/common/TiltEffect.h"
#include "app/shell/common/TreeHelpers.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "app/shell/tests/ThemeTestSupport.h"
#include "app/shell/theme/ThemeManager.h"

namespace Rivulo {
namespace {

using Common::LayoutAwarePage;
using Common::TiltEffect;

// A view model that records what the page base hands it.
class RecordingViewModel : public QObject {
    Q_OBJECT
public:
    // Notes the parameter and the direction, so a return with parameter "one" reads "one:back".
    Q_INVOKABLE void OnNavigatedTo(const QVariant& parameter, bool back) {
        calls.push_back(parameter.toString() + (back ? ":back" : ":new"));
    }
    Q_INVOKABLE void OnNavigatedFrom() { calls.push_back("from"); }
    QStringList calls;
};

class QuickFixture : public ::testing::Test {
protected:
    Testing::UiThread ui;  // first in, last out

protected:
    void SetUp() override {
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
    }
    void TearDown() override {
        // The loaded objects have to go before the engine that made them.
        root.reset();
        engine.reset();
    }
    // Root.qml need not exist: its path only serves as the base for relative URLs, so pages
    // written to the folder are found. The fixture owns the result, which stays valid until the
    // next Load or TearDown. The check here does not stop the test, so callers test for null
    // themselves.
    QObject* Load(const QByteArray& qml) {
        QQmlComponent component(engine.get());
        component.setData(qml, QUrl::fromLocalFile(QString::fromStdString((pages.Path() / "Root.qml").string())));
        root.reset(component.create());
        EXPECT_TRUE(root) << component.errorString().toStdString();
        return root.get();
    }

    Testing::ShellEnvironment environment;
    Testing::TempDir pages{"rivulo-pages"};
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> root;
};

using LayoutAwarePageTest = QuickFixture;

TEST_F(LayoutAwarePageTest, BackAndNewNavigationsReachTheViewModelAndAreReported) {
    auto analytics = std::make_shared<Testing::RecordingAnalytics>();
    Orvel::Analytics::AppAnalytics::SetCurrent(analytics);
    // The frame loads these by name as pages/FirstPage.qml and pages/SecondPage.qml, so they have
    // to be written before the first navigation.
    for (const char* name : {"FirstPage", "SecondPage"}) {
        std::ofstream(pages.Path() / (std::string(name) + ".qml")) << "import Rivulo.Shell\nLayoutAwarePage {}\n";
    }
    QObject* window = Load(R"(import QtQuick
import QtQuick.Controls
import Rivulo.Shell
ApplicationWindow {
    property alias frameWindow: frame
    width: 300; height: 300
    StackView { id: stack; anchors.fill: parent }
    NavigationFrame { id: frame; stackView: stack; pageBase: Qt.resolvedUrl(".") }
}
)");
    ASSERT_NE(window, nullptr);
    auto* frame = window->property("frameWindow").value<NavigationFrame*>();
    RecordingViewModel first;
    RecordingViewModel second;
    ASSERT_TRUE(frame->Navigate("FirstPage", "one"));
    QQuickItem* firstPage = frame->Content();
    // The view model is attached after the page has been navigated to, so its record has no entry
    // for the first arrival.
    firstPage->setProperty("viewModel", QVariant::fromValue<QObject*>(&first));
    auto* firstBase = firstPage->property("pageBase").value<LayoutAwarePage*>();
    ASSERT_NE(firstBase, nullptr);
    EXPECT_TRUE(firstBase->IsOnPage());
    EXPECT_EQ(firstBase->Frame(), frame);
    EXPECT_FALSE(firstBase->CanGoBack());

    ASSERT_TRUE(frame->Navigate("SecondPage", "two"));
    frame->Content()->setProperty("viewModel", QVariant::fromValue<QObject*>(&second));
    EXPECT_FALSE(firstBase->IsOnPage());
    auto* secondBase = frame->Content()->property("pageBase").value<LayoutAwarePage*>();
    EXPECT_TRUE(secondBase->CanGoBack());
    secondBase->GoBack();
    EXPECT_EQ(frame->Content(), firstPage);
    EXPECT_TRUE(firstBase->IsOnPage());
    // "from" was noted on leaving for the second page, "one:back" on return. The check stands
    // before GoForward, which leaves the page again.
    EXPECT_EQ(first.calls, (QStringList{"from", "one:back"}));
    firstBase->GoForward();
    EXPECT_EQ(frame->CurrentPageName(), "SecondPage");
    // Going back and forward counts as navigation too: two new visits, one back and one forward
    // make four events.
    EXPECT_EQ(analytics->Calls(), (std::vector<std::string>{"TrackEvent Navigate FirstPage", "TrackEvent Navigate SecondPage",
                                                            "TrackEvent Navigate FirstPage", "TrackEvent Navigate SecondPage"}));
}

TEST_F(LayoutAwarePageTest, TheTitleBarFollowsTheThemeOnlyForTheCurrentPage) {
    Model::SettingsManager settings;
    Model::ThemeManager manager(&settings);
    Model::ThemeManager::SetCurrent(&manager);
    auto task = manager.SetTheme(manager.Themes()[3]);  // Nemo
    // Setting a theme is asynchronous, and the colours compared below exist only once the task has
    // finished.
    ASSERT_TRUE(Testing::Finish(task));
    // The title bar is shared by all pages, so its update count is set back to zero before this
    // page is measured.
    LayoutAwarePage::ResetTitleBarForTesting();
    LayoutAwarePage page;
    page.SetIsViewExtendedIntoTitleBar(true);  // not on the page: nothing
    EXPECT_EQ(LayoutAwarePage::TitleBar().Updates, 0);
    // Back to a bar that is not extended, so that the first update on the page shows the theme's
    // solid colours.
    page.SetIsViewExtendedIntoTitleBar(false);
    page.OnNavigatedTo({}, 0);
    page.UpdateTitleBar();
    EXPECT_EQ(LayoutAwarePage::TitleBar().ButtonBackgroundColor, QColor::fromRgba(0xFF292F3D));
    EXPECT_EQ(LayoutAwarePage::TitleBar().ButtonInactiveBackgroundColor, QColor::fromRgba(0xFF394257));
    EXPECT_FALSE(LayoutAwarePage::TitleBar().ExtendViewIntoTitleBar);
    page.SetIsViewExtendedIntoTitleBar(true);
    // Under an extended view the buttons turn fully transparent, and the page shows through behind
    // them.
    EXPECT_EQ(LayoutAwarePage::TitleBar().ButtonBackgroundColor.alpha(), 0);
    EXPECT_TRUE(LayoutAwarePage::TitleBar().ExtendViewIntoTitleBar);
    page.OnNavigatedFrom();
    // From here the page is no longer current, so the count must stay as it is although the
    // property changes.
    const int updates = LayoutAwarePage::TitleBar().Updates;
    page.SetIsViewExtendedIntoTitleBar(false);
    EXPECT_EQ(LayoutAwarePage::TitleBar().Updates, updates);
    // The manager is a local object, so the static pointer to it is cleared before it goes.
    Model::ThemeManager::SetCurrent(nullptr);
}

TEST_F(LayoutAwarePageTest, PageTypeNamesComeFromTheirFiles) {
    std::ofstream(pages.Path() / "AddTorrentPage.qml") << "import QtQuick\nItem {}\n";
    QQmlComponent component(engine.get(), QUrl::fromLocalFile(QString::fromStdString((pages.Path() / "AddTorrentPage.qml").string())));
    std::unique_ptr<QObject> item(component.create());
    ASSERT_TRUE(item);
    // For an object from a QML file the name is the file's name without its ending; the plain C++
    // object below gives its class name without the namespace.
    EXPECT_EQ(LayoutAwarePage::PageTypeName(item.get()), "AddTorrentPage");
    RecordingViewModel plain;
    EXPECT_EQ(LayoutAwarePage::PageTypeName(&plain), "RecordingViewModel");
}

TEST_F(QuickFixture, VisualAncestorsRunNearestFirstAndStopAtTheWindowsRoot) {
    // The leaf sits in an unnamed item inside top, so the expected way up is that item, top, and
    // the window's content item.
    QObject* window = Load(R"(import QtQuick
Window {
    property Item leaf: leaf
    property Item top: top
    Item { id: top; Item { Item { id: leaf } } }
}
)");
    ASSERT_NE(window, nullptr);
    auto* leaf = window->property("leaf").value<QQuickItem*>();
    auto* top = window->property("top").value<QQuickItem*>();
    std::vector<QQuickItem*> ancestors;
    for (QQuickItem* item : Common::TreeHelpers::GetVisualAncestors(leaf)) {
        ancestors.push_back(item);
    }
    auto* content = qobject_cast<QQuickWindow*>(window)->contentItem();
    ASSERT_EQ(ancestors.size(), 3u);
    EXPECT_EQ(ancestors[0], leaf->parentItem());
    EXPECT_EQ(ancestors[1], top);
    EXPECT_EQ(ancestors[2], content);
    // Enumerating again starts again.
    EXPECT_EQ(*Common::TreeHelpers::GetVisualAncestors(leaf).begin(), leaf->parentItem());
    // The window's content item sits under the window's own root: no ancestors.
    auto none = Common::TreeHelpers::GetVisualAncestors(content);
    // The two iterators are equal at once, so a loop over the range would not run.
    EXPECT_TRUE(none.begin() == none.end());
    EXPECT_EQ(Common::TreeHelpers::GetVisualParent(nullptr), nullptr);
}

TEST(TiltRules, TheTiltOfATouchPoint) {
    // The largest tilt is 0.3 radians, about 17.19 degrees.
    const double full = 0.3 * 180 / std::numbers::pi;
    // The second argument is the centre of the item, so {50, 25} stands for one of 100 by 50. A
    // touch in the middle gives no rotation and the full depression of 25.
    auto centre = TiltEffect::ComputeTilt({50, 25}, {50, 25});
    ASSERT_TRUE(centre);
    EXPECT_DOUBLE_EQ(centre->RotationX, 0);
    EXPECT_DOUBLE_EQ(centre->RotationY, 0);
    EXPECT_DOUBLE_EQ(centre->Depression, 25);
    // A corner is as far out as possible in both directions: the full angle is shared equally,
    // about 8.59 degrees about each axis, and nothing is left for the depression.
    auto corner = TiltEffect::ComputeTilt({0, 0}, {50, 25});
    ASSERT_TRUE(corner);
    EXPECT_NEAR(std::abs(corner->RotationX) + std::abs(corner->RotationY), full, 1e-9);
    EXPECT_NEAR(full, 17.19, 0.01);
    EXPECT_DOUBLE_EQ(std::abs(corner->RotationX), std::abs(corner->RotationY));
    EXPECT_DOUBLE_EQ(corner->Depression, 0);
    EXPECT_GT(corner->RotationY, 0);  // left: positive about y
    EXPECT_LT(corner->RotationX, 0);  // top: negative about x
    // x = 500 counts as 100, the right edge, at half the height. That is half-way between the
    // centre and a corner in effect, so half the angle and half the depression remain: about 8.59
    // degrees and 12.5.
    auto outside = TiltEffect::ComputeTilt({500, 25}, {50, 25});  // clamped to the right edge
    ASSERT_TRUE(outside);
    EXPECT_NEAR(outside->RotationY, -full / 2, 1e-9);
    EXPECT_DOUBLE_EQ(outside->RotationX, 0);
    EXPECT_DOUBLE_EQ(outside->Depression, 12.5);
    EXPECT_FALSE(TiltEffect::ComputeTilt({0, 10}, {0, 25}));  // zero width: not a number
}

using TiltEffectTest = QuickFixture;

// The animation clock, moved by the test.
class ManualAnimationDriver : public QAnimationDriver {
public:
    qint64 elapsed() const override { return now; }
    // The time is moved before advance(), because running animations ask elapsed() for the new
    // time during that call.
    void Step(qint64 ms) {
        now += ms;
        advance();
    }
    qint64 now = 0;
};

TEST_F(TiltEffectTest, APressTiltsAndTheReturnLeavesNoTransforms) {
    // With no delay and no duration the item is flat and cleaned up as soon as the button is
    // released, so the checks need no waiting.
    TiltEffect::SetReturnTiming(0, 0);
    QObject* window = Load(R"(import QtQuick
import Rivulo.Shell
Window {
    width: 200; height: 200; visible: true
    property Item tile: tile
    property Item own: own
    Rectangle { id: tile; x: 0; y: 0; width: 100; height: 100; TiltEffect.isTiltEnabled: true
        Rectangle { anchors.fill: parent; anchors.margins: 10 } }
    Rectangle { id: own; x: 100; y: 100; width: 100; height: 100; TiltEffect.isTiltEnabled: true
        transform: Translate { x: 0 } }
}
)");
    ASSERT_NE(window, nullptr);
    auto* quick = qobject_cast<QQuickWindow*>(window);
    // Mouse events are sent to a window that is already on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(quick));
    auto* tile = window->property("tile").value<QQuickItem*>();
    auto* own = window->property("own").value<QQuickItem*>();

    QTest::mousePress(quick, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(TiltEffect::TiltedElement(), tile);
    // Tilting adds three transforms to the item and turns its layer on; the cleanup has to undo
    // both.
    EXPECT_EQ(QQmlListReference(tile, "transform").count(), 3);
    EXPECT_TRUE(tile->property("layer").value<QObject*>()->property("enabled").toBool());
    QTest::mouseMove(quick, QPoint(150, 50));  // outside: returns to flat, stays prepared
    EXPECT_EQ(QQmlListReference(tile, "transform").count(), 3);
    QTest::mouseMove(quick, QPoint(90, 90));  // back inside: tilted again
    QTest::mouseRelease(quick, Qt::LeftButton, {}, QPoint(90, 90));
    EXPECT_EQ(TiltEffect::TiltedElement(), nullptr);
    // The button was released while tilted, and neither the transforms nor the layer may remain.
    EXPECT_EQ(QQmlListReference(tile, "transform").count(), 0);
    EXPECT_FALSE(tile->property("layer").value<QObject*>()->property("enabled").toBool());

    // Released outside: the same cleanup.
    QTest::mousePress(quick, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseMove(quick, QPoint(190, 10));
    QTest::mouseRelease(quick, Qt::LeftButton, {}, QPoint(190, 10));
    EXPECT_EQ(QQmlListReference(tile, "transform").count(), 0);

    // An item with a transform of its own never tilts.
    QTest::mousePress(quick, Qt::LeftButton, {}, QPoint(150, 150));
    EXPECT_EQ(TiltEffect::TiltedElement(), nullptr);
    // The item's own Translate is still the only entry, so nothing was added to it or removed.
    EXPECT_EQ(QQmlListReference(own, "transform").count(), 1);
    QTest::mouseRelease(quick, Qt::LeftButton, {}, QPoint(150, 150));
    // The timing is static and would otherwise stay at zero for tests that run later.
    TiltEffect::SetReturnTiming(200, 100);
}

TEST_F(TiltEffectTest, TheReturnAnimationEndsInCleanupOnTheAnimationClock) {
    // The first number is the delay and the second the duration, both in milliseconds: the item
    // stays tilted until 200 and is flat at 300.
    TiltEffect::SetReturnTiming(200, 100);
    QObject* window = Load(R"(import QtQuick
import Rivulo.Shell
Window {
    width: 100; height: 100; visible: true
    property Item tile: tile
    Rectangle { id: tile; anchors.fill: parent; TiltEffect.isTiltEnabled: true }
}
)");
    auto* quick = qobject_cast<QQuickWindow*>(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(quick));
    auto* tile = window->property("tile").value<QQuickItem*>();
    ManualAnimationDriver clock;
    // Installed before the press, so that the return animation runs on this clock and not on real
    // time.
    clock.install();
    // Near a corner, because a press in the middle would give an angle of zero and nothing to
    // follow.
    QTest::mousePress(quick, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(quick, Qt::LeftButton, {}, QPoint(5, 5));
    QCoreApplication::processEvents();  // the animation registers with the clock
    // Looks the transform up again at each call. It may be used only while the tilt is prepared,
    // as the list is empty after the cleanup.
    auto angle = [&] { return QQmlListReference(tile, "transform").at(1)->property("angle").toDouble(); };
    const double pressed = angle();
    EXPECT_NE(pressed, 0);
    clock.Step(150);  // within the delay: still tilted
    EXPECT_EQ(QQmlListReference(tile, "transform").count(), 3);
    EXPECT_DOUBLE_EQ(angle(), pressed);
    // The clock now stands at 250, 50 into a return of 100, so about half of the angle should be
    // left. The tolerance is five percent of the pressed angle.
    clock.Step(100);  // half-way back
    EXPECT_NEAR(angle(), pressed / 2, std::abs(pressed) * 0.05);
    // This reaches 350, past the end at 300; the short step after it gives the cleanup one more
    // tick.
    clock.Step(100);
    clock.Step(16);
    // The clock is a local object and must not stay installed after the test.
    clock.uninstall();
    EXPECT_EQ(QQmlListReference(tile, "transform").count(), 0);
    EXPECT_EQ(TiltEffect::TiltedElement(), nullptr);
}

}  // namespace
}  // namespace Rivulo

#include "PageAndTiltTest.moc"
