/*
 * Turns encoded bytes into images ready to show, and turns an encoded picture by a quarter. Each
 * function works on its own buffer and reader, with no state shared between them, so they can run
 * on a worker thread. Still pictures and drawings get their size from FitToWindow before any
 * pixels are made; GIF frames keep their own size. A picture or animation without one readable
 * frame ends in ImageDecodeError.
 */
#include "viewer/helper/ImageDecoding.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>
#include <QTransform>

#include "viewer/rules/ImageFit.h"

namespace Orvel::UI::Viewer::Helper::Imaging {

namespace {

// The reader takes its limit in MiB: 268,435,456 / 1,048,576 = 256.
constexpr int kAllocationLimitMiB = static_cast<int>(kMaxDecodedBytes / (1024 * 1024));

// The one bit also catches 270 degrees and the mirrored quarter turns, whose values contain it.
bool SwapsSides(QImageIOHandler::Transformations t) { return (t & QImageIOHandler::TransformationRotate90) != 0; }

QImage ToViewFormat(QImage image) {
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb)) {
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

QImage DecodePicture(const QByteArray& bytes, QSizeF window, float zoom, bool showOriginalResolution) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kAllocationLimitMiB);
    QSize raw = reader.size();
    if (!raw.isValid()) throw ImageDecodeError("not a picture: " + reader.errorString().toStdString());
    // A reader that cannot scale while it decodes would build the whole picture first.
    const auto fullBytes = static_cast<std::uint64_t>(raw.width()) * static_cast<std::uint64_t>(raw.height()) * 4;
    // At 4 bytes a pixel, 10000 x 8000 needs 320,000,000 bytes, more than the 268,435,456 allowed,
    // so it passes only with a reader that can scale.
    if (fullBytes > kMaxDecodedBytes && !reader.supportsOption(QImageIOHandler::ScaledSize)) {
        throw ImageDecodeError("the picture is too large to decode");
    }
    // The reader reports the stored sides, before the EXIF turn. Stored 4000 x 3000 with a quarter
    // turn is fitted as 3000 x 4000; if the fit is 750 x 1000, the reader is asked for 1000 x 750.
    const bool swap = SwapsSides(reader.transformation());
    const QSize oriented = swap ? raw.transposed() : raw;
    auto fit = Orvel::UI::Viewer::Rules::FitToWindow(static_cast<std::uint32_t>(oriented.width()),
                                                     static_cast<std::uint32_t>(oriented.height()), window.width(),
                                                     window.height(), zoom, showOriginalResolution);
    QSize target(static_cast<int>(fit.Width), static_cast<int>(fit.Height));
    if (target != oriented) {
        // The reader scales before it turns the picture.
        reader.setScaledSize(swap ? target.transposed() : target);
    }
    QImage image = reader.read();
    if (image.isNull()) throw ImageDecodeError("the picture cannot be decoded: " + reader.errorString().toStdString());
    // Whatever size the reader delivered, the caller gets the target exactly; the aspect ratio can
    // be ignored because the target already has the wanted shape.
    if (image.size() != target) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return ToViewFormat(std::move(image));
}

GifFrames DecodeGif(const QByteArray& bytes, const std::atomic<bool>& cancel) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    reader.setAllocationLimit(kAllocationLimitMiB);
    GifFrames result;
    std::uint64_t total = 0;
    while (!cancel.load()) {
        QImage frame = reader.read();
        // A failure after at least one good frame only ends the animation, so a damaged tail keeps
        // the frames before it.
        if (frame.isNull()) {
            if (result.Frames.empty()) {
                throw ImageDecodeError("the animation cannot be decoded: " + reader.errorString().toStdString());
            }
            break;
        }
        frame = frame.convertToFormat(QImage::Format_ARGB32);
        // Counted after the conversion, at 4 bytes a pixel: of 1000 x 1000 frames, 67 fit
        // (268,000,000 bytes) and the 68th is dropped.
        total += static_cast<std::uint64_t>(frame.sizeInBytes());
        if (total > kMaxDecodedBytes && !result.Frames.empty()) break;
        int delay = reader.nextImageDelay();
        result.Frames.push_back(std::move(frame));
        // Qt gives milliseconds: 45 becomes 4 hundredths, and a negative answer becomes 10. Frames
        // and Delays grow together, so one index serves both.
        result.Delays.push_back(delay < 0 ? 10 : delay / 10);
        if (!reader.canRead()) break;
    }
    return result;
}

QImage RenderSvg(const QByteArray& bytes, QSizeF window) {
    QSvgRenderer renderer(bytes);
    QSize own = renderer.isValid() ? renderer.defaultSize() : QSize(1, 1);
    // An empty size would give the fit nothing to scale, so it becomes 1 x 1, as for a file that
    // cannot be parsed.
    if (own.isEmpty()) own = QSize(1, 1);
    auto fit = Orvel::UI::Viewer::Rules::FitToWindow(static_cast<std::uint32_t>(own.width()),
                                                     static_cast<std::uint32_t>(own.height()), window.width(),
                                                     window.height(), 1.0f, false);
    QImage image(static_cast<int>(fit.Width), static_cast<int>(fit.Height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) throw ImageDecodeError("the drawing is too large");
    // A new QImage holds undefined pixels; this fill is also the whole result when the file cannot
    // be parsed.
    image.fill(Qt::transparent);
    if (renderer.isValid()) {
        QPainter painter(&image);
        renderer.render(&painter);
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray RotateEncoded(const QByteArray& bytes, bool clockwise) {
    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly);
    QImageReader reader(&in);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kAllocationLimitMiB);
    const QByteArray format = reader.format();
    QImage image = reader.read();
    if (image.isNull()) throw ImageDecodeError("the picture cannot be decoded: " + reader.errorString().toStdString());
    // A turn of 270 degrees clockwise is a quarter counter-clockwise. EXIF orientation was applied
    // while reading, so the turn starts from the upright picture.
    image = image.transformed(QTransform().rotate(clockwise ? 90 : 270));
    QByteArray out;
    QBuffer target(&out);
    target.open(QIODevice::WriteOnly);
    QImageWriter writer(&target, format);
    if (!writer.write(image)) throw ImageDecodeError("the picture cannot be encoded: " + writer.errorString().toStdString());
    return out;
}

}  // namespace Orvel::UI::Viewer::Helper::Imaging
