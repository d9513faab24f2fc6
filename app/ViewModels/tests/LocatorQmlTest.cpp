// The view models as the markup reaches them, offscreen: the locator makes a new one per read, and
// the speed-limit choices are radio buttons bound both ways.

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "app/ViewModels/SpeedLimitControlViewModel.h"
#include "app/ViewModels/ViewModelLocator.h"
#include "app/ViewModels/tests/ListTestSupport.h"
#include "engine/core/EngineSettings.h"

namespace Rivulo::ViewModels::Testing {
namespace {

class LocatorQmlTest : public ListTest {
protected:
    // The window goes before the engine because its bindings and context belong to that engine.
    // Deleting a null window is harmless, so this also works when a test stopped before Load or
    // when Load failed.
    void TearDown() override {
        delete window;
        engine.reset();
        ListTest::TearDown();
    }
    // Compiles the markup with a fresh engine and keeps the root object in the fixture for
    // TearDown to delete, since the creator of a component's object owns it. A root that is not a
    // window, or markup that fails to compile, gives null and a recorded failure with the QML
    // errors. EXPECT does not stop the test, so callers wrap the call in ASSERT_TRUE before they
    // touch the window.
    QQuickWindow* Load(const char* qml, QVariantMap properties = {}) {
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine.get());
        component.setData(qml, QUrl(QStringLiteral("file:///locator.qml")));
        // Initial properties are set before the bindings first run, which is what lets markup
        // declare a required property such as vm.
        window = qobject_cast<QQuickWindow*>(component.createWithInitialProperties(properties));
        EXPECT_NE(window, nullptr) << component.errorString().toStdString();
        return window;
    }
    std::unique_ptr<QQmlEngine> engine;
    QQuickWindow* window = nullptr;
};

// The markup does the comparing and stores each answer in a property, so the C++ side needs just
// the finished values. The bindings have already run when Load returns.
TEST_F(LocatorQmlTest, EveryReadMakesANewViewModel) {
    ASSERT_TRUE(Load(R"(
        import QtQuick
        import Rivulo.ViewModels
        Window {
            property var first: ViewModelLocator.mainViewModel
            property var second: ViewModelLocator.mainViewModel
            property bool different: first !== second
            property bool bothMade: first !== null && second !== null
            property var prefs: ViewModelLocator.preferencesViewModel
            property int port: prefs.listenPort
            property var flyouts: ViewModelLocator.settingsFlyoutsViewModel
            property string version: flyouts.version
            property bool addPage: ViewModelLocator.addTorrentViewModel !== ViewModelLocator.addTorrentViewModel
            property bool viewer: ViewModelLocator.viewerViewModel !== null && ViewModelLocator.torrentInfoViewModel !== null
            property bool noFrame: ViewModelLocator.mainFrameViewModel === null
        })"));
    EXPECT_TRUE(window->property("bothMade").toBool());
    EXPECT_TRUE(window->property("different").toBool());
    EXPECT_TRUE(window->property("addPage").toBool());
    EXPECT_TRUE(window->property("viewer").toBool());
    EXPECT_TRUE(window->property("noFrame").toBool());  // the shell hands in how to make one
    EXPECT_EQ(window->property("port").toInt(), settings.ListenPort());
    // Three dots mean a version of four parts, in the shape 1.2.3.4.
    EXPECT_EQ(window->property("version").toString().count(QLatin1Char('.')), 3);
    auto* first = window->property("first").value<QObject*>();
    ASSERT_NE(first, nullptr);
    // With JavaScript ownership the engine's garbage collector frees each view model. Without it,
    // a locator that makes a new object per read would pile them up.
    EXPECT_EQ(QQmlEngine::objectOwnership(first), QQmlEngine::JavaScriptOwnership);
}

// Checks the binding in both directions: a real mouse click has to reach the stored preset and the
// running engine, and a preset stored from C++ has to reach the buttons. The toggled signal fires
// for user input alone, so a button that follows the view model does not write back and start a
// loop.
TEST_F(LocatorQmlTest, SpeedLimitRadioButtonsAreBoundBothWays) {
    StartEngine();
    SpeedLimitControlViewModel vm(nullptr, services);
    ASSERT_TRUE(Load(R"(
        import QtQuick
        import QtQuick.Controls
        Window {
            required property var vm
            Column {
                RadioButton { objectName: "unlimited"; checked: vm.isUnlimitedSelected; onToggled: vm.isUnlimitedSelected = checked }
                RadioButton { objectName: "low"; checked: vm.isLowSelected; onToggled: vm.isLowSelected = checked }
                RadioButton { objectName: "normal"; checked: vm.isNormalSelected; onToggled: vm.isNormalSelected = checked }
                RadioButton { objectName: "high"; checked: vm.isHighSelected; onToggled: vm.isHighSelected = checked }
                RadioButton { objectName: "custom"; checked: vm.isCustomSelected; onToggled: vm.isCustomSelected = checked }
            }
            property string icon: vm.speedIcon
        })",
                     {{QStringLiteral("vm"), QVariant::fromValue<QObject*>(&vm)}}));
    auto button = [&](const char* name) { return window->findChild<QQuickItem*>(QString::fromLatin1(name)); };
    ASSERT_NE(button("low"), nullptr);
    // Nothing has chosen a preset yet, so the starting state is custom, shown with four bars.
    EXPECT_TRUE(button("custom")->property("checked").toBool());
    EXPECT_EQ(window->property("icon").toString(), vm.FourBarsIcon);
    // The click below goes to window coordinates, so the window has to be large enough to contain
    // the button.
    window->resize(300, 300);

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The centre of the button in scene coordinates, which are also the window's own coordinates
    // that mouseClick expects.
    const QPointF at = button("low")->mapToScene(QPointF(button("low")->width() / 2, button("low")->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, at.toPoint());  // a click on "Low"
    ASSERT_TRUE(PumpUntil([&] { return settings.CurrentSpeedLimitPreset() == Model::SpeedLimitPreset::Low; }));
    EXPECT_EQ(settings.CurrentSpeedLimitPreset(), Model::SpeedLimitPreset::Low);
    // 512000 is 500 × 1024. The engine has to be running for this check, hence StartEngine at the
    // top.
    EXPECT_EQ(manager->TorrentEngine()->Settings().GlobalMaxDownloadSpeed(), 512000);
    vm.Update();  // the speed-limit control's refresh on the store's report
    // The buttons share one parent, which makes them exclusive, but the view model's own value has
    // to agree as well, or the next refresh would check "custom" again.
    EXPECT_FALSE(button("custom")->property("checked").toBool());
    EXPECT_EQ(window->property("icon").toString(), vm.OneBarIcon);

    settings.SetCurrentSpeedLimitPreset(Model::SpeedLimitPreset::High);  // from elsewhere
    vm.Update();  // as the speed-limit control does on the store's report: the buttons follow
    EXPECT_TRUE(button("high")->property("checked").toBool());
    EXPECT_FALSE(button("low")->property("checked").toBool());
    EXPECT_EQ(window->property("icon").toString(), vm.ThreeBarsIcon);
}

}  // namespace
}  // namespace Rivulo::ViewModels::Testing
