/*
 * Paints a picture with an optional focus frame, turns mouse and key input into one activated
 * signal, and offers static functions to fetch and decode pictures. LoadAsync downloads the bytes
 * and passes them to Decode. Neither touches an item, so the caller hands the result to SetSource.
 * Failures end as a null image, which paint leaves undrawn.
 */
#include "ads/banners/ui/PictureBanner.h"

#include <QBuffer>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ads/banners/XMLDocumentDownloader.h"
#include "platform/core/Executor.h"

namespace Orvel::UniversalBanner::UWP {

namespace Platform = Rivulo::Platform;

PictureBanner::PictureBanner(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton);
    setActiveFocusOnTab(true);
}

void PictureBanner::SetSource(const QImage& image) {
    source_ = image;
    update();
    emit sourceChanged();
}

void PictureBanner::SetFocusFrameWidth(double value) {
    if (value != focusFrameWidth_) {
        focusFrameWidth_ = value;
        update();
        emit focusFrameWidthChanged();
    }
}

void PictureBanner::paint(QPainter* painter) {
    if (!source_.isNull()) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // The image is stretched over the whole item; its aspect ratio is not kept.
        painter->drawImage(boundingRect(), source_);
    }
    if (hasActiveFocus() && focusFrameWidth_ > 0) {
        QPen pen(Qt::white, focusFrameWidth_);
        painter->setPen(pen);
        // A pen is centred on the line it draws, so the rectangle is inset by half its width. With
        // width 2 on a 100 by 50 item it runs from 1,1 to 99,49 and the frame stays inside the
        // item.
        const double half = focusFrameWidth_ / 2;
        painter->drawRect(boundingRect().adjusted(half, half, -half, -half));
    }
}

// Accepting the press makes this item the one that receives the release; the default handler
// ignores it.
void PictureBanner::mousePressEvent(QMouseEvent* event) { event->accept(); }

void PictureBanner::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the item abandons the tap.
    if (boundingRect().contains(event->position())) {
        emit activated();
    }
    event->accept();
}

void PictureBanner::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        emit activated();
        event->accept();
        return;
    }
    QQuickPaintedItem::keyPressEvent(event);
}

void PictureBanner::focusInEvent(QFocusEvent* event) {
    // The frame depends on hasActiveFocus at paint time, so gaining or losing focus needs a
    // repaint.
    update();
    QQuickPaintedItem::focusInEvent(event);
}

void PictureBanner::focusOutEvent(QFocusEvent* event) {
    update();
    QQuickPaintedItem::focusOutEvent(event);
}

QImage PictureBanner::Decode(const QByteArray& bytes) {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // The size comes from the picture's header, before any pixels are decoded; a format that
    // cannot state it is refused. The product is taken in 64 bits, as 50000 by 50000 would
    // overflow an int. The limit is 16777216 pixels: 4096 by 4096 passes, 4096 by 4097 does not.
    if (!size.isValid() || qint64(size.width()) * size.height() > MaxPixels) {
        return {};
    }
    QImage image;
    if (!reader.read(&image)) {
        return {};
    }
    return image;
}

Platform::Task<QImage> PictureBanner::LoadAsync(QUrl url, Platform::CancellationToken token) {
    DownloaderEnvironment environment = DownloaderEnvironment::Default().Completed();
    Net::HttpOptions options = environment.Options;
    options.MaxBodySize = MaxBytes;
    Net::HttpResponse response;
    try {
        response = co_await environment.Http->GetAsync(url.toString().toStdString(), options, token);
    } catch (...) {
        // Cancellation ends here too, so a null image does not tell it from a failure; a caller
        // who cares must check its own token.
        co_return QImage();
    }
    if (!response.Succeeded() || !response.IsSuccessStatus()) {
        co_return QImage();
    }
    QByteArray bytes(reinterpret_cast<const char*>(response.Body.data()), static_cast<qsizetype>(response.Body.size()));
    // Decoded on the pool; the caller's await brings the picture back to its own thread.
    co_await Platform::ResumeOn(Platform::PoolExecutor());
    co_return Decode(bytes);
}

}  // namespace Orvel::UniversalBanner::UWP
