/*
 * Drives the settings, speed limit and navigation view models against a real settings store with
 * faked platform services, and checks what they store and what they announce. Each test builds its
 * view models from the services prepared by ListTest, then compares the view model with the store
 * behind it and with recorded signals or property names. The current theme manager and the device
 * family source are process-wide, so a test that installs one relies on the fixture to clear it.
 * Work that a view model posts needs a turn of the UI loop before its result can be checked.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/ViewModels/NavigationControlViewModel.h"
#include "app/ViewModels/SettingsFlyoutsViewModel.h"
#include "app/ViewModels/SpeedLimitControlViewModel.h"
#include "app/ViewModels/tests/ListTestSupport.h"
#include "app/shell/theme/ThemeManager.h"
#include "engine/core/EngineSettings.h"
#include "lib/utils/uwp/Helper.h"

using namespace Rivulo::ViewModels;
using namespace Rivulo::ViewModels::Testing;
using Rivulo::Model::SpeedLimitPreset;

namespace {

// The names a bindable object announced, in order.
struct Announced {
    // The handler captures this, so the recorder has to stay at one address while subscribed. The
    // observed object must outlive it, because the destructor removes the token there; declaring
    // the recorder after the view model gives that order.
    explicit Announced(Orvel::UI::BindableBase& object) : object_(object) {
        token_ = object.PropertyChanged.Add(
            [this](Orvel::UI::BindableBase&, const Orvel::Utils::PropertyChangedEventArgs& args) { names.push_back(args.PropertyName); });
    }
    ~Announced() { object_.PropertyChanged.Remove(token_); }
    std::vector<std::string> names;

private:
    Orvel::UI::BindableBase& object_;
    uint64_t token_ = 0;
};

class FlyoutsTest : public ListTest {
protected:
    // The theme tests install a manager that lives in the test body, so the current pointer is
    // cleared before the base teardown runs the event loop.
    void TearDown() override {
        Rivulo::Model::ThemeManager::SetCurrent(nullptr);
        Orvel::Utils::UWP::Helper::SetDeviceFamilySource({});
        ListTest::TearDown();
    }
};

TEST_F(FlyoutsTest, LanguageChangeShowsTheRestartTextOfTheChosenLanguage) {
    settings.SetLanguage("en");
    SettingsFlyoutsViewModel vm(nullptr, services);
    QSignalSpy shown(&vm, &SettingsFlyoutsViewModel::showRestartMessageChanged);
    vm.ChangeLanguage(QStringLiteral("en"));  // already stored
    EXPECT_FALSE(vm.ShowRestartMessage());
    EXPECT_EQ(shown.count(), 0);

    vm.ChangeLanguage(QStringLiteral("de-DE"));
    EXPECT_EQ(settings.Language(), "de-DE");
    EXPECT_TRUE(vm.ShowRestartMessage());
    // The hint is looked up in the language just chosen, while GetString still answers in the
    // running one, so the two texts differ until a restart.
    EXPECT_EQ(vm.RestartMessage(), QStringLiteral("Starten Sie die App neu, um die neue Sprache zu verwenden."));
    EXPECT_EQ(ViewModelBase::GetString("RestartApplication"), QStringLiteral("Restart the app to use the new language."));

    vm.ChangeLanguage(QStringLiteral("fr"));  // the app has no French texts: the hint stays as it was
    EXPECT_EQ(settings.Language(), "fr");
    EXPECT_EQ(vm.RestartMessage(), QStringLiteral("Starten Sie die App neu, um die neue Sprache zu verwenden."));

    // The {0} placeholder must reach the store unchanged.
    vm.ChangeSearch(QStringLiteral("https://search.example/?q=torrent {0}"));
    EXPECT_EQ(settings.SearchEngineUrl(), "https://search.example/?q=torrent {0}");
}

TEST_F(FlyoutsTest, BordersMarkTheChosenBackgroundAndABackdropOptionFollowsAPhoto) {
    settings.SetBackground(2);
    SettingsFlyoutsViewModel vm(nullptr, services);
    // The two borders of a tile exclude each other: tile 2 gets 2 and 0, the other five get 0 and
    // 1.
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(vm.GetBackgroundSelectedBorderThickness(n), n == 2 ? QStringLiteral("2") : QStringLiteral("0")) << n;
        EXPECT_EQ(vm.GetBackgroundBorderThickness(n), n == 2 ? QStringLiteral("0") : QStringLiteral("1")) << n;
    }
    EXPECT_EQ(vm.BackgroundSelectedBorder2(), QStringLiteral("2"));
    EXPECT_EQ(vm.BackgroundBorder5(), QStringLiteral("1"));
    Announced announced(vm);
    vm.UpdateBackgroundSelection();
    // Six tiles with two borders each make 12 names. The selected borders come first, so index 6
    // is where the plain borders start.
    ASSERT_EQ(announced.names.size(), 12u);
    EXPECT_EQ(announced.names.front(), "BackgroundSelectedBorder0");
    EXPECT_EQ(announced.names[6], "BackgroundBorder0");

    // The manager is made current before the second view model is built, so that one can follow
    // it. Being declared earlier, it also outlives that view model.
    Rivulo::Model::ThemeManager theme(&settings);
    Rivulo::Model::ThemeManager::SetCurrent(&theme);
    SettingsFlyoutsViewModel following(nullptr, services);
    // Switched on first, so that finding it off below proves that the photo background reset it.
    settings.SetIsHostBackDropEnabled(true);
    auto photo = theme.SetBackgroundAsync(4, false);
    PumpUntil([&] { return photo.IsCompleted(); });
    ASSERT_TRUE(theme.IsPhotoBackground());
    // Attached after the photo has been set, so signals from the setup are not counted. The check
    // accepts repeats, since one refresh may announce more than once.
    QSignalSpy visible(&following, &SettingsFlyoutsViewModel::isHostBackDropVisibleChanged);
    theme.InvalidateBackgroundColors();
    EXPECT_FALSE(settings.IsHostBackDropEnabled());  // a photo turns the backdrop option off
    EXPECT_GE(visible.count(), 1);
    EXPECT_FALSE(following.IsHostBackDropVisible());  // no host backdrop on this platform
}

TEST_F(FlyoutsTest, TheFlyoutStopsFollowingTheStoresWhenItGoes) {
    Rivulo::Model::ThemeManager theme(&settings);
    Rivulo::Model::ThemeManager::SetCurrent(&theme);
    // Held by pointer so that it can be destroyed in the middle of the test while the settings and
    // the theme live on.
    auto vm = std::make_unique<SettingsFlyoutsViewModel>(nullptr, services);
    // Counts recomputations of the theme: one through the view model's reaction to the settings,
    // none after it is gone, one from the direct call, two in total.
    QSignalSpy colours(&theme, &Rivulo::Model::ThemeManager::isPhotoBackgroundChanged);
    settings.SetIsHostBackDropEnabled(true);  // followed: the item colours are recomputed
    EXPECT_EQ(colours.count(), 1);
    vm.reset();
    settings.SetIsHostBackDropEnabled(false);  // nobody follows any more (ASan: nothing freed is touched)
    theme.InvalidateBackgroundColors();
    EXPECT_EQ(colours.count(), 2);  // only the direct call
    // Runs what is still queued, so that a late delivery to the destroyed view model would surface
    // inside this test.
    QCoreApplication::processEvents();
}

TEST_F(FlyoutsTest, GamepadTileAndLinks) {
    SettingsFlyoutsViewModel vm(nullptr, services);
    EXPECT_FALSE(vm.IsGamepadControllerEnabled());
    vm.SetIsGamepadControllerEnabled(false);  // off an Xbox nothing happens
    // True is the fallback for a key that was never written, so this fails if the call above
    // stored false.
    EXPECT_TRUE(settings.GetOption(true, "IsGamepadControllerEnabled"));
    EXPECT_FALSE(vm.ShowGamepadRestartMessage());
    // The same settings now read as enabled with nothing written in between: the device family
    // gates the getter as well as the setter.
    Orvel::Utils::UWP::Helper::SetDeviceFamilySource([] { return std::optional<std::string>("Windows.Xbox"); });
    EXPECT_TRUE(vm.IsGamepadControllerEnabled());
    vm.SetIsGamepadControllerEnabled(false);
    EXPECT_FALSE(settings.IsGamepadControllerEnabled());
    EXPECT_TRUE(vm.ShowGamepadRestartMessage());

    EXPECT_FALSE(vm.IsTransparentTileEnabled());
    vm.SetIsTransparentTileEnabled(true);
    // The tile is pinned by posted work, so the loop has to run before the state is read.
    Drain();
    EXPECT_TRUE(vm.IsTransparentTileEnabled());
    vm.SetIsTransparentTileEnabled(true);  // pinned already: no second tile
    Drain();
    // One entry closed by a newline; a second pin would have added another line.
    EXPECT_EQ(settings.GetOption(std::string(), SettingsFlyoutsViewModel::PinnedTilesKey), "transparent.tile\n");
    vm.ToggleTransparentTile(false);
    Drain();
    EXPECT_FALSE(vm.IsTransparentTileEnabled());

    EXPECT_FALSE(vm.Version().isEmpty());
    // Three dots mean four parts, as in 1.2.3.4.
    EXPECT_EQ(vm.Version().count(QLatin1Char('.')), 3);
    EXPECT_TRUE(vm.LastModificationDate().startsWith(QLatin1Char(' ')));
    vm.MailSupport();
    Drain();
    // Asserted rather than expected, because the next lines index the first launch.
    ASSERT_EQ(fakes.launcher->launched.size(), 1u);
    EXPECT_EQ(fakes.launcher->launched[0].scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(fakes.launcher->launched[0].path(), vm.SupportEmail());
}

TEST_F(FlyoutsTest, SpeedLimitPresetsReachTheEngine) {
    // The engine's own settings are read below, so it has to be running first.
    StartEngine();
    SpeedLimitControlViewModel vm(nullptr, services);
    EXPECT_TRUE(vm.IsCustomSelected());  // first start: custom, no limits
    EXPECT_EQ(settings.GlobalMaxDownloadSpeed(), 0);
    // A limit of 0 means unlimited, so it shows full bars and not the lowest icon.
    EXPECT_EQ(vm.SpeedIcon(), vm.FourBarsIcon);
    EXPECT_EQ(vm.FourBarsIcon, QString(QChar(0xE1E9)));

    SpeedLimitControlViewModel other(nullptr, services);
    Announced announced(other);
    vm.SetIsLowSelected(true);
    EXPECT_TRUE(vm.IsLowSelected());
    EXPECT_FALSE(vm.IsCustomSelected());
    EXPECT_EQ(settings.GlobalMaxDownloadSpeed(), 500);
    auto& engine = manager->TorrentEngine()->Settings();
    // The store holds kilobytes and the engine bytes: 500 * 1024 = 512000 down, 250 * 1024 =
    // 256000 up.
    EXPECT_EQ(engine.GlobalMaxDownloadSpeed(), 512000);
    EXPECT_EQ(engine.GlobalMaxUploadSpeed(), 256000);
    EXPECT_EQ(vm.SpeedIcon(), vm.OneBarIcon);
    EXPECT_TRUE(announced.names.empty());  // the control refreshes the others (Update), not the store
    other.Update();
    EXPECT_EQ(announced.names, (std::vector<std::string>{"IsCustomSelected", "IsUnlimitedSelected", "IsHighSelected",
                                                         "IsNormalSelected", "IsLowSelected", "SpeedIcon"}));

    announced.names.clear();
    // The preset stays Low, and the single announcement makes a bound button read its unchanged
    // value again.
    other.SetIsLowSelected(false);  // a button unchecked without another checked
    EXPECT_EQ(settings.CurrentSpeedLimitPreset(), SpeedLimitPreset::Low);
    EXPECT_EQ(announced.names, std::vector<std::string>{"IsLowSelected"});

    vm.SetIsCustomSelected(true);
    // One above the 500 that showed one bar, so this pins the upper edge of that range.
    settings.SetGlobalMaxDownloadSpeed(501);
    EXPECT_EQ(vm.SpeedIcon(), vm.TwoBarsIcon);
    settings.SetGlobalMaxDownloadSpeed(50001);
    EXPECT_EQ(vm.SpeedIcon(), vm.FourBarsIcon);
}

TEST_F(FlyoutsTest, SubpanesOpenOneAtATime) {
    NavigationControlViewModel vm(nullptr, services);
    EXPECT_FALSE(vm.IsTorrentsPaneOpened());  // nothing open, whatever the type
    vm.SetIsAboutPaneOpened(true);
    // Attached after the first pane was opened, so the list below holds just the switch from one
    // pane to the other.
    Announced announced(vm);
    vm.SetIsPreferencesPaneOpened(true);
    EXPECT_FALSE(vm.IsAboutPaneOpened());
    EXPECT_TRUE(vm.IsPreferencesPaneOpened());
    // A switch announces the whole group, including panes whose value stayed the same.
    EXPECT_EQ(announced.names, (std::vector<std::string>{"IsTorrentsPaneOpened", "IsPersonalizationPaneOpened",
                                                         "IsPreferencesPaneOpened", "IsAboutPaneOpened", "IsSubPaneOpened"}));
    // Closing keeps the chosen pane in memory, which lets the next call reopen it without naming
    // it.
    vm.SetIsSubPaneOpened(false);
    EXPECT_FALSE(vm.IsPreferencesPaneOpened());
    vm.SetIsSubPaneOpened(true);
    EXPECT_TRUE(vm.IsPreferencesPaneOpened());  // the same pane again

    vm.GoHomeCommand()->Execute();
    EXPECT_FALSE(vm.IsSubPaneOpened());
    ASSERT_FALSE(fakes.navigator->pages.empty());
    EXPECT_EQ(fakes.navigator->pages.back().first, QStringLiteral("MainPage"));
    EXPECT_FALSE(fakes.navigator->pages.back().second.isValid());
    EXPECT_FALSE(vm.CanGoBack());
    ASSERT_NE(vm.CommonOperations(), nullptr);
}

}  // namespace
