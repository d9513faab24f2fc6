#pragma once

// The item contract: what an application hands the viewer. The viewer never opens files itself; it
// wraps each item in one of its entries (ViewerEntries.h) and asks the item for streams, files and
// texts through these interfaces.
//
// Types: files are paths; streams are shared Playback::IRandomAccessStream (reads may wait for bytes
// that are still downloading); pictures are QImage (a null QImage is "no picture"); every ...Async
// member returns a Task, which may fail with any exception (the viewer says where it retries, drops
// or passes failures on). Display strings are formatted by the implementer.
//
// Threads: the viewer calls every member on the UI thread; a Task may complete anywhere.
//
// Change notifications: an item that also derives from Orvel::UI::BindableBase has its
// PropertyChanged subscribed by the entry that wraps it. Items are held by std::shared_ptr; the
// optional interfaces (IProtectedItem, IAdaptiveStreamingItem, IMultiAudioItem) are found with
// dynamic_cast. IItem is a virtual base, so an item may implement several kinds.

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Task.h"
#include "platform/media_player/RandomAccessStream.h"
#include "viewer/helper/ExternalSubtitle.h"

namespace Orvel::UI::Controls::ViewerControl {

template <typename T = void>
using Task = Rivulo::Platform::Task<T>;
using RandomAccessStreamPtr = std::shared_ptr<Rivulo::Platform::Media::Playback::IRandomAccessStream>;

// A stream the viewer writes a rewritten picture into (the rotated image): it truncates the target
// with SetSize(0), writes the bytes in order and then flushes. Dropping the last reference closes it.
class IWritableStream {
public:
    virtual ~IWritableStream() = default;
    virtual void SetSize(std::uint64_t size) = 0;
    virtual Task<void> WriteAsync(std::vector<std::uint8_t> bytes) = 0;
    virtual Task<void> FlushAsync() = 0;
};
using WritableStreamPtr = std::shared_ptr<IWritableStream>;

class IItem {
public:
    virtual ~IItem() = default;

    // Offers the item's file to another application.
    virtual Task<void> OpenWithAsync() = 0;
    // The file behind the item (sharing, playback). An empty path: none.
    virtual Task<std::filesystem::path> GetFileAsync() = 0;
    // The content as text for the plain-data view; nullopt when there is none.
    virtual Task<std::optional<std::string>> GetTextContentAsync() = 0;
    virtual std::string Path() const = 0;
    virtual std::string ItemDate() const = 0;
    // Asked before the item is played.
    virtual Task<bool> IsAllowedAsync() = 0;
    // Recompute the display texts (after the viewer rewrote a picture).
    virtual void RefreshLabels() = 0;
    // Renew the thumbnails; synchronous despite the name.
    virtual void UpdateThumbnailAsync() = 0;
    // Display name; also the key of the item's resume position.
    virtual std::string Name() const = 0;
    virtual std::string DisplayType() const = 0;
    // True while content is being fetched; both the item and the viewer set it.
    virtual bool RetrievingContent() const = 0;
    virtual void SetRetrievingContent(bool value) = 0;
    virtual std::string Size() const = 0;
    virtual QImage Thumbnail() const = 0;
    virtual QImage LargeThumbnail() const = 0;
};

class IStreamItem : public virtual IItem {
public:
    // Extra text shown with the item (the download state while streaming).
    virtual std::string AdditionalInfo() const = 0;
    virtual void SetAdditionalInfo(std::string value) = 0;
    // The content to play; may give null.
    virtual Task<RandomAccessStreamPtr> GetStreamAsync() = 0;
    // An address to play instead of the stream; empty: use the stream.
    virtual Task<std::string> GetSourceAsync() = 0;
    // The stream's MIME type; empty when unknown.
    virtual std::string GetContentType() = 0;
    virtual std::string GetBytesDownloaded() = 0;
    virtual std::string Duration() const = 0;
};

class IDocItem : public virtual IItem {
public:
    // The document to open in the document view; an empty path: none.
    virtual Task<std::filesystem::path> GetContentAsync() = 0;
    // Replaces the item's document with tmpFile; completes when done.
    virtual Task<void> SaveAsync(std::filesystem::path tmpFile) = 0;
};

class IImageItem : public virtual IItem {
public:
    // A decoded picture (a null QImage: none).
    virtual Task<QImage> GetContentAsync() = 0;
    // The encoded picture.
    virtual Task<RandomAccessStreamPtr> GetStreamAsync() = 0;
    // Where a rewritten (rotated) picture is saved.
    virtual Task<WritableStreamPtr> GetWriteStreamAsync() = 0;
    virtual std::string Resolution() const = 0;
    virtual void SetResolution(std::string value) = 0;
    // True: show the picture at its own size.
    virtual bool ShowOriginalResolution() const = 0;
};

class IAudioItem : public virtual IStreamItem {
public:
    // The album picture; a null QImage when there is none.
    virtual Task<QImage> GetCoverAsync() = 0;
    virtual std::string Title() const = 0;
    virtual void SetTitle(std::string value) = 0;
    virtual std::string Album() const = 0;
    virtual void SetAlbum(std::string value) = 0;
    virtual std::string Artist() const = 0;
    virtual void SetArtist(std::string value) = 0;
    virtual std::string TrackNumber() const = 0;
    virtual void SetTrackNumber(std::string value) = 0;
    virtual std::string TrackYear() const = 0;
    virtual void SetTrackYear(std::string value) = 0;
};

class IVideoItem : public virtual IStreamItem {
public:
    // Subtitles found beside the video; nullopt counts as none.
    virtual Task<std::optional<std::vector<ExternalSubtitle>>> GetExternalSubtitlesAsync() = 0;
    virtual std::string Resolution() const = 0;
    virtual void SetResolution(std::string value) = 0;
};

// Optional kinds, which nothing in this app implements; the viewer tests for them.
class IProtectedItem {
public:
    virtual ~IProtectedItem() = default;
    // Protected content: the viewer adds no subtitle effect.
    virtual bool HasPlayReadyProtection() const = 0;
    // Called when the player reports that the source address expired, before it is asked again.
    virtual Task<void> RefreshSourceAsync() = 0;
};

class IAdaptiveStreamingItem {
public:
    virtual ~IAdaptiveStreamingItem() = default;
    virtual bool UseAdaptiveStreaming() const = 0;
};

class IMultiAudioItem {
public:
    virtual ~IMultiAudioItem() = default;
    // The audio track selected once the media has opened.
    virtual std::int32_t DefaultAudioTrackIndex() const = 0;
};

}  // namespace Orvel::UI::Controls::ViewerControl
