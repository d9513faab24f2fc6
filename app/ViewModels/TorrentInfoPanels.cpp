// The page around the figures of TorrentInfoViewModel: the files and peers panels, the side list
// of torrents (filtered as the main list is), the state commands, the folder (change, open), the
// clipboard and the share request.

#include <QUrl>

#include <algorithm>

#include "ads/analytics/AppAnalytics.h"
#include "app/Model/TorrentsManager.h"
#include "app/ViewModels/Items/FileLauncher.h"
#include "app/ViewModels/TorrentInfoViewModel.h"
#include "app/shell/common/Tools.h"
#include "engine/client/TorrentManager.h"

namespace Rivulo::ViewModels {

namespace {

// The returned handler holds the link instead of the view model, so an error that arrives once the
// view model is gone finds Get() null and is dropped. The operation text is kept as a bare pointer
// and must outlive the task, which the string literals passed in this file do.
template <typename Self>
std::function<void(std::exception_ptr)> ReportTo(const UiLink& link, const char* operation) {
    return [link, operation](std::exception_ptr error) {
        if (auto* self = link.Get()) {
            self->OnError(error, false, operation);
        }
    };
}

// The files of the items that exist on disk.
Platform::Task<std::vector<std::filesystem::path>> ExistingFilesAsync(std::vector<TorrentInfoViewModel::FilePtr> items) {
    std::vector<std::filesystem::path> files;
    for (const auto& item : items) {
        const std::filesystem::path path = item->DiskPath();
        // An item without a disk path, or whose file is not there, is left out without an error,
        // so the result can be shorter than the input or empty.
        if (!path.empty() && std::filesystem::exists(path)) {
            files.push_back(path);
        }
    }
    co_return files;
}

// The torrent's stored .torrent copy, when there is one.
Platform::Task<std::vector<std::filesystem::path>> TorrentCopyAsync(std::weak_ptr<Model::TorrentData> weak) {
    std::vector<std::filesystem::path> files;
    // The locked pointer lives in the coroutine's frame and keeps the torrent alive across the
    // await. If the torrent is already gone, the list stays empty.
    if (auto data = weak.lock()) {
        try {
            auto copy = data->GetTorrentFileAsync();
            files.push_back(co_await copy);
        } catch (...) {
            // no stored copy: nothing to hand over
        }
    }
    co_return files;
}

}  // namespace

// ---- panels

void TorrentInfoViewModel::SetIsFilesVisible(bool value) {
    // The button update is needed because the availability of the file commands, such as clear
    // selection and open folder, also depends on this flag.
    isFilesVisible_ = value;
    OnPropertyChanged("IsFilesVisible");
    UpdateButtons();
}

void TorrentInfoViewModel::SetIsPeersVisible(bool value) {
    // Opening the peers panel ends a file filter. The list must go with it, or the files panel
    // would come back with filtered rows beside an empty filter text.
    if (value && !filesViewFilter_.isEmpty()) {
        // The filtered list goes; the next refresh builds the whole one.
        SetFiles(nullptr);
        waitingForFiles_ = false;
        // The new count makes a build still running for the old filter count as stale, so its
        // filtered list is not set later.
        ++filesBuild_;
        SetProperty(filesViewFilter_, QString(), "FilesViewFilter");
    }
    isPeersVisible_ = value;
    OnPropertyChanged("IsPeersVisible");
    UpdateButtons();
}

QList<QObject*> TorrentInfoViewModel::ItemViewObjects() {
    // The commands are made once, on the first read, and then reused, as the property is declared
    // CONSTANT. Their order fixes what the panel index means: 0 is files, 1 is peers.
    if (itemViews_.empty()) {
        itemViews_.push_back(new UICommand(GetString("FilesButton/Content"), [this] {
            SetIsFilesVisible(true);
            SetIsPeersVisible(false);
        }, this));
        itemViews_.push_back(new UICommand(GetString("PeersButton/Content"), [this] {
            SetIsFilesVisible(false);
            SetIsPeersVisible(true);
        }, this));
    }
    QList<QObject*> objects;
    for (UICommand* command : itemViews_) {
        objects.append(command);
    }
    return objects;
}

void TorrentInfoViewModel::SetSelectedItemsView(int index) {
    // The call also creates the commands when nobody has read them yet, so that itemViews_ can be
    // indexed below. With two commands, -1 or 2 returns before anything changes.
    const QList<QObject*> commands = ItemViewObjects();
    if (index < 0 || index >= commands.size()) {
        return;
    }
    // The index is stored before the command runs, so whatever reacts to the panel flags already
    // reads the new index.
    selectedItemsView_ = index;
    itemViews_[static_cast<size_t>(index)]->invoke();
    OnPropertyChanged("SelectedItemsView");
}

// ---- side list

QList<QObject*> TorrentInfoViewModel::TorrentObjects() const {
    QList<QObject*> objects;
    for (TorrentItem* item : torrents_) {
        objects.append(item);
    }
    return objects;
}

void TorrentInfoViewModel::FilterTorrents() {
    // The cast is there because the manager hands out const torrents while IsAcceptable takes a
    // mutable one.
    auto accepted = TorrentsManager().FilterTorrents(
        [this](const Model::TorrentData& data) { return filters_->IsAcceptable(const_cast<Model::TorrentData&>(data)); });
    std::vector<std::pair<std::string, std::shared_ptr<Model::TorrentData>>> named;
    named.reserve(accepted.size());
    for (auto& data : accepted) {
        std::string name = data->Name();
        // A torrent without a name gets one from FixName, and it is written back to the model, so
        // the sort, the row and later readers agree on it. OpenTorrent does the same.
        if (name.empty()) {
            name = data->FixName();
            data->SetName(name);
        }
        named.emplace_back(std::move(name), std::move(data));
    }
    // Names compare by the user's locale, not by bytes. The sort is stable, so torrents with equal
    // names keep the order the manager gave them and do not swap places between two filterings.
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
        return QString::localeAwareCompare(QString::fromStdString(a.first), QString::fromStdString(b.first)) < 0;
    });
    // The old rows are set aside, not deleted, because the page may still be bound to them until
    // it has read the new list. The clear gives the moved-from vector a definite empty state.
    std::vector<TorrentItem*> old = std::move(torrents_);
    torrents_.clear();
    for (auto& [name, data] : named) {
        auto* item = new TorrentItem(std::move(data), this);
        item->Update();
        torrents_.push_back(item);
    }
    OnPropertyChanged("Torrents");
    // Deletion comes after the notification and is deferred to the event loop, so a row that is
    // still handling a call is not destroyed under it.
    for (TorrentItem* item : old) {
        item->deleteLater();
    }
}

