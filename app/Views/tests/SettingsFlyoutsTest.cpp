// The settings flyouts, the speed-limit button and the status panel in real QML windows, offscreen,
// over the real model and engine on loopback (the view models' list fixture): the speed-limit
// button's refresh (only for the preset, posted from the writing thread, dropped once the control
// is gone), the status panel's subscriptions, the preferences flyout's bindings and its remove-all
// question through the real message dialog, and the personalization and about flyouts.

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QPointer>
#include <QThread>

#include <thread>

#include "app/ViewModels/DownloadInfoViewModel.h"
#include "app/ViewModels/PreferencesViewModel.h"
#include "app/ViewModels/SettingsFlyoutsViewModel.h"
#include "app/ViewModels/SpeedLimitControlViewModel.h"
#include "app/ViewModels/tests/ListTestSupport.h"
#include "app/Views/Controls/PreferencesFlyoutCore.h"
#include "app/Views/Controls/SpeedLimitSettings.h"
#include "app/shell/theme/ThemeManager.h"
#include "engine/client/TorrentManager.h"
#include "engine/core/EngineSettings.h"
#include "lib/utils/ui/MessageDialogs.h"

namespace Rivulo::ViewModels::Testing {
namespace {

using Model::SpeedLimitPreset;

QQuickItem* FindItem(QQuickItem* root, const QString& name) {
    if (root == nullptr) {
        return nullptr;
    }
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = FindItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

QPoint Centre(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

// A dialog presenter that cannot show anything.
class BrokenDialogs final : public Orvel::UI::IMessageDialogPresenter {
public:
    Platform::Task<QString> ShowAsync(Orvel::UI::MessageDialogRequest) override {
        throw std::runtime_error("no window for the dialog");
    }
};

class SettingsFlyoutsTest : public ListTest {
protected:
    void SetUp() override {
        ListTest::SetUp();
        Model::ThemeManager::SetCurrent(&theme);
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
    }
    void TearDown() override {
        window.reset();
        engine.reset();
        QCoreApplication::processEvents();
        Model::ThemeManager::SetCurrent(nullptr);
        ListTest::TearDown();
    }

    // A window of the QML text with these initial properties, shown.
    bool Load(const QByteArray& qml, const QVariantMap& properties = {}) {
        QQmlComponent component(engine.get());
        component.setData(qml, QUrl(QStringLiteral("qrc:/flyouts-test.qml")));
        QObject* made = component.createWithInitialProperties(properties);
        window.reset(qobject_cast<QQuickWindow*>(made));
        EXPECT_NE(window, nullptr) << component.errorString().toStdString();
        if (!window) {
            delete made;
            return false;
        }
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }
    QQuickItem* Item(const char* name) const {
        QQuickItem* found = FindItem(window->contentItem(), QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void Click(const char* name) { QTest::mouseClick(window.get(), Qt::LeftButton, {}, Centre(Item(name))); }

    Model::ThemeManager theme{&settings};
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

// ---- the speed-limit button

constexpr const char* kSpeedLimitWindow = R"(
import QtQuick
import Rivulo.Views.Controls
Window {
    width: 400; height: 500
    required property var vm
    property alias control: control
    SpeedLimitControl { id: control; objectName: "SpeedLimit"; dataContext: vm }
})";

TEST_F(SettingsFlyoutsTest, SpeedLimitButtonRefreshesOnlyForThePresetOnTheUiThread) {
    StartEngine();
    SpeedLimitControlViewModel vm(nullptr, services);
    ASSERT_TRUE(Load(kSpeedLimitWindow, {{QStringLiteral("vm"), QVariant::fromValue<QObject*>(&vm)}}));
    auto* control = Item("SpeedLimit");
    auto* followed = control->property("settings").value<Views::SpeedLimitSettings*>();
    ASSERT_NE(followed, nullptr);
    ASSERT_TRUE(followed->Active());  // shown: it follows the store
    std::vector<bool> onUiThread;
    QObject::connect(followed, &Views::SpeedLimitSettings::refreshed,
                     [&] { onUiThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread()); });
    EXPECT_EQ(Item("Bar3")->opacity(), 1.0);  // custom without limits: four bars

    // Another option, even a limit, written on another thread: no refresh; a limit moves only
    // the limits shown (on the UI thread).
    QSignalSpy limits(followed, &Views::SpeedLimitSettings::limitsChanged);
    std::thread([&] { settings.SetListenPort(7001); }).join();
    std::thread([&] { settings.SetGlobalMaxUploadSpeed(300); }).join();
    Drain();
    EXPECT_TRUE(onUiThread.empty());
    EXPECT_EQ(limits.count(), 1);
    EXPECT_EQ(followed->UploadLimit(), 300);
    // The preset from another thread: one refresh, on the UI thread, and the icon follows.
    std::thread([&] { settings.SetCurrentSpeedLimitPreset(SpeedLimitPreset::Normal); }).join();
    ASSERT_TRUE(PumpUntil([&] { return !onUiThread.empty(); }));
    Drain();
    EXPECT_EQ(onUiThread, std::vector<bool>{true});
    EXPECT_EQ(Item("Bar1")->opacity(), 1.0);  // 5000 KB/s: two bars
    EXPECT_LT(Item("Bar2")->opacity(), 1.0);

    // Hidden it follows nothing; shown again it does.
    control->setVisible(false);
    EXPECT_FALSE(followed->Active());
    settings.SetCurrentSpeedLimitPreset(SpeedLimitPreset::High);
    Drain();
    EXPECT_EQ(onUiThread.size(), 1u);
    control->setVisible(true);
    EXPECT_TRUE(followed->Active());
    settings.SetCurrentSpeedLimitPreset(SpeedLimitPreset::Low);
    ASSERT_TRUE(PumpUntil([&] { return onUiThread.size() == 2; }));
}

TEST_F(SettingsFlyoutsTest, SpeedLimitFlyoutIsMadeOnFirstUseAndItsChoicesReachTheEngine) {
    StartEngine();
    SpeedLimitControlViewModel vm(nullptr, services);
    ASSERT_TRUE(Load(kSpeedLimitWindow, {{QStringLiteral("vm"), QVariant::fromValue<QObject*>(&vm)}}));
    auto* content = window->findChild<QQuickItem*>(QStringLiteral("FlyoutContent"));  // in the closed popup
    ASSERT_NE(content, nullptr);
    EXPECT_FALSE(content->property("active").toBool());  // not made before the first opening
    Click("DownloadLimitButton");
    ASSERT_TRUE(PumpUntil([&] { return FindItem(window->contentItem(), QStringLiteral("LowSpeedButton")) != nullptr; }));
    EXPECT_TRUE(content->property("active").toBool());
    QTest::qWait(50);  // the popup's opening
    EXPECT_TRUE(Item("CustomSpeedButton")->property("checked").toBool());
    EXPECT_TRUE(Item("CustomLimits")->isVisible());

    // A custom download limit typed in (a tap on the number, the digits, Enter): stored, and the
    // icon follows it at once.
    QQuickItem* download = Item("MaxDownloadElement");
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, Centre(FindItem(download, QStringLiteral("ReadValueItem"))));
    ASSERT_TRUE(PumpUntil([&] { return FindItem(download, QStringLiteral("EditValueItem"))->hasActiveFocus(); }));
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
    for (char digit : std::string("300")) {
        QTest::keyClick(window.get(), digit);
    }
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(PumpUntil([&] { return settings.GlobalMaxDownloadSpeed() == 300; }));
    EXPECT_EQ(manager->TorrentEngine()->Settings().GlobalMaxDownloadSpeed(), 300 * 1024);
    EXPECT_EQ(Item("Bar1")->opacity(), 0.25);  // at most 500 KB/s: one bar

    Click("LowSpeedButton");
    ASSERT_TRUE(PumpUntil([&] { return settings.CurrentSpeedLimitPreset() == SpeedLimitPreset::Low; }));
    EXPECT_EQ(manager->TorrentEngine()->Settings().GlobalMaxDownloadSpeed(), 512000);
    // The control's refresh (the store's report) unchecks Custom and hides the custom limits.
    ASSERT_TRUE(PumpUntil([&] { return !Item("CustomLimits")->isVisible(); }));
    EXPECT_FALSE(Item("CustomSpeedButton")->property("checked").toBool());
    EXPECT_TRUE(Item("LowSpeedButton")->property("checked").toBool());
    EXPECT_EQ(Item("Bar1")->opacity(), 0.25);  // one bar
    EXPECT_EQ(settings.GetOption(int32_t{0}, "GlobalMaxDownloadSpeed"), 300);  // the custom limit is kept
}

TEST_F(SettingsFlyoutsTest, SpeedLimitRefreshQueuedBeforeTheControlWentIsDropped) {
    SpeedLimitControlViewModel vm(nullptr, services);
    ASSERT_TRUE(Load(kSpeedLimitWindow, {{QStringLiteral("vm"), QVariant::fromValue<QObject*>(&vm)}}));
    QSignalSpy updated(&vm, &SpeedLimitControlViewModel::speedIconChanged);
    settings.SetCurrentSpeedLimitPreset(SpeedLimitPreset::High);  // the refresh is queued, not run
    EXPECT_EQ(updated.count(), 0);
    window.reset();  // the control goes before it runs
    Drain();
    EXPECT_EQ(updated.count(), 0);

    // With the control's own view model, which goes with it: the queued refresh finds nobody.
    ASSERT_TRUE(Load(R"(
import QtQuick
import Rivulo.Views.Controls
Window { width: 200; height: 100; SpeedLimitControl { objectName: "SpeedLimit" } })"));
    EXPECT_NE(Item("SpeedLimit")->property("viewModel").value<QObject*>(), nullptr);
    settings.SetCurrentSpeedLimitPreset(SpeedLimitPreset::Low);
    window.reset();
    Drain();
    EXPECT_EQ(settings.CurrentSpeedLimitPreset(), SpeedLimitPreset::Low);
}

// ---- the status panel

TEST_F(SettingsFlyoutsTest, StatusPanelShownTwiceKeepsOneSubscriptionAndAnAddCountsAtOnce) {
    StartEngine();
    DownloadInfoViewModel info(nullptr, services);
    ASSERT_TRUE(manager->TorrentRegistered.Empty());
    ASSERT_TRUE(Load(R"(
import QtQuick
import Rivulo.Views.Controls
Window {
    width: 300; height: 300
    required property var vm
    DownloadInfoControl { objectName: "Panel"; width: 300; dataContext: vm; isCompact: false }
})",
                     {{QStringLiteral("vm"), QVariant::fromValue<QObject*>(&info)}}));
    QQuickItem* panel = Item("Panel");
    QObject* timer = window->findChild<QObject*>(QStringLiteral("_updateTimer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(manager->TorrentRegistered.Empty());
    EXPECT_FALSE(manager->TorrentUnregistered.Empty());
    EXPECT_TRUE(timer->property("running").toBool());
    EXPECT_EQ(timer->property("interval").toInt(), 1000);

    panel->setVisible(false);  // unloaded: nothing followed, the timer stopped
    EXPECT_TRUE(manager->TorrentRegistered.Empty());
    EXPECT_TRUE(manager->TorrentUnregistered.Empty());
    EXPECT_FALSE(timer->property("running").toBool());
    panel->setVisible(true);
    EXPECT_FALSE(manager->TorrentRegistered.Empty());
    EXPECT_TRUE(timer->property("running").toBool());
    panel->setVisible(false);
    EXPECT_TRUE(manager->TorrentRegistered.Empty());  // one subscription each time, all removed
    panel->setVisible(true);

    // The timer far away: an add changes the count by the registration alone.
    timer->setProperty("interval", 3600 * 1000);
    Drain();
    auto* count = FindItem(Item("TorrentsCount"), QStringLiteral("ValueText"));
    ASSERT_NE(count, nullptr);
    const QString before = count->property("text").toString();
    EXPECT_NE(before.indexOf(QLatin1Char('0')), -1) << before.toStdString();
    Add(MakeTorrent("counted", 901));
    ASSERT_TRUE(PumpUntil([&] { return count->property("text").toString() != before; }));
    EXPECT_NE(count->property("text").toString().indexOf(QLatin1Char('1')), -1);
    EXPECT_FALSE(FindItem(Item("DhtInfo"), QStringLiteral("ValueText"))->property("text").toString().isEmpty());
    EXPECT_EQ(Item("TorrentsCount")->property("state").toString(), QStringLiteral("Normal"));

    // A data context of another type: no view model, nothing followed.
    SpeedLimitControlViewModel other(nullptr, services);
    panel->setProperty("dataContext", QVariant::fromValue<QObject*>(&other));
    EXPECT_EQ(panel->property("viewModel").value<QObject*>(), nullptr);
    EXPECT_TRUE(manager->TorrentRegistered.Empty());
    EXPECT_FALSE(timer->property("running").toBool());
    EXPECT_TRUE(count->property("text").toString().isEmpty());
    panel->setProperty("dataContext", QVariant::fromValue<QObject*>(&info));
    EXPECT_FALSE(manager->TorrentRegistered.Empty());
}

// ---- the preferences flyout

constexpr const char* kPreferencesWindow = R"(
import QtQuick
import Rivulo.Views.Controls
Window {
    width: 340; height: 2400
    required property var vm
    PreferencesFlyoutControl { objectName: "Flyout"; anchors.fill: parent; dataContext: vm }
})";

TEST_F(SettingsFlyoutsTest, PreferencesAreBoundBothWaysAndResetComesBack) {
    StartEngine();
    PreferencesViewModel prefs(nullptr, services);
    ASSERT_TRUE(Load(kPreferencesWindow, {{QStringLiteral("vm"), QVariant::fromValue<QObject*>(&prefs)}}));
    ASSERT_TRUE(PumpUntil([&] { return prefs.TargetFolder().has_value(); }));
    EXPECT_EQ(Item("DigitBox")->property("text").toString(), QStringLiteral("6881"));

    // A port typed and applied with Enter reaches the store and the engine's listener.
    QQuickItem* port = Item("DigitBox");
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, Centre(port));
    port->forceActiveFocus();
    QMetaObject::invokeMethod(port, "selectAll");
    for (char digit : std::string("7001")) {
        QTest::keyClick(window.get(), digit);
    }
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(PumpUntil([&] { return settings.ListenPort() == 7001; }));

    // A switch flipped by a click.
    QQuickItem* check = FindItem(Item("CheckHashAfterCompletion"), QStringLiteral("ToggleItem"));
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->property("checked").toBool());
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, Centre(check));
    ASSERT_TRUE(PumpUntil([&] { return settings.CheckHashAfterCompletion(); }));
    EXPECT_TRUE(manager->TorrentEngine()->Settings().CheckHashAfterCompletion());

    // The store changed elsewhere shows; Reset brings the defaults back into the controls.
    prefs.SetMaxConnections(42);
    ASSERT_TRUE(PumpUntil([&] { return FindItem(Item("MaxConnections"), QStringLiteral("ValueItem"))->property("text") == "42"; }));
    Click("ResetButton");
    ASSERT_TRUE(PumpUntil([&] { return !check->property("checked").toBool(); }));
    EXPECT_FALSE(settings.CheckHashAfterCompletion());
    EXPECT_EQ(settings.ListenPort(), 6881);
    ASSERT_TRUE(PumpUntil([&] { return Item("DigitBox")->property("text").toString() == QStringLiteral("6881"); }));
    ASSERT_TRUE(PumpUntil([&] {
        return FindItem(Item("MaxConnections"), QStringLiteral("ValueItem"))->property("text").toString() ==
               QString::number(PreferencesViewModel::DefaultMaxConnections());
    }));
}

TEST_F(SettingsFlyoutsTest, RemoveAllAsksFirstEscapeAndEnterKeepTheFilesOkRemovesThem) {
    StartEngine();
    auto made = MakeTorrent("kept", 902, {}, true, home / "downloads");
    Add(made);
    const fs::path file = home / "downloads" / "kept";
    ASSERT_TRUE(fs::exists(file));
    // The real dialog: MessageDialog.qml in this window.
    auto withDialogs = std::make_shared<ViewModelServices>(*services);
    PreferencesViewModel prefs(nullptr, withDialogs);
    ASSERT_TRUE(Load(kPreferencesWindow, {{QStringLiteral("vm"), QVariant::fromValue<QObject*>(&prefs)}}));
    withDialogs->Dialogs = std::make_shared<Orvel::UI::QmlMessageDialogPresenter>(window.get());
    auto* core = Item("Flyout")->property("core").value<Views::PreferencesFlyoutCore*>();
    ASSERT_NE(core, nullptr);
    QSignalSpy finished(core, &Views::PreferencesFlyoutCore::removeAllFinished);
    auto ask = [&] {
        Click("RemoveAllFilesButton");
        return PumpUntil([&] { return FindItem(window->contentItem(), QStringLiteral("command_OkButton")) != nullptr; });
    };

    ASSERT_TRUE(ask());
    QQuickItem* cancel = Item("command_CancelButton");
    QQuickItem* ok = Item("command_OkButton");
    // The dialog's row is laid out after its buttons are made: Cancel first once it has settled.
    PumpUntil([&] { return cancel->width() > 0 && ok->width() > 0 && Centre(cancel).x() < Centre(ok).x(); });
    EXPECT_LT(Centre(cancel).x(), Centre(ok).x());
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(PumpUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.at(0).at(0).toString(), QStringLiteral("CancelButton"));
    EXPECT_TRUE(fs::exists(file));

    ASSERT_TRUE(ask());
    QTest::qWait(100);  // the dialog's opening
    QTest::keyClick(window.get(), Qt::Key_Return);  // the default is Cancel too
    ASSERT_TRUE(PumpUntil([&] { return finished.count() == 2; }));
    EXPECT_EQ(finished.at(1).at(0).toString(), QStringLiteral("CancelButton"));
    EXPECT_TRUE(fs::exists(file));

    ASSERT_TRUE(ask());
    QTest::qWait(100);
    Click("command_OkButton");
    ASSERT_TRUE(PumpUntil([&] { return finished.count() == 3; }));
    EXPECT_EQ(finished.at(2).at(0).toString(), QStringLiteral("OkButton"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fakes.toasts->Shown().empty());
}

TEST_F(SettingsFlyoutsTest, RemoveAllDialogThatCannotShowIsReported) {
    auto broken = std::make_shared<ViewModelServices>(*services);
    broken->Dialogs = std::make_shared<BrokenDialogs>();
    PreferencesViewModel prefs(nullptr, broken);
    Views::PreferencesFlyoutCore core;
    core.SetViewModel(&prefs);
    Await(core.RemoveAllFilesAsync());
    ASSERT_TRUE(PumpUntil([&] { return !fakes.toasts->Shown().empty(); }));
    EXPECT_NE(ToastMessage(fakes.toasts->Shown().front()).find("no window for the dialog"), std::string::npos);
    EXPECT_FALSE(core.Asking());
}

// ---- the personalization and about flyouts

constexpr const char* kPersonalizationWindow = R"(
import QtQuick
import Rivulo.Views.Controls
Window {
    width: 340; height: 1400
    required property var vm
    PersonalizationFlyoutControl { objectName: "Flyout"; anchors.fill: parent; dataContext: vm }
})";

TEST_F(SettingsFlyoutsTest, PersonalizationStartsFromTheOptionsAndTilesChooseByTapEnterAndSpace) {
    settings.SetSearchEngineUrl("https://www.google.com/search?q=torrent {0}");
    settings.SetLanguage("en");
    SettingsFlyoutsViewModel flyouts(nullptr, services);
    ASSERT_TRUE(Load(kPersonalizationWindow, {{QStringLiteral("vm"), QVariant::fromValue<QObject*>(&flyouts)}}));
    QQuickItem* search = Item("SearchComboBox");
    ASSERT_TRUE(PumpUntil([&] { return search->property("currentIndex").toInt() == 2; }));  // Google, the stored one
    ASSERT_TRUE(PumpUntil([&] { return Item("LanguageComboBox")->property("currentIndex").toInt() == 1; }));  // English
    // The user's pick (in the list the box opens) reaches the store.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, Centre(search));
    auto* popup = search->property("popup").value<QObject*>();
    ASSERT_TRUE(PumpUntil([&] { return popup->property("opened").toBool(); }));
    QTest::keyClick(window.get(), Qt::Key_Down);
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(PumpUntil([&] { return settings.SearchEngineUrl() == "https://search.yahoo.com/search?p=torrent {0}"; }));

    auto chosen = [&] { return settings.GetRoamingOption(int32_t{-1}, "Background"); };
    Click("Background2");
    ASSERT_TRUE(PumpUntil([&] { return chosen() == 2; }));
    EXPECT_EQ(Item("Background2")->property("border").value<QObject*>()->property("width").toInt(), 2);
    EXPECT_EQ(Item("Background1")->property("border").value<QObject*>()->property("width").toInt(), 0);
    Item("Background3")->forceActiveFocus();
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(PumpUntil([&] { return chosen() == 3; }));
    Item("Background1")->forceActiveFocus();
    QTest::keyClick(window.get(), Qt::Key_Space);
    ASSERT_TRUE(PumpUntil([&] { return chosen() == 1; }));
    QTest::keyClick(window.get(), Qt::Key_A);  // any other key chooses nothing
    Drain();
    EXPECT_EQ(chosen(), 1);

    // A theme by a tap: the app's theme and its stored name.
    Click("Theme:NemoTheme");
    ASSERT_TRUE(PumpUntil([&] { return theme.CurrentTheme() && theme.CurrentTheme()->Name() == QStringLiteral("NemoTheme"); }));
    EXPECT_EQ(settings.CurrentTheme().value_or(""), "NemoTheme");
    EXPECT_FALSE(Item("GamepadController")->isVisible());  // not an Xbox

    // Hidden (unloaded), the selectors' reports reach nobody.
    QObject* searchCore = Item("SearchSelector")->property("core").value<QObject*>();
    ASSERT_NE(searchCore, nullptr);
    Item("Flyout")->setVisible(false);
    QMetaObject::invokeMethod(searchCore, "choose", Q_ARG(int, 0));
    Drain();
    EXPECT_EQ(settings.SearchEngineUrl(), "https://search.yahoo.com/search?p=torrent {0}");
    Item("Flyout")->setVisible(true);
    QMetaObject::invokeMethod(searchCore, "choose", Q_ARG(int, 0));
    ASSERT_TRUE(PumpUntil([&] { return settings.SearchEngineUrl() == "http://search.aol.com/aol/search?q=torrent {0}"; }));
}

TEST_F(SettingsFlyoutsTest, AboutShowsTheVersionAndLinksOnlyWithTheBrandsAddresses) {
    SettingsFlyoutsViewModel flyouts(nullptr, services);
    ASSERT_TRUE(Load(R"(
import QtQuick
import Rivulo.Views.Controls
Window {
    width: 340; height: 600
    required property var vm
    AboutFlyoutControl { objectName: "Flyout"; anchors.fill: parent; dataContext: vm }
})",
                     {{QStringLiteral("vm"), QVariant::fromValue<QObject*>(&flyouts)}}));
    EXPECT_NE(Item("VersionText")->property("text").toString().indexOf(flyouts.Version()), -1);
    EXPECT_EQ(Item("FlyoutTitle")->property("text").toString(), QStringLiteral("About"));
    // The links show only with the brand's addresses (this build has none).
    EXPECT_EQ(Item("MailSupportLink")->isVisible(), !flyouts.SupportEmail().isEmpty());
    EXPECT_EQ(Item("TwitterFollowLink")->isVisible(), !flyouts.TwitterUrl().isEmpty());
    EXPECT_EQ(Item("FacebookFollowLink")->isVisible(), !flyouts.FacebookUrl().isEmpty());
    EXPECT_EQ(Item("Flyout")->property("hasLinks").toBool(),
              !(flyouts.SupportEmail() + flyouts.TwitterUrl() + flyouts.FacebookUrl()).isEmpty());
}

// A view model of the script engine's would outlive the option store at exit: each flyout's own
// goes with it.
TEST_F(SettingsFlyoutsTest, FlyoutsOwnTheirViewModelsWhichGoWithThem) {
    ASSERT_TRUE(Load(R"(
import QtQuick
import Rivulo.Views.Controls
Window {
    width: 340; height: 600
    PreferencesFlyoutControl { objectName: "Preferences"; width: 300; height: 200 }
    PersonalizationFlyoutControl { objectName: "Personalization"; width: 300; height: 200 }
    AboutFlyoutControl { objectName: "About"; width: 300; height: 200 }
    SpeedLimitControl { objectName: "SpeedLimit" }
    DownloadInfoControl { objectName: "Panel" }
})"));
    std::vector<QPointer<QObject>> models;
    for (const char* name : {"Preferences", "Personalization", "About", "SpeedLimit", "Panel"}) {
        models.emplace_back(Item(name)->property("viewModel").value<QObject*>());
        EXPECT_NE(models.back(), nullptr) << name;
    }
    window.reset();
    for (const auto& model : models) {
        EXPECT_TRUE(model.isNull());
    }
}

}  // namespace
}  // namespace Rivulo::ViewModels::Testing
