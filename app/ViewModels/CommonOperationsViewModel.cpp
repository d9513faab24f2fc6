/*
 * Takes torrents in from files, links and magnets, and runs the web search. The add entry points
 * start a coroutine and send its failure to OnError; the coroutine either hands its input to the
 * add page or has the model add the torrent and then finishes the addition, depending on
 * IsSkipAddPageEnabled. The view model may be destroyed during a co_await, so the code after one
 * reaches it through a UiLink taken before. An addition whose data has come back is finished even
 * when the view model is gone.
 */
#include "app/ViewModels/CommonOperationsViewModel.h"

#include <fstream>
#include <stdexcept>

#include "ads/analytics/AppAnalytics.h"
#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentsManager.h"
#include "app/ViewModels/rules/ErrorReport.h"
#include "engine/metainfo/Torrent.h"
#include "lib/utils/uwp/Helper.h"

namespace Rivulo::ViewModels {

namespace {

using Orvel::Analytics::AppAnalytics;
using Orvel::Analytics::EventLevel;

// The resume of a coroutine: the view model, or a stop when it is gone.
template <typename T>
T* Alive(const UiLink& link) {
    // Null once the view model is gone. The cast is unchecked, so T has to be the class whose
    // Link() made the link.
    return static_cast<T*>(link.Get());
}

}  // namespace

CommonOperationsViewModel::CommonOperationsViewModel(QObject* parent, std::shared_ptr<const ViewModelServices> services)
    : ViewModelBase(parent, std::move(services)) {}

Orvel::UI::RelayCommand* CommonOperationsViewModel::AddTorrentCommand() {
    // Made on first use and then kept: the QML property is CONSTANT, so each read has to give the
    // same pointer. The view model is the parent and deletes it.
    if (addTorrentCommand_ == nullptr) {
        addTorrentCommand_ = new Orvel::UI::RelayCommand(Orvel::UI::RelayCommand::Action([this] { AddTorrent(); }), {}, this);
    }
    return addTorrentCommand_;
}

// Moves to the pool first, so that neither the disk nor the parser holds up the UI thread. The
// path is taken by value because the coroutine may run on after the caller's argument is gone.
Platform::Task<std::shared_ptr<Zelvano::Common::Torrent>> CommonOperationsViewModel::LoadTorrentAsync(
    std::filesystem::path file) {
    co_await Platform::ResumeOn(Platform::PoolExecutor());
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) {
        throw std::runtime_error("The file " + file.filename().string() + " cannot be read: " + error.message());
    }
    // Checked before the file is opened. The limit itself passes: 67,108,864 bytes are read,
    // 67,108,865 are refused.
    if (size > static_cast<uintmax_t>(MaxTorrentFileSize)) {
        throw std::runtime_error("The file " + file.filename().string() + " is too large for a torrent file");
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("The file " + file.filename().string() + " cannot be opened");
    }
    co_return Zelvano::Common::Torrent::Load(in, file.string());
}

void CommonOperationsViewModel::AddTorrent() {
    UiLink link = Link();
    // The task can outlive the view model, so the handler goes through the link and drops the
    // error when nobody is left to report it.
    Platform::FireAndForget(AddTorrentWithPickerAsync(), [link](std::exception_ptr error) {
        if (auto* self = link.Get()) {
            self->OnError(error, false, "AddTorrent");
        }
    });
}

Platform::Task<void> CommonOperationsViewModel::AddTorrentWithPickerAsync() {
    UiLink link = Link();
    auto picker = Services().Picker;
    if (!picker) {
        throw std::runtime_error("no file picker");
    }
    // QmlFilePicker keeps the last folder under this id; with a changed id the dialog starts in
    // Documents again.
    const QString pickerId = QString::fromLatin1("AddTorrentFileFolderPickerId");
    QStringList types;
    types.push_back(QString::fromLatin1(".torrent"));
    auto files = co_await picker->PickFilesAsync(pickerId, types, true);
    auto* self = Alive<CommonOperationsViewModel>(link);
    // An empty list is a cancelled dialog, not an error.
    if (self == nullptr || files.empty()) {
        co_return;
    }
    co_await self->AddTorrentFilesAsync(std::move(files));
}

void CommonOperationsViewModel::addTorrentFiles(const QStringList& files) {
    std::vector<std::filesystem::path> paths;
    for (const QString& file : files) {
        paths.emplace_back(file.toStdString());
    }
    AddTorrentFiles(std::move(paths));
}

void CommonOperationsViewModel::AddTorrentFiles(std::vector<std::filesystem::path> files) {
    UiLink link = Link();
    Platform::FireAndForget(AddTorrentFilesAsync(std::move(files)), [link](std::exception_ptr error) {
        if (auto* self = link.Get()) {
            self->OnError(error, false, "AddTorrentFiles");
        }
    });
}