void TorrentInfoViewModel::setTorrentToView(QObject* torrentItem) {
    // An object of another type, or null, is ignored and the current torrent stays.
    if (auto* item = qobject_cast<TorrentItem*>(torrentItem)) {
        SetTorrentToView(item->Data());
    }
}

// ---- state commands

void TorrentInfoViewModel::start() {
    if (torrentData_) {
        torrentData_->Start(false);
    }
}

void TorrentInfoViewModel::pause() {
    if (torrentData_) {
        torrentData_->Pause();
    }
}

void TorrentInfoViewModel::stop() {
    if (torrentData_) {
        torrentData_->Stop(false);
    }
}

// ---- clipboard

Platform::Task<void> TorrentInfoViewModel::CopyToClipboardAsync() {
    if (selectedItems_.empty()) {
        co_return;
    }
    // The count to compare with later: with 3 items selected and 2 complete, files ends with 2
    // entries, and 2 < 3 brings up the warning.
    const size_t selected = selectedItems_.size();
    std::vector<std::filesystem::path> files;
    for (const FilePtr& item : selectedItems_) {
        if (item->ReadPieces().Completed) {
            auto file = item->GetFileAsync();
            files.push_back(co_await file);
        }
    }
    Common::Universal::Tools::SetContentToClipboard(files);
    if (files.size() < selected && Services().Dialogs) {
        Orvel::UI::MessageDialogRequest request;
        request.Content = GetString("ClipboardWarningMessage");
        request.CancelCommandIndex = 0;
        auto shown = Services().Dialogs->ShowAsync(std::move(request));
        co_await shown;
    }
}

void TorrentInfoViewModel::copyToClipboard() {
    // Nobody awaits the task, so an exception from it can surface only through the handler, which
    // passes it to OnError.
    Platform::FireAndForget(CopyToClipboardAsync(), ReportTo<TorrentInfoViewModel>(Link(), "CopyToClipboard"));
}

// ---- folder

