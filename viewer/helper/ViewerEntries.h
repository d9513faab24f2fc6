#pragma once

// The viewer's entries: one per application item (ItemContract.h) in the viewer's list, flip view
// and playlist. ViewerItem holds the item and the state the viewer draws over it (download range,
// current, failed); StreamItem asks a stream item for its content with retries; AudioItem loads the
// album picture on first read; VideoItem gives the subtitles beside the video; DocItem and DataItem
// add nothing. ImageItem has its own header.
//
// Threads: entries live on the UI thread and are used there; awaits resume on the thread's executor
// (the UI dispatcher). A change notification of a wrapped item that derives from BindableBase is
// re-raised on the entry as "Item" (then UpdateItemDependentData runs), synchronously on the thread
// the item raised it.
//
// Failures: GetStream never fails (three attempts, 500 ms apart on the entry's clock, then null);
// a failed cover marks the entry IsFailedToLoad; GetExternalSubtitlesAsync, GetSourceAsync and
// OpenWith pass the item's failures on (OpenWith drops them, being fire-and-forget).
//
// Lifetime: a pending load holds only a weak guard on the entry, so an entry may go while its cover
// or stream is still on the way; the clock must outlive the entry's waits.

#include <QImage>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/utils/bindable/BindableBase.h"
#include "platform/core/Clock.h"
#include "viewer/helper/ItemContract.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

namespace Contract = Orvel::UI::Controls::ViewerControl;
using ItemPtr = std::shared_ptr<Contract::IItem>;

// Implemented by entries that prepare content when they come into view.
class IFlipItem {
public:
    virtual ~IFlipItem() = default;
    // Prepare the content when the entry becomes visible.
    virtual Contract::Task<void> GetContent() = 0;
    // Release it when the entry leaves the view.
    virtual void ClearContent() = 0;
};

// One entry of the quality menu; no bitrate is the automatic choice.
struct BitrateInfo {
    std::optional<std::uint32_t> Bitrate;
    std::string Title;
    bool IsAuto() const noexcept { return !Bitrate.has_value(); }
    bool operator==(const BitrateInfo&) const = default;
};

class ViewerItem : public Orvel::UI::BindableBase {
    Q_OBJECT
    Q_PROPERTY(double downloadProgress READ DownloadProgress WRITE SetDownloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(double downloadProgressOffset READ DownloadProgressOffset WRITE SetDownloadProgressOffset NOTIFY
                   downloadProgressOffsetChanged)
    Q_PROPERTY(bool isCurrentItem READ IsCurrentItem WRITE SetIsCurrentItem NOTIFY isCurrentItemChanged)
    Q_PROPERTY(bool isFailedToLoad READ IsFailedToLoad WRITE SetIsFailedToLoad NOTIFY isFailedToLoadChanged)
    // The item's name, as the playlist lists it.
    Q_PROPERTY(QString name READ NameText CONSTANT)

public:
    explicit ViewerItem(ItemPtr item, Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());
    ~ViewerItem() override;

    const ItemPtr& Item() const noexcept { return item_; }
    QString NameText() const { return item_ ? QString::fromStdString(item_->Name()) : QString(); }

    // End and start of the downloaded range around the playback position, fractions of the file.
    double DownloadProgress() const noexcept { return _downloadProgress; }
    void SetDownloadProgress(double value);
    double DownloadProgressOffset() const noexcept { return _downloadProgressOffset; }
    void SetDownloadProgressOffset(double value);
    bool IsCurrentItem() const noexcept { return _isCurrentItem; }
    void SetIsCurrentItem(bool value);
    bool IsFailedToLoad() const noexcept { return _isFailedToLoad; }
    void SetIsFailedToLoad(bool value);

    // Offers the file to another application; failures are dropped.
    void OpenWith();

    // Runs after every change notification of the item.
    virtual void UpdateItemDependentData() {}

signals:
    void downloadProgressChanged();
    void downloadProgressOffsetChanged();
    void isCurrentItemChanged();
    void isFailedToLoadChanged();
    void itemChanged();

protected:
    Rivulo::Platform::IClock& Clock() const noexcept { return clock_; }
    // Held by pending work; expires with the entry.
    std::weak_ptr<void> Guard() const noexcept { return guard_; }

private:
    const ItemPtr item_;
    Rivulo::Platform::IClock& clock_;
    std::shared_ptr<char> guard_ = std::make_shared<char>();
    std::optional<std::uint64_t> subscription_;

    double _downloadProgress = 0.0;
    double _downloadProgressOffset = 0.0;
    bool _isCurrentItem = false;
    bool _isFailedToLoad = false;
};

class StreamItem : public ViewerItem {
    Q_OBJECT

public:
    static constexpr int kStreamAttempts = 3;
    static constexpr std::chrono::milliseconds kStreamRetryDelay{500};

    using ViewerItem::ViewerItem;

    // The item's stream, null when it is no stream item or gives none; retried as said above.
    Contract::Task<Contract::RandomAccessStreamPtr> GetStream();
    // Empty when the item is no stream item.
    std::string GetContentType() const;
    // The item must be a stream item: std::bad_cast otherwise.
    std::string GetBytesDownloaded() const;
    // Empty (at once) when the item is no stream item.
    Contract::Task<std::string> GetSourceAsync() const;
};

class AudioItem : public StreamItem, public IFlipItem {
    Q_OBJECT
    Q_PROPERTY(QImage albumImage READ AlbumImage NOTIFY albumImageChanged)

public:
    using StreamItem::StreamItem;

    // Starts a cover load when none is held, and gives what is held (null until the load ends).
    QImage AlbumImage();
    void SetAlbumImage(QImage image);

    Contract::Task<void> GetContent() override;
    void ClearContent() override;
    void UpdateItemDependentData() override;

signals:
    void albumImageChanged();

private:
    void LoadImage();
    static Contract::Task<void> LoadImageAsync(AudioItem* self, std::weak_ptr<void> guard,
                                               std::shared_ptr<Contract::IAudioItem> item);

    QImage _albumImage;
    bool _retrievingImage = false;
};

class VideoItem : public StreamItem {
    Q_OBJECT

public:
    using StreamItem::StreamItem;

    // The item's subtitles; an empty list (never none) when it is no video item or has none.
    Contract::Task<std::vector<Contract::ExternalSubtitle>> GetExternalSubtitlesAsync() const;
};

class DocItem : public ViewerItem {
    Q_OBJECT

public:
    explicit DocItem(std::shared_ptr<Contract::IDocItem> item,
                     Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance())
        : ViewerItem(std::move(item), clock) {}
};

class DataItem : public ViewerItem {
    Q_OBJECT

public:
    using ViewerItem::ViewerItem;
};

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