// Adds the files one after another, each with its own failure. If the second of three cannot be
// parsed, it is reported, the first and third are added, and the live tile gets the third's name.
// If the view model goes away, the file in hand is completed and the rest are left.
Platform::Task<void> CommonOperationsViewModel::AddTorrentFilesAsync(std::vector<std::filesystem::path> files) {
    AppAnalytics::TrackEvent(EventLevel::Info, "DND", std::string("AddTorrentFilesAsync"));
    if (!SettingsManager().IsSkipAddPageEnabled()) {
        QStringList list;
        for (const auto& file : files) {
            list.push_back(QString::fromStdString(file.string()));
        }
        // The page gets all files at once as a QStringList, whereas AddTorrentAsync passes a path
        // and OpenMagnetAsync a QUrl.
        QVariant parameter(list);
        co_await OpenAddPageAsync(std::move(parameter));
        co_return;
    }
    UiLink link = Link();
    // Both are fetched before the first co_await, while this view model is known to be alive.
    // AddAsync takes the controller by dereference, so this frame has to hold it until the call is
    // over.
    auto controller = AdditionController();
    Model::TorrentsManager* torrents = &TorrentsManager();
    std::optional<std::string> lastName;
    for (const auto& file : files) {
        std::exception_ptr failure;
        try {
            auto torrent = co_await LoadTorrentAsync(file);
            auto data = co_await torrents->AddAsync(*controller, torrent, file);
            if (auto* self = Alive<CommonOperationsViewModel>(link)) {
                self->AddTorrentSilently(data);
            } else {
                // AddAsync has already returned its data, so the addition is completed directly on
                // the model.
                torrents->FinishTorrentAddition(data);
            }
            lastName = torrent->Name();
        } catch (...) {
            // Only stored here; after the handler, success and failure share one check of whether
            // the view model still lives.
            failure = std::current_exception();
        }
        auto* self = Alive<CommonOperationsViewModel>(link);
        if (self == nullptr) {
            co_return;
        }
        if (failure) {
            self->OnError(failure, false, "AddTorrentFilesAsync");
        }
    }
    if (auto* self = Alive<CommonOperationsViewModel>(link); self != nullptr && lastName) {
        self->SetLastAdded(*lastName);
    }
}

// Adds one file, also one that was just downloaded. Unlike the list version it catches nothing:
// AddTorrentFromUrlAsync needs the exception to delete its file and show the dialog.
Platform::Task<void> CommonOperationsViewModel::AddTorrentAsync(std::filesystem::path file) {
    AppAnalytics::TrackEvent(EventLevel::Info, "AppBar", std::string("AddTorrent"));
    if (!SettingsManager().IsSkipAddPageEnabled()) {
        // A named value: GCC 12 mishandles a class temporary as the operand of co_await.
        QVariant parameter = QVariant::fromValue(file);
        co_await OpenAddPageAsync(std::move(parameter));
        co_return;
    }
    UiLink link = Link();
    auto controller = AdditionController();
    Model::TorrentsManager* torrents = &TorrentsManager();
    auto torrent = co_await LoadTorrentAsync(file);
    auto data = co_await torrents->AddAsync(*controller, torrent, file);
    if (auto* self = Alive<CommonOperationsViewModel>(link)) {
        self->AddTorrentSilently(data);
        self->SetLastAdded(torrent->Name());
    } else {
        torrents->FinishTorrentAddition(data);
    }
}

Platform::Task<void> CommonOperationsViewModel::OpenMagnetAsync(QUrl uri) {
    if (!SettingsManager().IsSkipAddPageEnabled()) {
        QVariant parameter(uri);
        co_await OpenAddPageAsync(std::move(parameter));
        co_return;
    }
    UiLink link = Link();
    auto controller = AdditionController();
    Model::TorrentsManager* torrents = &TorrentsManager();
    // Fully encoded, so that an escaped separator inside a value, such as %26, does not turn into
    // a real "&" and split the link.
    std::string magnet = uri.toString(QUrl::FullyEncoded).toStdString();
    auto data = co_await torrents->AddAsync(*controller, std::move(magnet));
    // A magnet brings no parsed torrent, so the data is started before the addition is finished,
    // and the tile's name is read from the data afterwards.
    co_await data->StartAsync(false);
    if (auto* self = Alive<CommonOperationsViewModel>(link)) {
        self->AddTorrentSilently(data);
        self->SetLastAdded(data->Name());
    } else {
        torrents->FinishTorrentAddition(data);
    }
}

void CommonOperationsViewModel::AddTorrentFromUrlButton(const QString& text) {
    UiLink link = Link();
    Platform::FireAndForget(AddTorrentFromUrlAsync(text), [link](std::exception_ptr error) {
        if (auto* self = link.Get()) {
            self->OnError(error, false, "AddTorrentFromUrlButton");
        }
    });
}

