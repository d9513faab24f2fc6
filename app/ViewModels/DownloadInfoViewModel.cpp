/*
 * Holds the last values read from the torrents manager and turns them into the status panel's
 * texts. UpdateValues copies the engine's numbers into the fields and signals just the changed
 * ones; QML then reads the texts, which are formatted on each read. The torrent count is not
 * stored: its text asks the manager directly, and the registration events merely post a
 * notification that it should be read again. Those events are subscribed from OnNavigatedTo until
 * OnNavigatedFrom.
 */
#include "app/ViewModels/DownloadInfoViewModel.h"

#include <algorithm>
#include <limits>

#include "app/Model/TorrentsManager.h"
#include "app/ViewModels/rules/ErrorReport.h"
#include "app/ViewModels/rules/ItemRules.h"
#include "app/shell/common/Utils.h"
#include "lib/utils/ui/UITools.h"

namespace Rivulo::ViewModels {

namespace {
// Fits a 64-bit speed into the int property without wrapping: 3,000,000,000 becomes 2,147,483,647
// and a negative value becomes 0.
int Clamp32(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max()));
}
}  // namespace

DownloadInfoViewModel::DownloadInfoViewModel(QObject* parent, std::shared_ptr<const ViewModelServices> services)
    : ViewModelBase(parent, std::move(services)) {}

QString DownloadInfoViewModel::DownloadSpeed() const { return Common::Utils::FormatSpeed(totalDownloadSpeed_); }
QString DownloadInfoViewModel::UploadSpeed() const { return Common::Utils::FormatSpeed(totalUploadSpeed_); }
QString DownloadInfoViewModel::TotalDownloaded() const { return Orvel::UI::UITools::FormatBytes(static_cast<int64_t>(totalDownloaded_), false); }
QString DownloadInfoViewModel::TotalUploaded() const { return Orvel::UI::UITools::FormatBytes(static_cast<int64_t>(totalUploaded_), false); }

QString DownloadInfoViewModel::TorrentsCountText() const {
    return QString::fromStdString(Rules::FillFormat(GetString("TorrentsCountText").toStdString(),
                                                    {std::to_string(TorrentsManager().TorrentsCount())}));
}

QString DownloadInfoViewModel::DHTInfo() const {
    return QString::fromStdString(Rules::DhtInfoText(GetString("DHTInfo").toStdString(), dhtNodesCount_, dhtStatus_,
                                                     GetString("DHTinitializationStatus").toStdString()));
}

// Not const, because reading the text also announces IsDiskOverloadVisible. UpdateValues emits
// only diskOverloadChanged; the binding's new read of this text passes the change on to the
// visibility, which is true at exactly 100.
QString DownloadInfoViewModel::DiskOverload() {
    OnPropertyChanged("IsDiskOverloadVisible");
    return GetString("DiskOverloaded");
}

void DownloadInfoViewModel::UpdateValues() {
    auto& torrents = TorrentsManager();
    if (SetProperty(totalDownloadSpeed_, Clamp32(torrents.TotalDownloadSpeed()), "TotalDownloadSpeed")) {
        emit downloadSpeedChanged();
    }
    if (SetProperty(totalUploadSpeed_, Clamp32(torrents.TotalUploadSpeed()), "TotalUploadSpeed")) {
        emit uploadSpeedChanged();
    }
    if (SetProperty(totalDownloaded_, static_cast<qint64>(torrents.TotalDownloaded()), "TotalDownloadedValue")) {
        emit totalDownloadedChanged();
    }
    if (SetProperty(totalUploaded_, static_cast<qint64>(torrents.TotalUploaded()), "TotalUploadedValue")) {
        emit totalUploadedChanged();
    }
    // Both calls are made before the test: inside one || expression, a changed node count would
    // skip the status update.
    const bool nodes = SetProperty(dhtNodesCount_, static_cast<int>(torrents.DHTNodesCount()), "DHTNodesCountValue");
    const bool status = SetProperty(dhtStatus_, torrents.DHTStatus(), "DHTStatusValue");
    if (nodes || status) {
        emit dHTInfoChanged();
    }
    if (SetProperty(diskOverload_, static_cast<int>(torrents.DiskOverload()), "DiskOverloadValue")) {
        emit diskOverloadChanged();
    }
}

void DownloadInfoViewModel::UpdateTorrentsCountText() {
    countPost_.Request(
        Link(), [link = Link()] { static_cast<DownloadInfoViewModel*>(link.Get())->OnPropertyChanged("TorrentsCountText"); },
        DispatchPriority::Normal);
}

void DownloadInfoViewModel::OnNavigatedTo(const QVariant&, bool) {
    UiLink link = Link();
    CoalescedPost post = countPost_;
    // Runs on the thread that raises the event, so it captures copies of the link and the post
    // instead of this, and leaves the notification to the UI thread.
    auto handler = [link, post](Model::TorrentsManager&, const Model::Events::TorrentDataEventArgs&) {
        post.Request(
            link, [link] { static_cast<DownloadInfoViewModel*>(link.Get())->OnPropertyChanged("TorrentsCountText"); },
            DispatchPriority::Normal);
    };
    // Subscribed before the first refresh, so that a torrent registered in between still leads to
    // a new count. OnNavigatedFrom has to follow each call, or the handlers pile up.
    Subscribe(TorrentsManager().TorrentRegistered, handler);
    Subscribe(TorrentsManager().TorrentUnregistered, handler);
    UpdateValues();
    UpdateTorrentsCountText();
}

void DownloadInfoViewModel::OnNavigatedFrom() { UnsubscribeAll(); }

}  // namespace Rivulo::ViewModels
