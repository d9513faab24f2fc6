/*
 * Wraps application items for the viewer and fetches their streams, covers and subtitles without
 * blocking. An entry finds out by a dynamic cast what its item can do, and mostly answers with an
 * empty result when the interface is absent. Stream and subtitle work holds the item and not the
 * entry, so it can run on after the entry is gone. A cover has to be written back into its entry,
 * so that load checks the entry's guard first.
 */
#include "viewer/helper/ViewerEntries.h"

#include <typeinfo>

#include "platform/core/Delay.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

using Rivulo::Platform::FireAndForget;

ViewerItem::ViewerItem(ItemPtr item, Rivulo::Platform::IClock& clock) : item_(std::move(item)), clock_(clock) {
    if (auto* bindable = dynamic_cast<Orvel::UI::BindableBase*>(item_.get())) {
        // The handler holds a plain pointer to this entry, which is why the destructor has to
        // unsubscribe.
        subscription_ = bindable->PropertyChanged.Add([this](auto&, const auto&) {
            OnPropertyChanged("Item");
            UpdateItemDependentData();
        });
    }
}

ViewerItem::~ViewerItem() {
    if (subscription_) {
        // The item is shared and may outlive the entry. The cast cannot give null here: a
        // subscription exists only if the same cast succeeded in the constructor, and item_ never
        // changes.
        dynamic_cast<Orvel::UI::BindableBase*>(item_.get())->PropertyChanged.Remove(*subscription_);
    }
}

void ViewerItem::SetDownloadProgress(double value) { SetProperty(_downloadProgress, value, "DownloadProgress"); }
void ViewerItem::SetDownloadProgressOffset(double value) {
    SetProperty(_downloadProgressOffset, value, "DownloadProgressOffset");
}
void ViewerItem::SetIsCurrentItem(bool value) { SetProperty(_isCurrentItem, value, "IsCurrentItem"); }
void ViewerItem::SetIsFailedToLoad(bool value) { SetProperty(_isFailedToLoad, value, "IsFailedToLoad"); }

void ViewerItem::OpenWith() {
    FireAndForget(item_->OpenWithAsync(), [](std::exception_ptr) {});
}

namespace {

std::shared_ptr<Contract::IStreamItem> AsStream(const ItemPtr& item) {
    return std::dynamic_pointer_cast<Contract::IStreamItem>(item);
}

Contract::Task<Contract::RandomAccessStreamPtr> GetStreamWithRetries(std::shared_ptr<Contract::IStreamItem> item,
                                                                     Rivulo::Platform::IClock& clock) {
    // The delay comes before the second and third attempts only, so the waits add up to at most
    // 1000 ms. Only an exception leads to another attempt; a null stream from the item is returned
    // at once.
    for (int attempt = 1; attempt <= StreamItem::kStreamAttempts; ++attempt) {
        if (attempt > 1) {
            co_await Rivulo::Platform::Delay(clock, StreamItem::kStreamRetryDelay);
        }
        try {
            co_return co_await item->GetStreamAsync();
        } catch (...) {
            // Dropped: the next attempt follows.
        }
    }
    co_return nullptr;
}

}  // namespace

Contract::Task<Contract::RandomAccessStreamPtr> StreamItem::GetStream() {
    auto stream = AsStream(Item());
    if (!stream) {
        return Rivulo::Platform::FromResult(Contract::RandomAccessStreamPtr{});
    }
    return GetStreamWithRetries(std::move(stream), Clock());
}

std::string StreamItem::GetContentType() const {
    auto stream = AsStream(Item());
    return stream ? stream->GetContentType() : std::string();
}

std::string StreamItem::GetBytesDownloaded() const {
    return dynamic_cast<Contract::IStreamItem&>(*Item()).GetBytesDownloaded();
}

Contract::Task<std::string> StreamItem::GetSourceAsync() const {
    auto stream = AsStream(Item());
    if (!stream) {
        return Rivulo::Platform::FromResult(std::string());
    }
    return stream->GetSourceAsync();
}

QImage AudioItem::AlbumImage() {
    if (_albumImage.isNull()) {
        LoadImage();
    }
    return _albumImage;
}

// A copy of the held image shares its key and raises nothing, while equal pixels loaded separately
// do notify. A null cover set over null is silent too, so readers are not sent back to load it
// again.
void AudioItem::SetAlbumImage(QImage image) {
    // QImage has no value equality worth paying for: identity of the data decides.
    if (image.cacheKey() == _albumImage.cacheKey() && image.isNull() == _albumImage.isNull()) {
        return;
    }
    _albumImage = std::move(image);
    OnPropertyChanged("AlbumImage");
}

void AudioItem::LoadImage() {
    if (_retrievingImage) {
        return;
    }
    // Set before the load starts, so further reads of AlbumImage do not begin a second one, even
    // if the load ends at once.
    _retrievingImage = true;
    FireAndForget(LoadImageAsync(this, Guard(), std::dynamic_pointer_cast<Contract::IAudioItem>(Item())));
}

Contract::Task<void> AudioItem::LoadImageAsync(AudioItem* self, std::weak_ptr<void> guard,
                                               std::shared_ptr<Contract::IAudioItem> item) {
    bool failed = false;
    QImage cover;
    if (item) {
        try {
            cover = co_await item->GetCoverAsync();
        } catch (...) {
            failed = true;
        }
    }
    // From here on self is used, and it is a plain pointer that is valid only while the guard
    // lives.
    if (guard.expired()) {
        co_return;
    }
    if (failed) {
        self->SetIsFailedToLoad(true);
    } else if (item) {
        self->SetAlbumImage(std::move(cover));
    }
    // Cleared last: a handler of the failure notification that reads AlbumImage still finds a load
    // running and does not start another. After that, a new read tries again.
    self->_retrievingImage = false;
}

// Nothing to prepare: the first read of AlbumImage starts the load.
Contract::Task<void> AudioItem::GetContent() { return Rivulo::Platform::CompletedTask(); }

void AudioItem::ClearContent() { SetAlbumImage(QImage()); }

void AudioItem::UpdateItemDependentData() { OnPropertyChanged("AlbumImage"); }

namespace {

// Taking the item by value keeps it alive until its list arrives.
Contract::Task<std::vector<Contract::ExternalSubtitle>> SubtitlesOf(std::shared_ptr<Contract::IVideoItem> item) {
    auto list = co_await item->GetExternalSubtitlesAsync();
    co_return list ? std::move(*list) : std::vector<Contract::ExternalSubtitle>{};
}

}  // namespace

Contract::Task<std::vector<Contract::ExternalSubtitle>> VideoItem::GetExternalSubtitlesAsync() const {
    auto video = std::dynamic_pointer_cast<Contract::IVideoItem>(Item());
    if (!video) {
        return Rivulo::Platform::FromResult(std::vector<Contract::ExternalSubtitle>{});
    }
    return SubtitlesOf(std::move(video));
}

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
