// The list page's activation argument, the dialog after a suspension, the periodic messages,
// folders, magnet links and sharing.

#include <QDesktopServices>

#include <atomic>

#include "ads/analytics/AppAnalytics.h"
#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentsManager.h"
#include "app/ViewModels/AppPromotionTheme.h"
#include "app/ViewModels/MainViewModel.h"
#include "app/shell/BrandLoader.h"
#include "engine/metainfo/MagnetLink.h"
#include "lib/utils/ui/UITools.h"

namespace Rivulo::ViewModels {

namespace {

using Orvel::Analytics::AppAnalytics;
using Orvel::Analytics::EventLevel;

// Set once the periodic messages had their chance in this process.
std::atomic<bool> periodicMessagesTaken{false};

// Shared by the activation and dialog code for events that carry an action and a label, so they
// land under the same "App" category. The promotion reports call TrackEvent themselves because
// they use another category.
void TrackApp(const char* action, const char* label) {
    AppAnalytics::TrackEvent(EventLevel::Info, "App", std::string(action), std::string(label));
}

}  // namespace

// Clears the process-wide flag, so the next ordinary start gets a turn again within the same
// process.
void MainViewModel::ResetPeriodicMessagesForTesting() { periodicMessagesTaken = false; }

// Picks the action from the exact type stored in data. The model is reached through link, and data
// is taken by value so that it stays valid across the awaits. After each co_await only TrackApp
// runs, which needs neither the model nor common, so the model may disappear while a torrent is
// being added.
Platform::Task<void> MainViewModel::ActivateAsync(UiLink link, QVariant data) {
    auto* self = static_cast<MainViewModel*>(link.Get());
    if (self == nullptr) {
        co_return;
    }
    CommonOperationsViewModel* common = self->common_;
    // The stored type is compared exactly, not tested for convertibility: QUrl and QString convert
    // into each other, so a looser test could send a link into the text branch.
    if (data.metaType() == QMetaType::fromType<std::filesystem::path>()) {
        std::filesystem::path file = data.value<std::filesystem::path>();
        co_await common->AddTorrentAsync(std::move(file));
        TrackApp("OpenTorrent", "Asociation file");
    } else if (data.metaType() == QMetaType::fromType<QStringList>()) {
        std::vector<std::filesystem::path> files;
        for (const QString& file : data.toStringList()) {
            files.emplace_back(file.toStdString());
        }
        co_await common->AddTorrentFilesAsync(std::move(files));
        TrackApp("OpenTorrent", "Asociation file");
    } else if (data.metaType() == QMetaType::fromType<QUrl>()) {
        const QUrl uri = data.toUrl();
        // This address marks a start at login, not a link to open. It is neither opened nor
        // tracked, and because the QUrl branch was taken it does not reach the periodic messages
        // either.
        if (uri.toString() != QLatin1String("launchatstartup:")) {
            co_await common->OpenMagnetAsync(uri);
            TrackApp("OpenTorrent", "Asociation magnet");
        }
    } else if (data.metaType() == QMetaType::fromType<QString>() && !data.toString().trimmed().isEmpty()) {
        // The text goes on untrimmed and OnLaunch compares it exactly, so a trailing space is
        // enough to make it ignored. Text of spaces only matches neither this branch nor the next,
        // so it does nothing.
        self->OnLaunch(data.toString());
    } else if (!data.isValid() || (data.metaType() == QMetaType::fromType<QString>() && data.toString().isEmpty())) {
        // An ordinary start (an empty launch text counts as none): once per process.
        if (!periodicMessagesTaken.exchange(true) && !self->SettingsManager().IsShowWhatsNewNeedV13150()) {
            self->ShowPereodicalMessages();
        }
    }
}

void MainViewModel::OnLaunch(const QString& parameter) {
    if (parameter != QLatin1String("SuspendNotificationLaunch")) {
        return;
    }
    try {
        TrackApp("Suspend", "Returned by toast");
        if (!SettingsManager().IsBackgroundDownloadEnabled() &&
            !SettingsManager().GetOption(false, "DoNotShowAgainBackDisabledMessage")) {
            UiLink link = Link();
            // The dialog outlives this call, so its errors arrive in the callback, while the catch
            // below covers the settings reads and the start itself. The callback looks the model
            // up again because it may be gone by then.
            Platform::FireAndForget(ShowDialogAfterSuspend(), [link](std::exception_ptr error) {
                if (auto* self = link.Get()) {
                    self->OnError(error, false, "OnLaunch");
                }
            });
        }
    } catch (...) {
        OnError(std::current_exception(), false, "OnLaunch");
    }
}

Platform::Task<void> MainViewModel::ShowDialogAfterSuspend() {
    UiLink link = Link();
    // A shared copy keeps the services alive through the await, even if the model is destroyed
    // while the dialog is open.
    auto services = ServicesPtr();
    if (!services->Dialogs) {
        co_return;
    }
    Orvel::UI::MessageDialogRequest request;
    request.Title = GetString("AfterSuspendMessageTitle");
    request.Content = GetString("AfterSuspendMessageDescription") + QStringLiteral(" ") +
                      GetString("AfterSuspendMessageDescription2");
    request.Commands = {{QStringLiteral("Enable"), GetString("EnableButton")},
                        {QStringLiteral("Cancel"), GetString("CancelButton")},
                        {QStringLiteral("DoNotShowAgain"), GetString("DoNotShowAgainButton")}};
    // Both indexes point into Commands above: 0 is Enable and 1 is Cancel. Reordering the commands
    // means changing them too.
    request.DefaultCommandIndex = 0;
    request.CancelCommandIndex = 1;
    // The answer is compared with the command ids, not with the translated labels, so the language
    // does not matter.
    const QString chosen = co_await services->Dialogs->ShowAsync(std::move(request));
    auto* self = static_cast<MainViewModel*>(link.Get());
    if (self == nullptr) {
        co_return;
    }
    if (chosen == QLatin1String("Enable")) {
        self->SettingsManager().SetIsBackgroundDownloadEnabled(true);
        if (services->Background) {
            // The setting is stored before the background service is told, in the same order as
            // PreferencesViewModel::SetIsBackgroundDownloadEnabled.
            services->Background->UpdateBackgroundExecution(self->TorrentsManager().IsDownloading());
            services->Background->EnableBackgroundModeViaDesktopBridge(true);
        }
        TrackApp("AfterSuspendDialog", "Enable");
    } else if (chosen == QLatin1String("DoNotShowAgain")) {
        // OnLaunch reads this same key and no longer opens the dialog once it is true.
        self->SettingsManager().SetOption(true, "DoNotShowAgainBackDisabledMessage");
        TrackApp("AfterSuspendDialog", "DoNotShowAgain");
    } else {
        // An answer other than the two ids above counts as Cancel. No setting changes, so the
        // dialog can come back after the next suspension.
        TrackApp("AfterSuspendDialog", "Cancel");
    }
}

void MainViewModel::ShowPereodicalMessages() {
    UiLink link = Link();
    Platform::FireAndForget(ShowPereodicalMessagesAsync(), [link](std::exception_ptr error) {
        if (auto* self = link.Get()) {
            self->OnError(error, true, "ShowPereodicalMessages");
        }
    });
}

// The rating dialog is awaited first, so the promotion starts only after it has closed. Past that
// await the body uses just its own services copy and static calls; code added there that needs the
// model must go through a link.
Platform::Task<void> MainViewModel::ShowPereodicalMessagesAsync() {
    auto services = ServicesPtr();
    if (SettingsManager().IsShowRateNeed()) {
        QString support = QString::fromStdString(BrandLoader().GetString("SupportEmail"));
        static_cast<void>(co_await Orvel::UI::UITools::ShowRateMessageDialog(std::move(support)));
    }
    if (auto promotion = services->Promotion) {
        // The reports are attached before the start call below, so that events raised during it
        // are counted.
        promotion->AddReports(
            [] { AppAnalytics::TrackEvent(EventLevel::Info, "Promotion", std::string("Shown")); },
            [](const std::string& app) { AppAnalytics::TrackEvent(EventLevel::Info, "Promotion", std::string("Selected"), app); },
            [](const std::string& app) {
                AppAnalytics::TrackEvent(EventLevel::Info, "Promotion", std::string("ViewInStore"), app);
            });
        const PromotionDetailTheme theme = AppPromotionTheme::GetTheme();
        co_await promotion->OnApplicationStartedAsync(theme, true, 3);
    }
}

void MainViewModel::OpenTargetFolder(TorrentItem* item) {
    UiLink link = Link();
    // Holds shared data instead of item pointers, because the folders open one after another and
    // the items may be gone before the last.
    std::vector<std::shared_ptr<Model::TorrentData>> torrents;
    for (TorrentItem* selected : GetTorrentItemsForCommand(item)) {
        torrents.push_back(selected->Data());
    }
    auto launcher = Services().Launcher;
    // The lambda captures nothing on purpose. Captures live in the closure, which dies when this
    // method returns, while by-value parameters are kept in the coroutine's own frame.
    auto open = [](std::vector<std::shared_ptr<Model::TorrentData>> torrents,
                   std::shared_ptr<Orvel::UI::IUriLauncher> launcher) -> Platform::Task<void> {
        for (const auto& data : torrents) {
            auto folder = data->SaveFolder();
            if (!folder) {
                // The exception ends the whole loop: of three torrents with no folder on the
                // second, the first is opened and the third is not.
                throw std::runtime_error("The torrent has no folder yet");
            }
            if (!launcher) {
                throw std::runtime_error("no launcher");
            }
            QUrl address = QUrl::fromLocalFile(QString::fromStdString(folder->string()));
            static_cast<void>(co_await launcher->LaunchUriAsync(std::move(address)));
        }
    };
    Platform::FireAndForget(open(std::move(torrents), std::move(launcher)), [link](std::exception_ptr error) {
        if (auto* self = link.Get()) {
            self->OnError(error, false, "OpenTargetFolder");
        }
    });
}

void MainViewModel::CopyMagnetLinkToClipboard(TorrentItem* item) {
    if (item == nullptr || !Services().Clipboard) {
        return;
    }
    const auto& manager = item->Data()->Manager();
    // A torrent without a manager falls back to the address stored with its data.
    const std::string link = manager ? manager->GetMagnetLink() : item->Data()->Uri().value_or("");
    Services().Clipboard->SetText(QString::fromStdString(link));
}

void MainViewModel::OnDataRequested(Platform::AppModel::DataRequest& request, const std::vector<TorrentItem*>& items) {
    try {
        std::string title;
        for (TorrentItem* item : items) {
            request.Data.FileTypes.push_back("torrent");
            // Two torrents named A and B give "A; B; ". Each item adds at least the separator, so
            // the title is blank only when items is empty.
            title += item->Data()->Name() + "; ";
        }
        if (items.size() == 1) {
            request.Data.ApplicationLink = items[0]->Data()->GetMagnetLink();
        }
        if (!QString::fromStdString(title).trimmed().isEmpty()) {
            request.Data.Title = title;
            std::vector<std::shared_ptr<Model::TorrentData>> torrents;
            for (TorrentItem* item : items) {
                torrents.push_back(item->Data());
            }
            // The files are produced later, when the receiver asks for them. The provider
            // therefore owns shared copies of the data and does not depend on the items or on this
            // model.
            request.Data.SetStorageItemsProvider([torrents] { return OnDeferredFilesRequestedHandler(torrents); });
        }
        if (items.empty()) {
            request.FailWithDisplayText(GetString("NoSelectedTorrentsForShareLabel").toStdString());
        }
    } catch (...) {
        OnError(std::current_exception(), false, "OnDataRequested");
    }
}

// Fetches the files one by one in the order given. The result can be shorter than the input, or
// empty, since a failure skips just that torrent.
Platform::Task<std::vector<std::filesystem::path>> MainViewModel::OnDeferredFilesRequestedHandler(
    std::vector<std::shared_ptr<Model::TorrentData>> torrents) {
    std::vector<std::filesystem::path> files;
    for (const auto& data : torrents) {
        try {
            files.push_back(co_await data->GetTorrentFileAsync());
        } catch (...) {
            // A torrent without its copy is left out.
        }
    }
    co_return files;
}

QString MainViewModel::GetUrlFromClipboard() const {
    if (!Services().Clipboard) {
        return {};
    }
    const QString text = Services().Clipboard->Text().trimmed();
    if (text.isEmpty()) {
        return {};
    }
    // Text without a scheme, such as "folder/name", parses as a relative address, fails the test
    // below and goes on to the magnet check.
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && !url.isRelative() && !url.scheme().isEmpty()) {
        return text;
    }
    try {
        // The object serves only as a test: the constructor throws on text it cannot parse, and
        // the catch turns that into an empty result.
        Zelvano::MagnetLink link(text.toStdString());
        return text;
    } catch (...) {
        return {};
    }
}

}  // namespace Rivulo::ViewModels
