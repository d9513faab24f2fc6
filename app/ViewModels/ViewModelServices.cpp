/*
 * Builds the default set of services over the running App and Qt, and keeps the process's current
 * set. The adapters for navigation, ads, background work and live tiles mostly hold no manager:
 * they ask App::Instance() on each call and do nothing, or return false, while a link in that
 * chain is null. Current() hands out the stored set under a mutex, building it through FromApp()
 * when there is none and rebuilding a default one that has gone stale.
 */
#include "app/ViewModels/ViewModelServices.h"


#include <QClipboard>
#include <QPointer>
#include <QGuiApplication>
#include <QQmlEngine>

#include <mutex>

#include "app/ViewModels/AppPromotionManager.h"
#include "app/ViewModels/FilePicker.h"
#include "app/ViewModels/TorrentDownloader.h"
#include "app/shell/App.h"
#include "app/shell/BackgroundExecutionManager.h"
#include "app/shell/IMainFrame.h"
#include "app/shell/LiveTilesManager.h"
#include "ads/videoads/VideoAdManager.h"
#include "app/shell/NavigationFrame.h"
#include "platform/core/Log.h"
#include "platform/core/MainThread.h"

namespace Rivulo::ViewModels {

namespace {

const Platform::Logger kLog("viewmodels");

// The main frame's inner frame, looked up on each call: the frame comes after the view models'
// first services are read, and may be made again. Or a frame given, while it lives.
class FrameNavigator final : public INavigator {
public:
    FrameNavigator() = default;
    // A null frame given here still counts as fixed: the navigator then does nothing and never
    // turns to the main frame.
    explicit FrameNavigator(NavigationFrame* frame) : given_(frame), fixed_(true) {}

    bool Navigate(const QString& pageName, const QVariant& parameter) override {
        NavigationFrame* frame = Frame();
        return frame != nullptr && frame->Navigate(pageName, parameter);
    }
    bool GoBack() override {
        NavigationFrame* frame = Frame();
        return frame != nullptr && frame->GoBack();
    }
    bool CanGoBack() const override {
        NavigationFrame* frame = Frame();
        return frame != nullptr && frame->CanGoBack();
    }
    void ClearBackStack() override {
        if (NavigationFrame* frame = Frame()) {
            frame->ClearBackStack();
        }
    }
    bool IsBackButtonVisible() const override {
        NavigationFrame* frame = Frame();
        return frame != nullptr && frame->IsBackButtonVisible();
    }
    void SetBackButtonVisible(bool visible) override {
        if (NavigationFrame* frame = Frame()) {
            frame->SetBackButtonVisible(visible);
        }
    }

private:
    NavigationFrame* Frame() const {
        // given_ turns null by itself when its frame is destroyed. fixed_ is what tells that case
        // from a navigator made without a frame; testing given_ alone would send a dead frame's
        // calls to the main frame.
        if (fixed_) {
            return given_.data();
        }
        App* app = App::Instance();
        IMainFrame* main = app != nullptr ? app->MainFrame() : nullptr;
        // May be null at any of the three steps (no app, no main frame, no inner frame), so each
        // caller checks the result.
        return main != nullptr ? main->FrameWindow() : nullptr;
    }

    QPointer<NavigationFrame> given_;
    bool fixed_ = false;
};

// The app's toasts (desktop notifications once the host hooked them).
class AppToastNotifier final : public IToastNotifier {
public:
    void Show(const std::string& toastXml) override { App::ShowToast(toastXml); }
};

class QtClipboard final : public IClipboard {
public:
    QString Text() const override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        return clipboard != nullptr ? clipboard->text() : QString();
    }
    void SetText(const QString& text) override {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(text);
        }
    }
};

// The app's video-ad manager, read when an ad is due (it may be made after the services).
class AppVideoAd final : public IVideoAdManager {
public:
    Platform::Task<void> PlayAdAsync() override {
        App* app = App::Instance();
        auto* manager = app != nullptr ? app->VideoAd() : nullptr;
        if (manager == nullptr) {
            // With no manager the task completes normally, so whoever awaits the ad carries on as
            // if it had been played.
            co_return;
        }
        // A failure of the manager's task passes through to whoever awaits this one.
        co_await manager->PlayAdAsync();
    }
};

// The app's background manager, looked up on each call: the frame makes it once loaded.
class AppBackgroundManager final : public IBackgroundManager {
public:
    void UpdateBackgroundExecution(bool isDownloading) override {
        if (BackgroundExecutionManager* manager = Manager()) {
            manager->UpdateBackgroundExecution(isDownloading);
        }
    }
    void EnableBackgroundModeViaDesktopBridge(bool enable) override {
        if (BackgroundExecutionManager* manager = Manager()) {
            manager->EnableBackgroundModeViaDesktopBridge(enable);
        }
    }
    void StopBackgroundPlayback() override {
        // The manager can exist without a player, so both are checked before the call.
        if (BackgroundExecutionManager* manager = Manager(); manager != nullptr && manager->Player() != nullptr) {
            manager->Player()->StopPlayback();
        }
    }
    void EndExtendedExecution() override {
        if (BackgroundExecutionManager* manager = Manager(); manager != nullptr && manager->Extended() != nullptr) {
            manager->Extended()->UpdateExtendedExecution(false);
        }
    }

private:
    static BackgroundExecutionManager* Manager() {
        App* app = App::Instance();
        return app != nullptr ? app->BackgroundManager() : nullptr;
    }
};

