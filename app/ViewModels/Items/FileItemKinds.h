#pragma once

// The file items of the viewer's kinds. Pictures and documents can be shown once complete; audio
// and video play while they download (StreamableFileItem). Each kind's detail load reads the file
// on the pool after the base's date: a picture's size (QImageReader), a song's or video's tags,
// duration, frame size and content type (libavformat through ReadMediaTags, the MIME type from
// QMimeDatabase). A song's cover is its attached picture, given only for a complete file. A
// video's external subtitles are sought in the torrent's top folder only.
//
// Threads: UI thread, as FileItem.

#include <QtQml/qqmlregistration.h>

#include <string>

#include "app/ViewModels/Items/FileItem.h"
#include "app/ViewModels/Items/StreamableFileItem.h"

namespace Rivulo::ViewModels {

class ImageFileItem : public FileItem, public virtual Contract::IImageItem {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the torrent details")
    Q_PROPERTY(QString resolution READ ResolutionText NOTIFY resolutionChanged)

public:
    using FileItem::FileItem;

    QString ResolutionText() const { return QString::fromStdString(Resolution()); }
    bool CanPlay() const override { return Completed(); }

    // A decoded picture of the whole file, or a null picture when that fails.
    Task<QImage> GetContentAsync() override;
    Task<Contract::RandomAccessStreamPtr> GetStreamAsync() override;
    // Pictures of a torrent are not rewritten: NotSupportedException.
    Task<Contract::WritableStreamPtr> GetWriteStreamAsync() override;
    std::string Resolution() const override;
    void SetResolution(std::string value) override { SetProperty(resolution_, std::move(value), "Resolution"); }
    bool ShowOriginalResolution() const override { return false; }

signals:
    void resolutionChanged();

protected:
    Task<void> LoadInfoImplAsync() override;

private:
    static Task<QImage> ContentAsync(std::shared_ptr<FileItem> self);
    std::string resolution_;
};

class DocFileItem : public FileItem, public virtual Contract::IDocItem {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the torrent details")

public:
    using FileItem::FileItem;

    bool CanPlay() const override { return Completed(); }
    Task<std::filesystem::path> GetContentAsync() override { return GetFileAsync(); }
    // Copies tmpFile over the document.
    Task<void> SaveAsync(std::filesystem::path tmpFile) override;
};

class AudioFileItem : public StreamableFileItem, public virtual Contract::IAudioItem {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the torrent details")
    Q_PROPERTY(QString artist READ ArtistText NOTIFY artistChanged)
    Q_PROPERTY(QString album READ AlbumText NOTIFY albumChanged)
    Q_PROPERTY(QString title READ TitleText NOTIFY titleChanged)

public:
    using StreamableFileItem::StreamableFileItem;

    static constexpr const char* ThumbnailStream = "System.ThumbnailStream";

    QString ArtistText() const { return QString::fromStdString(Artist()); }
    QString AlbumText() const { return QString::fromStdString(Album()); }
    QString TitleText() const { return QString::fromStdString(Title()); }
    double CompletedOrStreamableOpacity() const override { return 1.0; }
    bool IsStreamable() const override { return !Completed(); }
    bool CanPlay() const override { return true; }

    // The attached picture of a complete file, or a null picture.
    Task<QImage> GetCoverAsync() override;
    std::string Title() const override;
    void SetTitle(std::string value) override { SetProperty(title_, std::move(value), "Title"); }
    std::string Album() const override;
    void SetAlbum(std::string value) override { SetProperty(album_, std::move(value), "Album"); }
    std::string Artist() const override;
    void SetArtist(std::string value) override { SetProperty(artist_, std::move(value), "Artist"); }
    std::string TrackNumber() const override { return trackNumber_; }
    void SetTrackNumber(std::string value) override { trackNumber_ = std::move(value); }
    std::string TrackYear() const override { return trackYear_; }
    void SetTrackYear(std::string value) override { trackYear_ = std::move(value); }

signals:
    void artistChanged();
    void albumChanged();
    void titleChanged();

protected:
    Task<void> LoadInfoImplAsync() override;

private:
    std::string title_, album_, artist_, trackNumber_, trackYear_;
};

class VideoFileItem : public StreamableFileItem, public virtual Contract::IVideoItem {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the torrent details")
    Q_PROPERTY(QString resolution READ ResolutionText NOTIFY resolutionChanged)

public:
    using StreamableFileItem::StreamableFileItem;

    QString ResolutionText() const { return QString::fromStdString(Resolution()); }
    double CompletedOrStreamableOpacity() const override { return 1.0; }
    bool IsStreamable() const override { return !Completed(); }
    bool CanPlay() const override { return true; }

    // The subtitles lying in the torrent's top folder beside the video's name.
    Task<std::optional<std::vector<Contract::ExternalSubtitle>>> GetExternalSubtitlesAsync() override;
    std::string Resolution() const override;
    void SetResolution(std::string value) override { SetProperty(resolution_, std::move(value), "Resolution"); }

signals:
    void resolutionChanged();

protected:
    Task<void> LoadInfoImplAsync() override;

private:
    std::string resolution_;
};

}  // namespace Rivulo::ViewModels