Platform::Task<void> CommonOperationsViewModel::AddTorrentFromUrlAsync(QString text) {
    AppAnalytics::TrackEvent(EventLevel::Info, "AppBar", std::string("AddTorrentFromUrl"));
    const QString url = text.trimmed();
    if (url.isEmpty()) {
        co_return;
    }
    // Magnets are dealt with outside the try below, so their failures reach OnError through the
    // button's handler and not the URL dialog.
    if (url.startsWith(QLatin1String(MagnetHeader))) {
        QUrl uri(url, QUrl::StrictMode);
        if (!uri.isValid()) {
            throw std::invalid_argument("Invalid URI: " + uri.errorString().toStdString());
        }
        co_await OpenMagnetAsync(uri);
        co_return;
    }
    UiLink link = Link();
    auto downloader = Services().Downloader;
    // C++ forbids co_await inside a catch handler, so the handler only sets this flag and the
    // dialog is awaited after it.
    bool failed = false;
    // Stays empty until the download has succeeded, which tells the cleanup below whether there is
    // a file to delete.
    std::optional<std::filesystem::path> file;
    try {
        if (!downloader) {
            throw std::runtime_error("no downloader");
        }
        QUrl address(url, QUrl::StrictMode);
        file = co_await downloader->DownloadAsync(std::move(address));
        auto* self = Alive<CommonOperationsViewModel>(link);
        if (self == nullptr) {
            co_return;
        }
        // Read before the addition, as self may be gone after it. With the add page in use, the
        // page has only been handed the path, so the file has to stay.
        const bool silent = self->SettingsManager().IsSkipAddPageEnabled();
        co_await self->AddTorrentAsync(*file);
        if (silent) {
            std::error_code ignored;
            std::filesystem::remove(*file, ignored);  // the list keeps a copy of its own
        }
    } catch (...) {
        failed = true;
    }
    if (failed) {
        // Covers a failed load or addition as well as an add page that could not be opened:
        // nothing will use the download any more.
        if (file) {
            std::error_code ignored;
            std::filesystem::remove(*file, ignored);
        }
        if (auto* self = Alive<CommonOperationsViewModel>(link)) {
            co_await self->OnUrlLoadError(url);
        }
    }
}

Platform::Task<void> CommonOperationsViewModel::OnUrlLoadError(QString url) {
    auto dialogs = Services().Dialogs;
    if (!dialogs) {
        co_return;
    }
    Orvel::UI::MessageDialogRequest request;
    request.Content = url;
    request.Title = GetString("UnableLoadTorrentFromUrlMessage");
    request.CancelCommandIndex = 0;
    static_cast<void>(co_await dialogs->ShowAsync(std::move(request)));
}

void CommonOperationsViewModel::SearchTorrent(const QString& text) {
    UiLink link = Link();
    // The handler is empty because SearchTorrentAsync reports launch and address errors itself.
    Platform::FireAndForget(SearchTorrentAsync(text), [](std::exception_ptr) {});
}

Platform::Task<void> CommonOperationsViewModel::SearchTorrentAsync(QString text) {
    UiLink link = Link();
    const QString query = text.trimmed();
    if (!query.isEmpty()) {
        try {
            const std::string pattern = SettingsManager().SearchEngineUrl();
            // Encoded before it goes into the pattern, so the user's text cannot alter the
            // address: "a b&c" becomes "a%20b%26c".
            const std::string escaped = QString::fromLatin1(QUrl::toPercentEncoding(query)).toStdString();
            const std::string address = Rules::FillFormat(pattern, {escaped});
            auto launcher = Services().Launcher;
            if (!launcher) {
                throw std::runtime_error("no launcher");
            }
            // The pattern's own blanks ("torrent {0}") are encoded as the address is read.
            QUrl uri = IsXBox() ? QUrl(QString::fromLatin1("browse:") + QString::fromStdString(address))
                                : QUrl(QString::fromStdString(address));
            if (!uri.isValid()) {
                throw std::invalid_argument("Invalid URI: " + address);
            }
            static_cast<void>(co_await launcher->LaunchUriAsync(uri));
        } catch (...) {
            if (auto* self = link.Get()) {
                self->OnError(std::current_exception(), false, "SearchTorrent");
            }
        }
    }
    // Also reached for a blank query and after a failed launch, so the event counts requests, not
    // opened searches.
    AppAnalytics::TrackEvent(EventLevel::Info, "AppBar", std::string("SearchTorrent"));
}

void CommonOperationsViewModel::AddTorrentSilently(const std::shared_ptr<Model::TorrentData>& data) {
    TorrentsManager().FinishTorrentAddition(data);
}

Platform::Task<void> CommonOperationsViewModel::OpenAddPageAsync(QVariant value) {
    auto navigator = Services().Navigator;
    // Navigator and value are captured by copy because the call is posted and must not lean on
    // this view model's members.
    std::function<void()> navigate = [navigator, value] {
        if (!navigator || !navigator->Navigate(QString::fromLatin1("AddTorrentPage"), value)) {
            throw std::runtime_error("the add page cannot be shown");
        }
    };
    const UiLink link = Link();
    Platform::Task<void> navigated = link.RunAsync(std::move(navigate));
    co_await std::move(navigated);
}

void CommonOperationsViewModel::SetLastAdded(const std::string& name) {
    if (auto tiles = Services().LiveTiles) {
        tiles->SetLastAddedTorrentTile(name);
    }
}

}  // namespace Rivulo::ViewModels