// The app's live tile (its manager is made on the first tile).
class AppLiveTiles final : public ILiveTiles {
public:
    void SetLastAddedTorrentTile(const std::string& name) override {
        if (App* app = App::Instance()) {
            app->LiveTilesManager().SetLastAddedTorrentTile(name);
        }
    }
    void SetLastDownloadedTile(const std::string& line, const std::string& name, const std::string& timeText) override {
        if (App* app = App::Instance()) {
            app->LiveTilesManager().SetLastDownloadedTile(line, name, timeText);
        }
    }
};

// The mutex guards both other fields. isDefault marks a set built by FromApp(); only such a set
// may be thrown away and rebuilt.
struct CurrentSet {
    std::mutex mutex;
    std::shared_ptr<const ViewModelServices> services;
    bool isDefault = false;
};

CurrentSet& State() {
    // Never deleted, so the mutex and the set stay usable for code that runs while static objects
    // are destroyed at exit.
    static auto* state = new CurrentSet();
    return *state;
}

}  // namespace

std::shared_ptr<const ViewModelServices> ViewModelServices::Current() {
    // Held through FromApp() below as well. The mutex is not recursive, so nothing called while
    // the set is being built may call Current() or SetCurrent().
    std::lock_guard lock(State().mutex);
    CurrentSet& state = State();
    if (state.services && state.isDefault) {
        // The app sets its torrent list and dispatcher after start-up: a default set made before
        // is made again once they are there.
        App* app = App::Instance();
        Model::TorrentsManager* torrents = app != nullptr ? app->TorrentsManager() : nullptr;
        // Only these two pointers decide staleness. For example, a set built before the App
        // existed has Torrents null; once the app returns a list, the pointers differ and the set
        // is rebuilt. View models holding the old set keep it alive through their shared_ptr and
        // go on using it.
        if (state.services->Torrents != torrents || state.services->Dispatcher != Platform::MainThreadDispatcher()) {
            state.services.reset();
        }
    }
    if (!state.services) {
        state.services = std::make_shared<const ViewModelServices>(FromApp());
        state.isDefault = true;
    }
    return state.services;
}

void ViewModelServices::SetCurrent(std::shared_ptr<const ViewModelServices> services) {
    std::lock_guard lock(State().mutex);
    State().services = std::move(services);
    // Exempts the given set from the staleness check, so it stays even if its list and dispatcher
    // differ from the app's.
    State().isDefault = false;
}

std::shared_ptr<INavigator> ViewModelServices::NavigatorOver(NavigationFrame* frame) {
    return std::make_shared<FrameNavigator>(frame);
}

ViewModelServices ViewModelServices::FromApp() {
    // Without an App the settings, torrents, ad, background, tile and promotion members keep their
    // empty defaults; the members set after this block are filled either way.
    ViewModelServices services;
    if (App* app = App::Instance()) {
        services.Settings = &app->SettingsManager();
        services.Torrents = app->TorrentsManager();
        // Copied as a value: a later change in the app shows only in a set built afterwards.
        services.IsVideoAdsActive = App::IsVideoAdsActive();
        services.Background = std::make_shared<AppBackgroundManager>();
        services.LiveTiles = std::make_shared<AppLiveTiles>();
        // Decided once per build, since an empty slot is how the view models know to skip the ad.
        // The adapter still looks the manager up again when it plays.
        if (app->VideoAd() != nullptr) {
            services.VideoAd = std::make_shared<AppVideoAd>();
        }
        services.Promotion = AppPromotionManager::Shared();
    }
    services.Dispatcher = Platform::MainThreadDispatcher();
    services.Navigator = std::make_shared<FrameNavigator>();
    services.Dialogs = Orvel::UI::UITools::MessageDialogPresenter();
    services.Launcher = Orvel::UI::UITools::UriLauncher();
    services.Toasts = std::make_shared<AppToastNotifier>();
    services.Clipboard = std::make_shared<QtClipboard>();
    services.Downloader = std::make_shared<QtTorrentDownloader>();
    // Stays null when there is no frame yet, and the picker is then made with a null engine.
    QQmlEngine* engine = nullptr;
    if (App* app = App::Instance()) {
        // The engine of the frame's QML, whichever frame wraps the window.
        if (IMainFrame* main = app->MainFrame(); main != nullptr && main->FrameWindow() != nullptr) {
            engine = qmlEngine(main->FrameWindow());
        }
    }
    services.Picker = std::make_shared<QmlFilePicker>(engine);
    return services;
}

// The markup is passed as an argument, not as the format, so braces inside it are logged as plain
// text.
void LoggingToastNotifier::Show(const std::string& toastXml) { kLog.Write("toast: {}", toastXml); }

}  // namespace Rivulo::ViewModels
