/*
 * Shows the figures of one torrent and controls which torrent that is. Navigation picks the
 * torrent and SetTorrentToView either refreshes it or closes the old one and opens the new. Engine
 * events are merged into low-priority calls of Update on the UI thread, which copies the model's
 * values into fields through setters that notify the page. Texts such as the sizes, speeds and
 * time left are not stored but worked out from those fields when read, so a setter must also raise
 * the names that depend on its field. The count shown_, raised on closing, is what makes late
 * events and map builds for an earlier torrent harmless.
 */
#include "app/ViewModels/TorrentInfoViewModel.h"

#include <QLocale>

#include "app/Model/TorrentsManager.h"
#include "app/ViewModels/Items/TorrentItem.h"
#include "app/ViewModels/rules/InfoRules.h"
#include "app/shell/common/Utils.h"
#include "engine/client/TorrentManager.h"
#include "engine/core/ConnectionMonitor.h"
#include "engine/metainfo/Torrent.h"
#include "lib/utils/ui/UITools.h"

namespace Rivulo::ViewModels {

using Zelvano::Common::TorrentState;

namespace {

QString DecimalSeparator() { return QLocale().decimalPoint(); }

}  // namespace

TorrentInfoViewModel::TorrentInfoViewModel(QObject* parent, std::shared_ptr<const ViewModelServices> services)
    : ViewModelBase(parent, std::move(services)),
      filters_(new FiltersViewModel(this, ServicesPtr())),
      ads_(new AdsViewModel(this, ServicesPtr())) {
    // Applying a filter rebuilds the side list and leaves the torrent on show alone.
    filters_->ApplyFilter = [this] { FilterTorrents(); };
    ads_->SetIsBannerVisible(true);
}

TorrentInfoViewModel::~TorrentInfoViewModel() {
    // Closing removes the torrent's handlers and raises the shown number in the map state, which a
    // pool build can outlive; such a build then drops its map.
    CloseTorrent();
    UnsubscribeAll();
}

QString TorrentInfoViewModel::Downloaded() const { return QString::fromStdString(Rules::PercentText(progress_)); }
QString TorrentInfoViewModel::DownloadedBytes() const { return Orvel::UI::UITools::FormatBytes(static_cast<int64_t>(downloadedBytes_), false); }
QString TorrentInfoViewModel::UploadedBytes() const { return Orvel::UI::UITools::FormatBytes(static_cast<int64_t>(uploadedBytes_), false); }
QString TorrentInfoViewModel::DownloadingSpeed() const { return Common::Utils::FormatSpeed(downloadingSpeed_); }
QString TorrentInfoViewModel::UploadingSpeed() const { return Common::Utils::FormatSpeed(uploadingSpeed_); }
QString TorrentInfoViewModel::Status() const { return Common::Utils::GetStatus(status_); }

QString TorrentInfoViewModel::TimeEstimation() const {
    // Without metadata the files and their sizes are not known, so there is nothing to estimate
    // from and the text is empty.
    if (!torrentData_ || !torrentData_->HasMetadata()) {
        return {};
    }
    return Common::Utils::EstimateTime(downloadingSpeed_, torrentData_->SizeSelectedToDownload(), progress_);
}

QString TorrentInfoViewModel::ElapsedTime() const {
    if (!torrentData_) {
        return {};
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(torrentData_->ElapsedTime());
    return QString::fromStdString(Rules::ElapsedTimeText(elapsed));
}

QString TorrentInfoViewModel::DownloadRate() const {
    // The text depends on both byte counts, which is why both of their setters raise DownloadRate.
    return QString::fromStdString(
        Rules::DownloadRateText(uploadedBytes_, downloadedBytes_, DecimalSeparator().toStdString()));
}

QString TorrentInfoViewModel::Comment() const {
    // A magnet whose metadata has not arrived may have no torrent yet. The comment is then empty,
    // which also makes HasComment false.
    const auto torrent = torrentData_ ? torrentData_->Torrent() : nullptr;
    return torrent ? QString::fromStdString(torrent->Comment()) : QString();
}

QString TorrentInfoViewModel::Hash() const {
    const auto hash = torrentData_ ? torrentData_->InfoHash() : std::nullopt;
    return hash ? QString::fromStdString(hash->ToHex()) : QString();
}

bool TorrentInfoViewModel::CanStart() const { return torrentData_ && torrentData_->CanStart(); }
bool TorrentInfoViewModel::CanPause() const { return torrentData_ && torrentData_->CanPause(); }
bool TorrentInfoViewModel::CanStop() const { return torrentData_ && torrentData_->CanStop(); }

void TorrentInfoViewModel::pauseStart() {
    try {
        // Pause wins when it is possible; in any other state the button means start.
        if (torrentData_ && torrentData_->CanPause()) {
            torrentData_->Pause();
        } else if (torrentData_) {
            torrentData_->Start(false);
        }
    } catch (...) {
        OnError(std::current_exception(), false, "PauseStart");
    }
}

void TorrentInfoViewModel::SetName(QString value) { SetProperty(name_, std::move(value), "Name"); }

void TorrentInfoViewModel::SetProgressValue(double value) {
    const bool changed = SetProperty(progress_, value, "ProgressValue");
    OnPropertyChanged("Downloaded");
    // The estimate reads progress_ as well as the speed, so a change of either has to raise it.
    if (changed) {
        OnPropertyChanged("TimeEstimation");
    }
}

void TorrentInfoViewModel::SetDownloadedBytesValue(qint64 value) {
    if (SetProperty(downloadedBytes_, value, "DownloadedBytes")) {
        OnPropertyChanged("DownloadRate");
    }
}

void TorrentInfoViewModel::SetUploadedBytesValue(qint64 value) {
    if (SetProperty(uploadedBytes_, value, "UploadedBytes")) {
        OnPropertyChanged("DownloadRate");
    }
}

void TorrentInfoViewModel::SetDownloadingSpeedValue(int value) {
    if (SetProperty(downloadingSpeed_, value, "DownloadingSpeedValue")) {
        OnPropertyChanged("DownloadingSpeed");
        OnPropertyChanged("TimeEstimation");
    }
}

void TorrentInfoViewModel::SetUploadingSpeedValue(int value) {
    if (SetProperty(uploadingSpeed_, value, "UploadingSpeedValue")) {
        OnPropertyChanged("UploadingSpeed");
    }
}

void TorrentInfoViewModel::SetStatusValue(TorrentState value) {
    if (!SetProperty(status_, value, "Status")) {
        return;
    }
    // These values come straight from the torrent and have no field whose change could announce
    // them, so a new state is the cue to read them again. The comment, for one, can appear when a
    // magnet leaves the metadata state.
    for (const char* name : {"HasComment", "Comment", "Hash", "Name", "TimeEstimation", "CanStart", "CanPause", "CanStop",
                             "IsPauseStartEnabled"}) {
        OnPropertyChanged(name);
    }
}

void TorrentInfoViewModel::SetDestination(const std::optional<std::filesystem::path>& folder) {
    QString text = folder ? QString::fromStdString(folder->string()) : QString();
    // The trim serves the test only: a missing or blank folder shows the placeholder text, and a
    // real path is shown as it is.
    if (text.trimmed().isEmpty()) {
        text = GetString("MissingFolder");
    }
    SetProperty(destination_, std::move(text), "Destination");
}

void TorrentInfoViewModel::OnNavigatedTo(const QVariant& data, bool back) {
    ads_->OnNavigatedTo(data, back);
    filters_->OnNavigatedTo(data, back);  // counts, the side list, then the state changes
    SetIsSelectionOn(false);
    const UiLink link = Link();
    // The handler captures the link and a copy of refresh_ instead of the view model, as the event
    // arrives on another thread. Several engine updates before the UI thread gets to run can share
    // one refresh.
    Subscribe(TorrentsManager().EngineUpdated,
              [link, refresh = refresh_](Model::TorrentsManager&, const Zelvano::Client::StatsUpdateEventArgs&) {
                  refresh.Request(
                      link, [link] { static_cast<TorrentInfoViewModel*>(link.Get())->Update(); }, DispatchPriority::Low);
              });
    std::shared_ptr<Model::TorrentData> torrent;
    // Going back keeps the torrent shown before, so SetTorrentToView sees the same pointer and
    // just refreshes. Otherwise the data may be the torrent itself or a row of a list; anything
    // else leaves this null and the page shows no torrent.
    if (back) {
        torrent = torrentData_;
    } else if (data.canConvert<std::shared_ptr<Model::TorrentData>>()) {
        torrent = data.value<std::shared_ptr<Model::TorrentData>>();
    } else if (auto* item = qobject_cast<TorrentItem*>(data.value<QObject*>())) {
        torrent = item->Data();
    }
    SetTorrentToView(torrent);
}

void TorrentInfoViewModel::OnNavigatedFrom() {
    // The torrent stays open with its own subscriptions, so that going back can resume it. The
    // file list and its filter are dropped, and the new build count keeps a list still being built
    // from being set afterwards.
    SetFiles(nullptr);
    waitingForFiles_ = false;
    ++filesBuild_;
    SetProperty(filesViewFilter_, QString(), "FilesViewFilter");
    filters_->OnNavigatedFrom();
    ads_->OnNavigatedFrom();
    UnsubscribeAll();
}

void TorrentInfoViewModel::SetTorrentToView(const std::shared_ptr<Model::TorrentData>& data) {
    // Compared by pointer. Null while nothing is shown does nothing; null while a torrent is shown
    // closes it.
    if (data == torrentData_) {
        if (data) {
            Update();
        }
        return;
    }
    CloseTorrent();
    OpenTorrent(data);
}

void TorrentInfoViewModel::CloseTorrent() {
    // The handlers go first, so that as few as possible still fire during the switch. One already
    // running carries the old number and is ignored.
    for (auto& remove : torrentSubscriptions_) {
        remove();
    }
    torrentSubscriptions_.clear();
    ++shown_;
    {
        // The number and the waiting map change under one lock, the same under which a build
        // compares and stores. If the number goes from 4 to 5 during a pass that began with 4, the
        // pass finds 5 and drops its map, so it cannot land in the next torrent.
        std::lock_guard lock(mapState_->locker);
        mapState_->shown = shown_;
        mapState_->target.reset();
        mapState_->temp = nullptr;
    }
    torrentData_ = nullptr;
    waitingForFiles_ = false;
    SetIsSelectionOn(false);
    SetSelectedItems({});  // the old torrent's files
    SetFiles(nullptr);
    SetProperty(filesViewFilter_, QString(), "FilesViewFilter");
    // Nothing is raised when there was no map, and the same holds for the peers below.
    if (bitfield_) {
        bitfield_ = nullptr;
        OnPropertyChanged("Bitfield");
    }
    if (!peers_.empty()) {
        peers_.clear();
        OnPropertyChanged("Peers");
    }
}

void TorrentInfoViewModel::OpenTorrent(const std::shared_ptr<Model::TorrentData>& data) {
    if (!data) {
        return;
    }
    // Set before the steps below, because FillPeers, the map build and Update read the torrent
    // from this field.
    torrentData_ = data;
    // Subscribed before the peers are listed: the other way round, a peer connecting between the
    // two steps would be missed.
    SubscribeTorrent(data);
    FillPeers();
    SetDestination(data->SaveFolder());
    std::string name = data->Name();
    if (name.empty()) {
        name = data->FixName();
        data->SetName(name);
    }
    SetName(QString::fromStdString(name));
    // Has to come before Update, which publishes the waiting map; otherwise the page would show an
    // empty one until a later refresh.
    BuildOpenedPieceMap();
    Update();
    UpdateSize();
    // This also gives the map state its manager, which CloseTorrent cleared. Until then a build
    // started by a hashed piece finds no target and makes no map. The extra build picks up pieces
    // hashed since the first one.
    RequestPieceMap();
    OnPropertyChanged("Hash");
    // Raised on refresh only while it downloads: a page made before the torrent was opened
    // would show none for a seeding or stopped one.
    OnPropertyChanged("ElapsedTime");
    // Raised last, when the figures, peers and first map are in place for whoever listens.
    emit torrentOpened();
}

void TorrentInfoViewModel::Update() {
    if (!torrentData_) {
        return;
    }
    // A throw ends this pass where it happens: the values set so far stay, and the later ones wait
    // for the next refresh.
    try {
        const auto& manager = torrentData_->Manager();
        SetProgressValue(torrentData_->Progress());
        SetDownloadedBytesValue(torrentData_->DataBytesDownloaded());
        // A torrent without an engine manager has no monitor to ask, so its speeds are 0.
        SetDownloadingSpeedValue(manager ? static_cast<int>(manager->Monitor().DownloadSpeed()) : 0);
        SetUploadedBytesValue(torrentData_->DataBytesUploaded());
        SetUploadingSpeedValue(manager ? static_cast<int>(manager->Monitor().UploadSpeed()) : 0);
        SetProperty(seeds_, static_cast<int>(torrentData_->Seeds()), "Seeds");
        SetProperty(leeches_, static_cast<int>(torrentData_->Leeches()), "Leeches");
        SetStatusValue(torrentData_->GetState());
        SetDestination(torrentData_->SaveFolder());
        FillFilesCollection();
        UpdateButtons();
        // Takes over the newest map a pool build has left. Bitfield is raised only if that is
        // another map than the one on show, so most refreshes need not redraw it.
        PublishPieceMap();
        for (const PeerPtr& peer : peers_) {
            peer->Update();
        }
        if (files_) {
            for (const FilePtr& file : *files_) {
                file->Update();
            }
        }
        // The status was set from the model above, so this tests the current state and not that of
        // the last refresh. In other states the elapsed time is not raised here.
        if (status_ == TorrentState::Downloading || status_ == TorrentState::Hashing || status_ == TorrentState::Metadata) {
            OnPropertyChanged("ElapsedTime");
        }
        // The side list has no refresh of its own in this class, so its rows are updated along
        // with the page.
        for (TorrentItem* item : torrents_) {
            item->Update();
        }
    } catch (...) {
        OnError(std::current_exception(), false, "Update");
    }
}

}  // namespace Rivulo::ViewModels
