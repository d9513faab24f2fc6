#pragma once

// The picture work of the image item, done on the worker pool: plain functions over the encoded
// bytes. Every decode is bounded: QImageReader's allocation limit refuses a picture of more than
// 256 MiB before it allocates, and a GIF's frames stop at 256 MiB in all.

#include <QByteArray>
#include <QImage>
#include <QSizeF>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace Orvel::UI::Viewer::Helper::Imaging {

class ImageDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::uint64_t kMaxDecodedBytes = 256u * 1024 * 1024;

// Fitted to `window` times `zoom` (see ImageFit.h), EXIF orientation applied, in sRGB, as
// Format_ARGB32 (BGRA bytes, straight alpha).
QImage DecodePicture(const QByteArray& bytes, QSizeF window, float zoom, bool showOriginalResolution);

struct GifFrames {
    std::vector<QImage> Frames;
    std::vector<std::int32_t> Delays;  // hundredths of a second; 10 where the file gives none
};
// Stops early when `cancel` is set.
GifFrames DecodeGif(const QByteArray& bytes, const std::atomic<bool>& cancel);

// Drawn at its own size fitted into the window; a file that cannot be parsed gives a transparent
// picture, not a failure.
QImage RenderSvg(const QByteArray& bytes, QSizeF window);

// The picture turned a quarter (clockwise, else counter-clockwise), encoded again in its own format.
QByteArray RotateEncoded(const QByteArray& bytes, bool clockwise);

}  // namespace Orvel::UI::Viewer::Helper::Imaging