Platform::Task<void> TorrentInfoViewModel::ChangeFolderAsync() {
    if (!Services().Picker) {
        co_return;
    }
    auto pick = Services().Picker->PickFolderAsync(QStringLiteral("InfoTorrentPageDownloadFolderPickerId"));
    const std::optional<std::filesystem::path> folder = co_await pick;
    // The flag goes up after the picker has closed, so it covers the move and not the time spent
    // choosing. After a cancelled pick SetTargetFolderAsync returns at once and the flag drops
    // again.
    SetProperty(isFolderChangingInProgress_, true, "IsFolderChangingInProgress");
    try {
        auto move = SetTargetFolderAsync(folder);
        co_await move;
    } catch (...) {
        // The flag must also fall when the move fails, or the page would show it in progress for
        // good. The rethrow lets the caller's handler report the error.
        SetProperty(isFolderChangingInProgress_, false, "IsFolderChangingInProgress");
        throw;
    }
    SetProperty(isFolderChangingInProgress_, false, "IsFolderChangingInProgress");
}

void TorrentInfoViewModel::changeFolder() {
    Platform::FireAndForget(ChangeFolderAsync(), ReportTo<TorrentInfoViewModel>(Link(), "ChangeFolder"));
}

Orvel::UI::RelayCommand* TorrentInfoViewModel::ChangeFolderCommand() {
    if (changeFolderCommand_ == nullptr) {
        changeFolderCommand_ = new Orvel::UI::RelayCommand(Orvel::UI::RelayCommand::Action([this] { changeFolder(); }), {}, this);
    }
    return changeFolderCommand_;
}

Platform::Task<void> TorrentInfoViewModel::SetTargetFolderAsync(std::optional<std::filesystem::path> targetFolder) {
    if (!targetFolder || !torrentData_) {
        co_return;
    }
    // The local pointer keeps the torrent alive through the move and remembers which one it was
    // for, since the page can switch to another during the await.
    const std::shared_ptr<Model::TorrentData> data = torrentData_;
    auto move = TorrentsManager().RelocateAsync(*targetFolder, data, std::nullopt);
    co_await move;
    // If another torrent is shown by now, its folder text must not be replaced by this one's. The
    // text comes from the model's save folder, not from the requested path.
    if (data == torrentData_) {
        SetDestination(data->SaveFolder());
    }
    // Reached only when the move did not throw, so failed and cancelled changes are not counted.
    Orvel::Analytics::AppAnalytics::TrackEvent(Orvel::Analytics::EventLevel::Info, "InfoTorrent", std::string("ChangeFolder"));
}

Platform::Task<void> TorrentInfoViewModel::OpenTargetFolderAsync() {
    // No torrent and a torrent without a save folder both give an empty value, and nothing is
    // opened.
    const auto folder = torrentData_ ? torrentData_->SaveFolder() : std::nullopt;
    if (!folder) {
        co_return;
    }
    auto open = FileLauncher::OpenFolderAsync(*folder);
    co_await open;
}

void TorrentInfoViewModel::openTargetFolder() {
    Platform::FireAndForget(OpenTargetFolderAsync(), ReportTo<TorrentInfoViewModel>(Link(), "OpenTargetFolder"));
}

// ---- sharing

void TorrentInfoViewModel::OnDataRequested(Platform::AppModel::DataRequest& request, const std::vector<FilePtr>& items) {
    // An exception is reported here and does not reach the code that raised the request; what was
    // already put in the package stays.
    try {
        auto& package = request.Data;
        package.Title = name_.toStdString();
        if (!items.empty()) {
            std::string text;
            for (const FilePtr& item : items) {
                // Incomplete items add neither a type nor text. Two complete files give a text
                // like "a.mkv; b.srt; ", with the separator after the last one too.
                if (item->ReadPieces().Completed) {
                    package.FileTypes.push_back(std::filesystem::path(item->DiskPath()).extension().string());
                    text += item->Path() + "; ";
                }
            }
            if (QString::fromStdString(text).trimmed().isEmpty()) {
                return;  // nothing complete: only the title
            }
            package.Text = text;
            package.SetStorageItemsProvider([items] { return ExistingFilesAsync(items); });
            return;
        }
        if (!torrentData_) {
            return;
        }
        // Without an engine manager there is no magnet link, but the .torrent copy is still
        // offered.
        if (const auto& manager = torrentData_->Manager()) {
            package.ApplicationLink = manager->GetMagnetLink();
        }
        package.FileTypes.push_back("torrent");
        // A weak pointer, so that a share request left pending does not keep a removed torrent
        // alive. TorrentCopyAsync then hands over an empty list.
        const std::weak_ptr<Model::TorrentData> weak = torrentData_;
        package.SetStorageItemsProvider([weak] { return TorrentCopyAsync(weak); });
    } catch (...) {
        OnError(std::current_exception(), false, "OnDataRequested");
    }
}

}  // namespace Rivulo::ViewModels
