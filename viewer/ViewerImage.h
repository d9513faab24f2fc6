#pragma once

// ViewerImage (QML): draws a decoded picture (an entry's FullImage) fitted into the item, aspect
// kept, centred. A null image draws nothing.

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>


namespace Orvel::UI::Viewer {

class ViewerImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ Image WRITE SetImage NOTIFY imageChanged)

public:
    explicit ViewerImage(QQuickItem* parent = nullptr);

    QImage Image() const { return image_; }
    void SetImage(const QImage& image);
    void paint(QPainter* painter) override;

signals:
    void imageChanged();

private:
    QImage image_;
};

}  // namespace Orvel::UI::Viewer
