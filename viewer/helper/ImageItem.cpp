/*
 * Loads the item's bytes, decodes them on the worker pool and publishes the result as FullImage,
 * directly for a still picture or frame by frame through a timer loop for a GIF. GetContent starts
 * a load, ClearContent drops what is held, and Rotate rewrites the file and then loads it again.
 * The coroutines may outlive the entry, so they carry a weak guard and test it before touching the
 * entry after a wait. The item's RetrievingContent flag keeps a second load from starting while a
 * load or rotation runs.
 */
#include "viewer/helper/ImageItem.h"

#include <QByteArray>

#include <algorithm>
#include <filesystem>

#include "platform/core/Delay.h"
#include "platform/core/Executor.h"
#include "viewer/helper/ImageDecoding.h"
#include "viewer/rules/ImageFit.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

using Rivulo::Platform::CancellationToken;
using Rivulo::Platform::CancellationTokenSource;
using Rivulo::Platform::FireAndForget;
using Rivulo::Platform::IExecutor;
using Rivulo::Platform::PoolExecutor;
using Rivulo::Platform::ResumeOn;

namespace {

// The whole encoded picture; a stream larger than the decode limit is refused.
Contract::Task<QByteArray> ReadAll(Contract::RandomAccessStreamPtr stream) {
    if (!stream) throw Imaging::ImageDecodeError("the item gave no stream");
    const std::uint64_t size = stream->Size();
    if (size > Imaging::kMaxDecodedBytes) throw Imaging::ImageDecodeError("the picture file is too large");
    // Reading starts at the beginning, wherever the stream's position was.
    stream->Seek(0);
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(size));
    while (static_cast<std::uint64_t>(bytes.size()) < size) {
        // At most 1 MiB is asked for at a time: a 2.5 MiB stream takes at least three reads. An
        // empty part ends the loop early, and the decoder then judges the shorter bytes.
        auto part = co_await stream->ReadAsync(static_cast<std::uint32_t>(std::min<std::uint64_t>(size - bytes.size(), 1 << 20)), {});
        if (part.empty()) break;
        bytes.append(reinterpret_cast<const char*>(part.data()), static_cast<qsizetype>(part.size()));
    }
    co_return bytes;
}

// Where the continuation after pool work goes: the executor of the calling thread, else the pool.
IExecutor& Home() {
    IExecutor* current = Rivulo::Platform::CurrentExecutor();
    return current != nullptr ? *current : PoolExecutor();
}

std::string Lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative char values,
    // which non-ASCII names can contain.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

ImageItem::ImageItem(std::shared_ptr<Contract::IImageItem> item, Rivulo::Platform::IClock& clock)
    : ViewerItem(std::move(item), clock) {}

// Cancels the token the animation loop waits on; a load still running finds its guard expired
// instead.
ImageItem::~ImageItem() { StopAnimation(); }

std::shared_ptr<Contract::IImageItem> ImageItem::Image() const {
    return std::dynamic_pointer_cast<Contract::IImageItem>(Item());
}

// Goes by the extension alone, without looking at the bytes: "a.GIF" is a Gif, and an unknown or
// absent extension is a Picture.
ImageItem::Kind ImageItem::KindOfPath() const {
    std::string extension = Lower(std::filesystem::path(Item()->Path()).extension().string());
    if (extension == ".gif") return Kind::Gif;
    if (extension == ".svg") return Kind::Svg;
    return Kind::Picture;
}

QSizeF ImageItem::Bounds() const { return bounds_ ? bounds_() : QSizeF(); }

void ImageItem::SetFullImage(QImage image) {
    // Clearing an already empty picture raises no change.
    if (image.isNull() && _fullImage.isNull()) return;
    _fullImage = std::move(image);
    OnPropertyChanged("FullImage");
}

void ImageItem::SetZoomFactor(float zoom) {
    auto image = Image();
    if (!Orvel::UI::Viewer::Rules::TakesZoom(_zoomFactor, zoom, image && image->ShowOriginalResolution())) return;
    // Stored before UpdateImage, because Load copies the zoom when it starts.
    _zoomFactor = zoom;
    OnPropertyChanged("ZoomFactor");
    UpdateImage();
}

void ImageItem::UpdateImage() {
    // With nothing shown there is nothing to refresh; the first load comes from GetContent.
    if (_fullImage.isNull()) return;
    FireAndForget(GetContent(), [](std::exception_ptr) {});
}

Contract::Task<void> ImageItem::GetContent() {
    // Cleared before the check below, so this also takes back a cancel that a running load has not
    // yet seen.
    _cancelRetrievingContent->store(false);
    SetIsFailedToLoad(false);
    auto image = Image();
    if (!image || image->RetrievingContent()) return Rivulo::Platform::CompletedTask();
    return Load(this, Guard());
}

