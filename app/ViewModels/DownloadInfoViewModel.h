#pragma once

// The download status panel's values: the engine's total speeds and bytes, the number of torrents,
// the DHT's state and node count, and the disk-overload warning. UpdateValues reads them again
// (the panel's timer calls it); registrations and removals refresh the torrent count at once.
//
// UI thread only; the registration events arrive elsewhere and only post a notification.

#include <QString>
#include <QtQml/qqmlregistration.h>

#include "app/ViewModels/ViewModelBase.h"
#include "engine/dht/IDhtEngine.h"

namespace Rivulo::ViewModels {

class DownloadInfoViewModel : public ViewModelBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int totalDownloadSpeed READ TotalDownloadSpeed NOTIFY downloadSpeedChanged)
    Q_PROPERTY(int totalUploadSpeed READ TotalUploadSpeed NOTIFY uploadSpeedChanged)
    Q_PROPERTY(QString downloadSpeed READ DownloadSpeed NOTIFY downloadSpeedChanged)
    Q_PROPERTY(QString uploadSpeed READ UploadSpeed NOTIFY uploadSpeedChanged)
    Q_PROPERTY(QString totalDownloaded READ TotalDownloaded NOTIFY totalDownloadedChanged)
    Q_PROPERTY(QString totalUploaded READ TotalUploaded NOTIFY totalUploadedChanged)
    Q_PROPERTY(QString torrentsCountText READ TorrentsCountText NOTIFY torrentsCountTextChanged)
    Q_PROPERTY(QString dHTInfo READ DHTInfo NOTIFY dHTInfoChanged)
    Q_PROPERTY(QString diskOverload READ DiskOverload NOTIFY diskOverloadChanged)
    Q_PROPERTY(bool isDiskOverloadVisible READ IsDiskOverloadVisible NOTIFY isDiskOverloadVisibleChanged)

public:
    explicit DownloadInfoViewModel(QObject* parent = nullptr, std::shared_ptr<const ViewModelServices> services = nullptr);

    int TotalDownloadSpeed() const { return totalDownloadSpeed_; }
    int TotalUploadSpeed() const { return totalUploadSpeed_; }
    qint64 TotalDownloadedValue() const { return totalDownloaded_; }
    qint64 TotalUploadedValue() const { return totalUploaded_; }
    Zelvano::DhtState DHTStatusValue() const { return dhtStatus_; }
    int DHTNodesCountValue() const { return dhtNodesCount_; }
    int DiskOverloadValue() const { return diskOverload_; }

    QString DownloadSpeed() const;
    QString UploadSpeed() const;
    QString TotalDownloaded() const;
    QString TotalUploaded() const;
    QString TorrentsCountText() const;
    QString DHTInfo() const;
    QString DiskOverload();
    bool IsDiskOverloadVisible() const { return diskOverload_ == 100; }

    Q_INVOKABLE void updateValues() { UpdateValues(); }
    void UpdateValues();
    void UpdateTorrentsCountText();

    void OnNavigatedTo(const QVariant& data, bool back) override;
    void OnNavigatedFrom() override;

signals:
    void downloadSpeedChanged();
    void uploadSpeedChanged();
    void totalDownloadedChanged();
    void totalUploadedChanged();
    void torrentsCountTextChanged();
    void dHTInfoChanged();
    void diskOverloadChanged();
    void isDiskOverloadVisibleChanged();

private:
    int totalDownloadSpeed_ = 0;
    int totalUploadSpeed_ = 0;
    qint64 totalDownloaded_ = 0;
    qint64 totalUploaded_ = 0;
    Zelvano::DhtState dhtStatus_ = Zelvano::DhtState::NotReady;
    int dhtNodesCount_ = 0;
    int diskOverload_ = 0;
    CoalescedPost countPost_;
};

}  // namespace Rivulo::ViewModels
