/*
 * Writes a path into a text item, shortened to the room this item has. Changes of path, size,
 * content or font lead to Measure, which turns the current font and size into a fit test and hands
 * it to Compress.
 */
#include "lib/ui/controls/AdaptivePathContent.h"

#include <QFont>
#include <QFontMetricsF>

#include "lib/ui/controls/PathCompression.h"

namespace Orvel::UI::UWP::Controls {

AdaptivePathContent::AdaptivePathContent(QQuickItem* parent) : QQuickItem(parent) {}

void AdaptivePathContent::SetPath(const QString& path) {
    // QString's == treats null and empty as equal, but Measure handles them differently, so
    // nullness is compared too.
    if (path == path_ && path.isNull() == path_.isNull()) {
        return;
    }
    path_ = path;
    emit pathChanged();
    Measure();
}

void AdaptivePathContent::SetCompressor(const QString& compressor) {
    if (compressor == compressor_) {
        return;
    }
    compressor_ = compressor;
    emit compressorChanged();
}

void AdaptivePathContent::SetContent(QQuickItem* content) {
    if (content == content_) {
        return;
    }
    // Without this the previous content's font changes would go on triggering Measure.
    disconnect(fontConnection_);
    content_ = content;
    if (content != nullptr) {
        // Only an item without a visual parent is adopted; one already placed elsewhere stays
        // there.
        if (content->parentItem() == nullptr) {
            content->setParentItem(this);
        }
        // The string form is needed because QQuickItem itself declares no fontChanged signal.
        fontConnection_ = connect(content, SIGNAL(fontChanged(QFont)), this, SLOT(Measure()));
    }
    emit contentChanged();
    Measure();
}

void AdaptivePathContent::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        Measure();
    }
}

void AdaptivePathContent::Measure() {
    if (content_ == nullptr) {
        return;
    }
    const QFontMetricsF metrics(content_->property("font").value<QFont>());
    const double availableWidth = width(), availableHeight = height();
    // A height of 0 or less sets no limit. The lambda refers to locals of this call, so Compress
    // must not keep it.
    auto fits = [&](const QString& text) {
        return metrics.horizontalAdvance(text) <= availableWidth && (availableHeight <= 0 || metrics.height() <= availableHeight);
    };
    content_->setProperty("text", path_.isNull() ? QString() : Compress(path_, compressor_, fits));
}

QString AdaptivePathContent::Compress(const QString& path, const QString& compressor,
                                      const std::function<bool(const QString&)>& fits) const {
    return GetCompressedPath(path, compressor, fits);
}

}  // namespace Orvel::UI::UWP::Controls
