/*
 * Turns a peer record's counters into the texts the view binds. Update copies the numbers into
 * fields and the text getters format those copies, so the view shows the state at the last Update,
 * and zeros before the first.
 */
#include "app/ViewModels/Items/PeerItem.h"

#include "app/ViewModels/rules/InfoRules.h"
#include "app/shell/common/Utils.h"
#include "engine/core/ConnectionMonitor.h"
#include "lib/utils/ui/UITools.h"

namespace Rivulo::ViewModels {

// The address is read through data_, since the parameter has been moved from by then. This relies
// on data_ being declared before address_, and on data not being null.
PeerItem::PeerItem(std::shared_ptr<Model::PeerData> data)
    : data_(std::move(data)), address_(QString::fromStdString(data_->Address())) {}

QString PeerItem::DownloadSpeed() const { return Common::Utils::FormatSpeed(downloadSpeed_); }
QString PeerItem::UploadSpeed() const { return Common::Utils::FormatSpeed(uploadSpeed_); }
QString PeerItem::DownloadedBytes() const { return Orvel::UI::UITools::FormatBytes(static_cast<int64_t>(dataBytesDownloaded_), false); }
QString PeerItem::UploadedBytes() const { return Orvel::UI::UITools::FormatBytes(static_cast<int64_t>(dataBytesUploaded_), false); }
QString PeerItem::Requests() const { return QString::fromStdString(Rules::RequestsText(inPieceCount_, outPieceCount_)); }

void PeerItem::Update() {
    const auto& monitor = data_->Monitor();
    SetProperty(downloadSpeed_, static_cast<int>(monitor.DownloadSpeed()), "DownloadSpeed");
    SetProperty(uploadSpeed_, static_cast<int>(monitor.UploadSpeed()), "UploadSpeed");
    SetProperty(dataBytesDownloaded_, static_cast<qint64>(monitor.DataBytesDownloaded()), "DownloadedBytes");
    SetProperty(dataBytesUploaded_, static_cast<qint64>(monitor.DataBytesUploaded()), "UploadedBytes");
    // Both counts feed the one requests text, so either of them changing announces it.
    SetProperty(inPieceCount_, static_cast<int>(data_->InPiecesCount()), "Requests");
    SetProperty(outPieceCount_, static_cast<int>(data_->OutPiecesCount()), "Requests");
}

}  // namespace Rivulo::ViewModels
