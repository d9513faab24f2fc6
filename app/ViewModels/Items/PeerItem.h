#pragma once

// One connected peer of the shown torrent: its address, speeds, payload bytes and outstanding
// requests, refreshed by Update from the model's peer record. Each setter announces the text
// the view binds, and only on a change. UI thread.

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "app/Model/PeerData.h"
#include "lib/utils/bindable/BindableBase.h"

namespace Rivulo::ViewModels {

class PeerItem : public Orvel::UI::BindableBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the torrent details")
    Q_PROPERTY(QString address READ Address CONSTANT)
    Q_PROPERTY(QString downloadSpeed READ DownloadSpeed NOTIFY downloadSpeedChanged)
    Q_PROPERTY(QString uploadSpeed READ UploadSpeed NOTIFY uploadSpeedChanged)
    Q_PROPERTY(QString downloadedBytes READ DownloadedBytes NOTIFY downloadedBytesChanged)
    Q_PROPERTY(QString uploadedBytes READ UploadedBytes NOTIFY uploadedBytesChanged)
    Q_PROPERTY(QString requests READ Requests NOTIFY requestsChanged)

public:
    explicit PeerItem(std::shared_ptr<Model::PeerData> data);

    const std::shared_ptr<Model::PeerData>& Data() const { return data_; }
    QString Address() const { return address_; }
    int DownloadSpeedValue() const { return downloadSpeed_; }
    int UploadSpeedValue() const { return uploadSpeed_; }
    qint64 DataBytesDownloadedValue() const { return dataBytesDownloaded_; }
    qint64 DataBytesUploadedValue() const { return dataBytesUploaded_; }
    int InPieceCountValue() const { return inPieceCount_; }
    int OutPieceCountValue() const { return outPieceCount_; }
    QString DownloadSpeed() const;
    QString UploadSpeed() const;
    QString DownloadedBytes() const;
    QString UploadedBytes() const;
    QString Requests() const;

    void Update();

signals:
    void downloadSpeedChanged();
    void uploadSpeedChanged();
    void downloadedBytesChanged();
    void uploadedBytesChanged();
    void requestsChanged();

private:
    std::shared_ptr<Model::PeerData> data_;
    QString address_;
    int downloadSpeed_ = 0;
    int uploadSpeed_ = 0;
    qint64 dataBytesDownloaded_ = 0;
    qint64 dataBytesUploaded_ = 0;
    int inPieceCount_ = 0;
    int outPieceCount_ = 0;
};

}  // namespace Rivulo::ViewModels
