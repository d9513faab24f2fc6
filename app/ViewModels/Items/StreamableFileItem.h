#pragma once

// A file item that plays while its torrent downloads: the base of the audio and video items. A
// complete file is read from disk as it is; an incomplete one through a StreamableFileStream, whose
// reads wait for verified pieces (the adapter StreamableRandomAccessStream reads again after a
// short read and passes the cancellation on). The file is created empty on disk when it is missing.
// The item owns the stream it handed out last only weakly; StopStreaming releases a waiting read
// (after a seek), DisposeStream ends the stream (before the media changes).
//
// Threads: UI thread; the stream's reads run on the player's threads and tell the item when they
// wait (OnRetrievingContentChanged, any thread).

#include <QtQml/qqmlregistration.h>

#include <memory>
#include <string>

#include "app/Model/IStreamableFileItem.h"
#include "app/Model/StreamableFileStream.h"
#include "app/ViewModels/Items/FileItem.h"
#include "app/ViewModels/rules/PieceMapRules.h"

namespace Rivulo::ViewModels {

// A complete file on disk as the player reads it (positioned reads on the caller's thread).
Contract::RandomAccessStreamPtr MakeFileReadStream(const std::filesystem::path& path);

class StreamableFileItem : public FileItem, public virtual Contract::IStreamItem, public Model::IStreamableFileItem {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the torrent details")
    Q_PROPERTY(QString additionalInfo READ AdditionalInfoText NOTIFY additionalInfoChanged)
    Q_PROPERTY(QString duration READ DurationText NOTIFY durationChanged)

public:
    using DownloadProgressRange = Rules::DownloadProgressRange;

    StreamableFileItem(FilePtr file, std::shared_ptr<Model::TorrentData> torrentData);

    const std::shared_ptr<Model::TorrentData>& TorrentData() const { return torrentData_; }
    QString AdditionalInfoText() const { return QString::fromStdString(additionalInfo_); }
    QString DurationText() const { return QString::fromStdString(Duration()); }

    // ---- IStreamItem
    std::string AdditionalInfo() const override { return additionalInfo_; }
    void SetAdditionalInfo(std::string value) override { SetProperty(additionalInfo_, std::move(value), "AdditionalInfo"); }
    // Reports "Torrent"/"PlayFile" with "Completed" or "Stream" on every call.
    Task<Contract::RandomAccessStreamPtr> GetStreamAsync() override;
    Task<std::string> GetSourceAsync() override { return Rivulo::Platform::FromResult(std::string()); }
    // Starts the detail load; empty until it has run.
    std::string GetContentType() override;
    // The present share of the file's bytes, formatted.
    std::string GetBytesDownloaded() override;
    std::string Duration() const override;

    // The present stretch around a playback position given as a fraction of the file.
    DownloadProgressRange GetDownloadProgressRange(double offset) const;
    void StopStreaming();
    void DisposeStream();
    // The streaming stream handed out last, while it lives.
    std::shared_ptr<Model::StreamableFileStream> CurrentStream() const { return streamableFileStream_.lock(); }

    void OnRetrievingContentChanged(bool retrieving) override { FileItem::OnRetrievingContentChanged(retrieving); }

signals:
    void additionalInfoChanged();
    void durationChanged();

protected:
    void SetDuration(std::string value) { SetProperty(duration_, std::move(value), "Duration"); }
    void SetContentType(std::string value) { contentType_ = std::move(value); }

private:
    // The complete file's read stream; none while incomplete or when the file cannot be had.
    Contract::RandomAccessStreamPtr GetFileStream();

    std::shared_ptr<Model::TorrentData> torrentData_;
    bool fileReady_ = false;  // the file exists on disk (made empty when it did not)
    std::weak_ptr<Model::StreamableFileStream> streamableFileStream_;
    std::string additionalInfo_;
    std::string duration_;
    std::string contentType_;
};

}  // namespace Rivulo::ViewModels
