/*
 * Holds one picture and paints it, scaled to fit and centred, whenever the item is redrawn.
 */
#include "viewer/ViewerImage.h"

#include <QPainter>

namespace Orvel::UI::Viewer {

ViewerImage::ViewerImage(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void ViewerImage::SetImage(const QImage& image) {
    // Copies of one image share a cache key, so setting the same picture again causes no signal or
    // repaint.
    if (image.cacheKey() == image_.cacheKey() && image.isNull() == image_.isNull()) return;
    image_ = image;
    emit imageChanged();
    update();
}

void ViewerImage::paint(QPainter* painter) {
    if (image_.isNull() || width() <= 0 || height() <= 0) return;
    // A 400 x 200 picture in a 200 x 200 item becomes 200 x 100 and starts at y = (200 - 100) / 2
    // = 50.
    QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
    QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, image_);
}

}  // namespace Orvel::UI::Viewer
