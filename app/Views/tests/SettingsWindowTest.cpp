// The speed-limit button and the status panel in a real window under Xvfb (run by the
// app_binary.FlyoutControlsWindow case, xcb, in a network namespace of the test's own), over the
// real model and engine: xdotool opens the button's flyout and picks "Low", which reaches the
// engine and leaves one bar in the icon; the panel counts the list's torrent. The shots stay in
// the test's shots folder. Offscreen (the other runs of this program) the case is skipped.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cstdlib>
#include <future>

#include "app/ViewModels/tests/ListTestSupport.h"
#include "app/shell/theme/ThemeManager.h"
#include "engine/client/TorrentManager.h"
#include "engine/core/EngineSettings.h"
#include "tests/support/app/NetworkNamespace.h"

namespace Rivulo::ViewModels::Testing {
namespace {

QQuickItem* Named(QQuickItem* root, const QString& name) {
    if (root == nullptr || root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = Named(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// Runs the command while the UI loop goes on (xdotool's input needs the window to answer).
bool RunAlongside(const std::string& command) {
    auto done = std::async(std::launch::async, [command] { return std::system(command.c_str()) == 0; });
    PumpUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000);
    return done.get();
}

class SettingsWindowTest : public ListTest {
protected:
    void SetUp() override {
        if (qgetenv("QT_QPA_PLATFORM") != "xcb" || std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "a window under Xvfb only (app_binary.FlyoutControlsWindow)";
        }
        std::string why;
        ASSERT_TRUE(Rivulo::Testing::EnterOwnNetworkNamespace(&why)) << why;
        ListTest::SetUp();
        settings.SetCurrentTheme("SilverTheme");  // a light theme, as the light window style
        theme = std::make_unique<Model::ThemeManager>(&settings);
        Model::ThemeManager::SetCurrent(theme.get());
        theme->Init(false);
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
    }
    void TearDown() override {
        window.reset();
        engine.reset();
        if (theme) {
            Model::ThemeManager::SetCurrent(nullptr);
            theme.reset();
        }
        if (manager) {
            ListTest::TearDown();
        }
    }
    // A click at the middle of the item, in screen coordinates.
    bool Click(const char* name) {
        QQuickItem* item = Named(window->contentItem(), QString::fromLatin1(name));
        EXPECT_NE(item, nullptr) << name;
        if (item == nullptr) {
            return false;
        }
        const QPoint at = window->mapToGlobal(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        return RunAlongside("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
    }
    // The window's picture as <name>.png in the shots folder; its colours (0 on failure).
    int Shoot(const std::string& name) {
        const std::filesystem::path folder = RIVULO_VIEWS_SHOTS_DIR;
        std::filesystem::create_directories(folder);
        const std::string file = (folder / (name + ".png")).string();
        const QPoint at = window->mapToGlobal(QPoint(0, 0));
        const std::string crop = std::to_string(window->width()) + "x" + std::to_string(window->height()) + "+" +
                                 std::to_string(at.x()) + "+" + std::to_string(at.y());
        if (!RunAlongside("import -window root -crop " + crop + " '" + file + "'")) {
            return 0;
        }
        const std::string count = (folder / (name + ".colours")).string();
        RunAlongside("identify -format %k '" + file + "' > '" + count + "'");
        return std::atoi(ModelTest::ReadText(count).c_str());
    }

    std::unique_ptr<Model::ThemeManager> theme;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(SettingsWindowTest, SpeedLimitButtonAndStatusPanelUnderRealInput) {
    StartEngine();
    Add(MakeTorrent("listed", 911));
    QQmlComponent component(engine.get());
    component.setData(R"(
import QtQuick
import QtQuick.Controls
import Rivulo.Shell
import Rivulo.Views.Controls
Window {
    width: 640; height: 420
    color: ThemeManager.theme ? ThemeManager.theme.backgroundColor : "white"
    Row {
        x: 20; y: 20; spacing: 40
        SpeedLimitControl { objectName: "SpeedLimit" }
        DownloadInfoControl { objectName: "Panel"; width: 280 }
    }
})",
                      QUrl(QStringLiteral("qrc:/settings-window-test.qml")));
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTest::qWait(300);

    QQuickItem* count = Named(Named(window->contentItem(), QStringLiteral("TorrentsCount")), QStringLiteral("ValueText"));
    ASSERT_NE(count, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return count->property("text").toString().contains(QLatin1Char('1')); }))
        << count->property("text").toString().toStdString();
    EXPECT_GE(Shoot("status-panel-and-speed-limit"), 3);

    ASSERT_TRUE(Click("DownloadLimitButton"));
    ASSERT_TRUE(PumpUntil([&] { return Named(window->contentItem(), QStringLiteral("LowSpeedButton")) != nullptr; }));
    QTest::qWait(300);
    EXPECT_GE(Shoot("speed-limit-flyout"), 3);
    ASSERT_TRUE(Click("LowSpeedButton"));
    ASSERT_TRUE(PumpUntil([&] { return settings.CurrentSpeedLimitPreset() == Model::SpeedLimitPreset::Low; }));
    EXPECT_EQ(manager->TorrentEngine()->Settings().GlobalMaxDownloadSpeed(), 512000);
    ASSERT_TRUE(PumpUntil([&] { return Named(window->contentItem(), QStringLiteral("Bar1"))->opacity() < 1.0; }));
    QTest::qWait(300);
    EXPECT_GE(Shoot("speed-limit-low"), 3);
}

}  // namespace
}  // namespace Rivulo::ViewModels::Testing
