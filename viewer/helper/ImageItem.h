#pragma once

// The viewer's entry for a picture: decodes what an IImageItem supplies and shows it as FullImage.
// Ordinary pictures are decoded at the size they are shown (the window's bounds times the zoom,
// never above their own size), with their EXIF orientation applied, in sRGB, as BGRA with straight
// alpha. Animated GIFs are decoded frame by frame once (Qt's reader composes and clips them) and
// played with their own delays on the entry's clock; SVGs are drawn by QtSvg. Rotate rewrites the
// file a quarter turn through the item.
//
// Limits: no decoded picture may take more than 256 MiB (a larger one fails the load without the
// allocation), nor the frames of a GIF in all (the frames decoded until then stay, the first one at
// least). A window without width or height shows the picture at its own size.
//
// Threads: used on the UI thread; decoding runs on the worker pool and the result comes back to the
// executor of the thread GetContent was called on. Errors of a load set IsFailedToLoad; Rotate's
// errors of reading and encoding reach its caller, those of writing back are dropped after two
// attempts 500 ms apart on the entry's clock.

#include <QImage>
#include <QSizeF>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/core/Cancellation.h"
#include "viewer/helper/ViewerEntries.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

class ImageItem final : public ViewerItem, public IFlipItem {
    Q_OBJECT
    Q_PROPERTY(QImage fullImage READ FullImage NOTIFY fullImageChanged)
    Q_PROPERTY(float zoomFactor READ ZoomFactor WRITE SetZoomFactor NOTIFY zoomFactorChanged)

public:
    static constexpr std::uint64_t kMaxDecodedBytes = 256u * 1024 * 1024;
    static constexpr std::chrono::milliseconds kWriteRetryDelay{500};

    // The window's current bounds, asked at each decode.
    using WindowBounds = std::function<QSizeF()>;

    explicit ImageItem(std::shared_ptr<Contract::IImageItem> item,
                       Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());
    ~ImageItem() override;

    void SetWindowBounds(WindowBounds bounds) { bounds_ = std::move(bounds); }

    QImage FullImage() const { return _fullImage; }
    float ZoomFactor() const noexcept { return _zoomFactor; }
    // Taken only more than 0.01 above the current zoom and not at the picture's own size; then the
    // picture is decoded again.
    void SetZoomFactor(float zoom);

    Contract::Task<void> GetContent() override;
    void ClearContent() override;
    // Decodes the shown picture again (the window grew); errors are dropped.
    void UpdateImage();
    Contract::Task<void> Rotate(bool clockwise);

    // The animation's state (for the view and tests).
    bool IsAnimating() const noexcept { return timer_ != nullptr; }
    std::size_t FrameCount() const noexcept { return _frames.size(); }
    const std::vector<std::int32_t>& Delays() const noexcept { return _delays; }

signals:
    void fullImageChanged();
    void zoomFactorChanged();

private:
    enum class Kind { Picture, Gif, Svg };
    Kind KindOfPath() const;
    std::shared_ptr<Contract::IImageItem> Image() const;
    void SetFullImage(QImage image);
    QSizeF Bounds() const;

    static Contract::Task<void> Load(ImageItem* self, std::weak_ptr<void> guard);
    Contract::Task<void> LoadPicture(std::vector<std::uint8_t> bytes);
    void StartAnimation();
    void StopAnimation();
    static Contract::Task<void> Animate(ImageItem* self, std::weak_ptr<void> guard,
                                        Rivulo::Platform::CancellationToken token);
    void Tick();

    QImage _fullImage;
    float _zoomFactor = 1.0f;
    std::vector<QImage> _frames;
    std::vector<std::int32_t> _delays;
    std::int32_t _currentFrameIndex = 0;
    std::chrono::milliseconds interval_{100};
    std::unique_ptr<Rivulo::Platform::CancellationTokenSource> timer_;
    std::shared_ptr<std::atomic<bool>> _cancelRetrievingContent = std::make_shared<std::atomic<bool>>(false);
    WindowBounds bounds_;
};

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
