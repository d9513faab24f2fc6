#pragma once

// What the view models reach outside themselves through: the option store, the torrent list, the
// page frame, dialogs, links, toasts, pickers, the clipboard, the `.torrent` downloader and the UI
// dispatcher, plus slots that later parts of the app fill (background execution, live tiles, video
// advertising, promotion). An empty slot means its step is skipped.
//
// The process keeps one current set: by default built from the running App object (and the
// process-wide UI dispatcher) when first read; tests replace it whole with SetCurrent. A view model
// copies the set it was made with and keeps it for its life.
//
// Threads: Current and SetCurrent are thread-safe. The services themselves are called on the UI
// thread, except the dispatcher (Post from anywhere) and the toast notifier (any thread).

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/utils/ui/UITools.h"
#include "platform/core/Executor.h"
#include "platform/core/Task.h"

namespace Rivulo {
class NavigationFrame;
}
namespace Rivulo::Model {
class SettingsManager;
class TorrentsManager;
}  // namespace Rivulo::Model

namespace AppPromotion::UWP {
struct PromotionDetailTheme;
}  // namespace AppPromotion::UWP

namespace Rivulo::ViewModels {

using PromotionDetailTheme = AppPromotion::UWP::PromotionDetailTheme;

// The root page frame (the main frame's inner frame) and the system back button's visibility.
class INavigator {
public:
    virtual ~INavigator() = default;
    // False when there is no frame or the page cannot be made.
    virtual bool Navigate(const QString& pageName, const QVariant& parameter) = 0;
    virtual bool GoBack() = 0;
    virtual bool CanGoBack() const = 0;
    virtual void ClearBackStack() = 0;
    virtual bool IsBackButtonVisible() const = 0;
    virtual void SetBackButtonVisible(bool visible) = 0;
};

// Shows a toast from its markup (the "ToastText02" form). May throw; any thread.
class IToastNotifier {
public:
    virtual ~IToastNotifier() = default;
    virtual void Show(const std::string& toastXml) = 0;
};

// File and folder pickers; each settings id keeps its own last folder.
class IFilePicker {
public:
    virtual ~IFilePicker() = default;
    // The files chosen (none when cancelled). fileTypes: ".torrent"-style suffixes.
    virtual Platform::Task<std::vector<std::filesystem::path>> PickFilesAsync(QString settingsId, QStringList fileTypes,
                                                                              bool multiple) = 0;
    virtual Platform::Task<std::optional<std::filesystem::path>> PickFolderAsync(QString settingsId) = 0;
};

class IClipboard {
public:
    virtual ~IClipboard() = default;
    // "" when the clipboard holds no text.
    virtual QString Text() const = 0;
    virtual void SetText(const QString& text) = 0;
};

// Downloads a `.torrent` file from a web address into a temporary file of its own (http and https
// only, a few redirects, a size limit); fails with a std::exception naming what went wrong.
class ITorrentDownloader {
public:
    virtual ~ITorrentDownloader() = default;
    virtual Platform::Task<std::filesystem::path> DownloadAsync(QUrl address) = 0;
};

// Slots that later parts of the app fill.
class IBackgroundManager {
public:
    virtual ~IBackgroundManager() = default;
    virtual void UpdateBackgroundExecution(bool isDownloading) = 0;
    virtual void EnableBackgroundModeViaDesktopBridge(bool enable) = 0;
    // Background downloading switched off: the background player's playback and the
    // extended-execution session end (where the manager has them).
    virtual void StopBackgroundPlayback() {}
    virtual void EndExtendedExecution() {}
};

class ILiveTiles {
public:
    virtual ~ILiveTiles() = default;
    virtual void SetLastAddedTorrentTile(const std::string& name) = 0;
    virtual void SetLastDownloadedTile(const std::string& line, const std::string& name, const std::string& timeText) {
        static_cast<void>(line);
        static_cast<void>(name);
        static_cast<void>(timeText);
    }
};

class IVideoAdManager {
public:
    virtual ~IVideoAdManager() = default;
    virtual Platform::Task<void> PlayAdAsync() = 0;
};

class IPromotionManager {
public:
    virtual ~IPromotionManager() = default;
    // Counts one start; shows the promotion (in the theme's colours) once the count has reached
    // autoShowTime.
    virtual Platform::Task<void> OnApplicationStartedAsync(const PromotionDetailTheme& theme, bool isTitleAllSmallCaps,
                                                           int autoShowTime) = 0;
    // The more-apps entry: shows the promotion now, as the user asked (a failure is told to the user
    // and rethrown). Without this step, nothing.
    virtual Platform::Task<void> ShowAsync(const PromotionDetailTheme&, bool) { co_return; }
    // While the promotion popup is open: closes it and returns true (the back request is taken).
    virtual bool HandleBack() = 0;
    virtual bool IsShowing() const { return false; }
    // Reports of the popup: shown, an app selected, an app viewed in the store.
    virtual void AddReports(std::function<void()> shown, std::function<void(const std::string&)> selected,
                            std::function<void(const std::string&)> viewedInStore) = 0;
};

struct ViewModelServices {
    Model::SettingsManager* Settings = nullptr;
    Model::TorrentsManager* Torrents = nullptr;
    // The UI dispatcher: the view models' posts and their thread check.
    std::shared_ptr<Platform::IExecutor> Dispatcher;
    std::shared_ptr<INavigator> Navigator;
    std::shared_ptr<Orvel::UI::IMessageDialogPresenter> Dialogs;
    std::shared_ptr<Orvel::UI::IUriLauncher> Launcher;
    std::shared_ptr<IToastNotifier> Toasts;
    std::shared_ptr<IFilePicker> Picker;
    std::shared_ptr<IClipboard> Clipboard;
    std::shared_ptr<ITorrentDownloader> Downloader;
    std::shared_ptr<IBackgroundManager> Background;
    std::shared_ptr<ILiveTiles> LiveTiles;
    std::shared_ptr<IVideoAdManager> VideoAd;
    std::shared_ptr<IPromotionManager> Promotion;
    // Video advertising switched on (App::IsVideoAdsActive in the app).
    bool IsVideoAdsActive = false;

    // The current set; built from the App object and the UI dispatcher when none was set.
    static std::shared_ptr<const ViewModelServices> Current();
    // A navigator over that frame while it lives (nothing after).
    static std::shared_ptr<INavigator> NavigatorOver(NavigationFrame* frame);
    // Null: the next Current() builds the default set again.
    static void SetCurrent(std::shared_ptr<const ViewModelServices> services);
    // The set the running App offers (missing pieces stay empty).
    static ViewModelServices FromApp();
};

// The toast that logs instead of showing (until the desktop notifier arrives).
class LoggingToastNotifier final : public IToastNotifier {
public:
    void Show(const std::string& toastXml) override;
};

}  // namespace Rivulo::ViewModels