// Static, with the entry as a plain pointer: everything needed during the waits is copied into
// locals first, and the item and the cancel flag are held by shared pointers.
Contract::Task<void> ImageItem::Load(ImageItem* self, std::weak_ptr<void> guard) {
    auto image = self->Image();
    IExecutor& home = Home();
    const Kind kind = self->KindOfPath();
    const QSizeF bounds = self->Bounds();
    const float zoom = self->_zoomFactor;
    const bool original = image->ShowOriginalResolution();
    auto cancel = self->_cancelRetrievingContent;
    // Set before the first wait, so that another GetContent turns back at once.
    image->SetRetrievingContent(true);
    if (kind == Kind::Gif) {
        self->StopAnimation();
        self->_frames.clear();
        self->_delays.clear();
    }
    bool failed = false;
    QImage picture;
    Imaging::GifFrames gif;
    try {
        QByteArray bytes = co_await ReadAll(co_await image->GetStreamAsync());
        co_await ResumeOn(PoolExecutor());
        if (kind == Kind::Gif) {
            gif = Imaging::DecodeGif(bytes, *cancel);
        } else if (kind == Kind::Svg) {
            picture = Imaging::RenderSvg(bytes, bounds);
        } else {
            picture = Imaging::DecodePicture(bytes, bounds, zoom, original);
        }
    } catch (...) {
        // Only noted here: co_await is not allowed in a catch handler, and the way back to the
        // home executor is the same for success and failure.
        failed = true;
    }
    co_await ResumeOn(home);
    // Reset before the guard test, because the item can outlive this entry and would otherwise
    // refuse later loads.
    image->SetRetrievingContent(false);
    if (guard.expired()) co_return;
    if (failed) {
        self->SetIsFailedToLoad(true);
        co_return;
    }
    if (kind != Kind::Gif) {
        self->SetFullImage(std::move(picture));
        co_return;
    }
    // A cancelled decode may have stopped partway, so its frames are not taken.
    if (cancel->load()) co_return;
    self->_frames = std::move(gif.Frames);
    self->_delays = std::move(gif.Delays);
    if (self->_frames.size() > 1) {
        self->StartAnimation();
    } else if (self->_frames.size() == 1) {
        self->SetFullImage(self->_frames.front());
    }
}

void ImageItem::ClearContent() {
    _cancelRetrievingContent->store(true);
    StopAnimation();
    _frames.clear();
    _delays.clear();
    _currentFrameIndex = 0;
    SetFullImage(QImage());
    if (_zoomFactor != 1.0f) {
        // Set directly, since SetZoomFactor would apply its own rule and start a decode.
        _zoomFactor = 1.0f;
        OnPropertyChanged("ZoomFactor");
    }
}

void ImageItem::StartAnimation() {
    if (_frames.size() <= 1) return;
    StopAnimation();
    // Delays are hundredths of a second: 4 gives 40 ms, and 0 falls back to 100 ms. The first Tick
    // comes one interval after the start.
    interval_ = _delays.front() > 0 ? std::chrono::milliseconds(_delays.front() * 10) : std::chrono::milliseconds(100);
    timer_ = std::make_unique<CancellationTokenSource>();
    FireAndForget(Animate(this, Guard(), timer_->Token()), [](std::exception_ptr) {});
}

void ImageItem::StopAnimation() {
    if (timer_) {
        timer_->Cancel();
        timer_.reset();
    }
}

Contract::Task<void> ImageItem::Animate(ImageItem* self, std::weak_ptr<void> guard, CancellationToken token) {
    Rivulo::Platform::IClock& clock = self->Clock();
    for (;;) {
        // The interval is read anew on each round, so a change made by Tick governs the next wait.
        co_await Rivulo::Platform::Delay(clock, self->interval_, token);
        if (guard.expired() || token.IsCancellationRequested()) co_return;
        self->Tick();
    }
}

void ImageItem::Tick() {
    if (!timer_ || _frames.size() <= 1) return;
    auto index = static_cast<std::size_t>(_currentFrameIndex);
    SetFullImage(_frames[index]);
    // The frame just shown sets how long it stays: with delays 5 and 20, the first stays 50 ms and
    // the second 200 ms. A delay of 0 keeps the previous interval.
    if (_delays[index] > 0) interval_ = std::chrono::milliseconds(_delays[index] * 10);
    _currentFrameIndex = static_cast<std::int32_t>((index + 1) % _frames.size());
}

Contract::Task<void> ImageItem::Rotate(bool clockwise) {
    auto image = Image();
    if (!image) co_return;
    std::weak_ptr<void> guard = Guard();
    IExecutor& home = Home();
    Rivulo::Platform::IClock& clock = Clock();
    image->SetRetrievingContent(true);
    QByteArray rotated;
    try {
        QByteArray bytes = co_await ReadAll(co_await image->GetStreamAsync());
        co_await ResumeOn(PoolExecutor());
        rotated = Imaging::RotateEncoded(bytes, clockwise);
        co_await ResumeOn(home);
    } catch (...) {
        // Without this reset, a failed rotation would block every later load of the item.
        image->SetRetrievingContent(false);
        throw;
    }
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // The wait stands at the top of the second round because the catch handler cannot await.
        if (attempt == 2) co_await Rivulo::Platform::Delay(clock, kWriteRetryDelay);
        try {
            auto target = co_await image->GetWriteStreamAsync();
            if (!target) throw Imaging::ImageDecodeError("no stream to write to");
            // Emptied first, since the new encoding may be shorter and old bytes would remain
            // behind it.
            target->SetSize(0);
            co_await target->WriteAsync(std::vector<std::uint8_t>(rotated.begin(), rotated.end()));
            co_await target->FlushAsync();
            break;
        } catch (...) {
            // Dropped: the next attempt, or the picture stays as it was.
        }
    }
    co_await ResumeOn(home);
    // Must come before GetContent, which returns without loading while the flag is set. The reload
    // happens even when both writes failed.
    image->SetRetrievingContent(false);
    if (guard.expired()) co_return;
    co_await GetContent();
}

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
