#pragma once

// The picture of a picture banner: it draws its Source scaled to its size, a focus frame while it
// has active focus, and reports a tap or Enter/Space as `activated`. Pictures are fetched with the
// downloaders' HTTP layer (60 s, 4 MiB at most) and decoded on the pool; a picture of more than
// MaxPixels is refused before decoding, so a hostile file costs no memory.

#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "platform/core/Task.h"

namespace Orvel::UniversalBanner::UWP {

class PictureBanner : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage source READ Source WRITE SetSource NOTIFY sourceChanged)
    Q_PROPERTY(double focusFrameWidth READ FocusFrameWidth WRITE SetFocusFrameWidth NOTIFY focusFrameWidthChanged)

public:
    static constexpr qint64 MaxPixels = 4096 * 4096;
    static constexpr size_t MaxBytes = size_t{4} << 20;

    explicit PictureBanner(QQuickItem* parent = nullptr);

    QImage Source() const { return source_; }
    void SetSource(const QImage& image);
    double FocusFrameWidth() const { return focusFrameWidth_; }
    void SetFocusFrameWidth(double value);

    void paint(QPainter* painter) override;

    // The picture at `url`; a null image when it cannot be had (never fails).
    static Rivulo::Platform::Task<QImage> LoadAsync(QUrl url, Rivulo::Platform::CancellationToken token);
    // Decodes with the pixel limit; a null image for anything else.
    static QImage Decode(const QByteArray& bytes);

signals:
    void sourceChanged();
    void focusFrameWidthChanged();
    void activated();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QImage source_;
    double focusFrameWidth_ = 2.0;
};

}  // namespace Orvel::UniversalBanner::UWP
