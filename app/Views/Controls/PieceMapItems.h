#pragma once

// The piece map drawn as a bar (BitFieldControl) and as a ring (RingBitFieldControl), from the
// runs of present pieces (app/ViewModels/Data/Bitfield.h). `bitField` takes what the torrent-info
// view model binds: a list of {start, end} maps (or a Bitfield held in a QVariant). Shapes come
// from app/Views/Rules/PieceMapGeometry.h, so a run out of 0…1, inverted or not a number is never
// drawn; no map, no width or no runs draw nothing but the track. Painted with QPainter on the UI
// thread's scene graph; UI thread only.

#include <QColor>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "app/ViewModels/Data/Bitfield.h"
#include "app/Views/Rules/PieceMapGeometry.h"

namespace Rivulo::Views::Controls::Qml {

// The runs of a bound value.
Data::Bitfield BitfieldFromVariant(const QVariant& value);

class PieceMapItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QVariant bitField READ BitField WRITE SetBitField NOTIFY bitFieldChanged)
    Q_PROPERTY(QColor fill READ Fill WRITE SetFill NOTIFY lookChanged)
    Q_PROPERTY(QColor background READ Background WRITE SetBackground NOTIFY lookChanged)

public:
    explicit PieceMapItem(QQuickItem* parent = nullptr);

    QVariant BitField() const { return bitFieldValue_; }
    void SetBitField(const QVariant& value);
    const Data::Bitfield* Field() const { return hasField_ ? &field_ : nullptr; }
    QColor Fill() const { return fill_; }
    void SetFill(const QColor& color);
    QColor Background() const { return background_; }
    void SetBackground(const QColor& color);
    // Redraws made so far (the tests count them).
    int Redraws() const { return redraws_; }

signals:
    void bitFieldChanged();
    void lookChanged();

protected:
    void Redraw();
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    int redraws_ = 0;

private:
    QVariant bitFieldValue_;
    Data::Bitfield field_;
    bool hasField_ = false;
    QColor fill_ = QColor(0x1e, 0x90, 0xff);
    QColor background_ = Qt::transparent;
};

class BitFieldControl : public PieceMapItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double borderThickness READ BorderThickness WRITE SetBorderThickness NOTIFY lookChanged)
    Q_PROPERTY(QColor borderColor READ BorderColor WRITE SetBorderColor NOTIFY lookChanged)

public:
    using PieceMapItem::PieceMapItem;
    double BorderThickness() const { return border_; }
    void SetBorderThickness(double value);
    QColor BorderColor() const { return borderColor_; }
    void SetBorderColor(const QColor& color);
    // The rectangles of the bar, inside the border (item coordinates).
    std::vector<BarRect> Geometry() const;

    void paint(QPainter* painter) override;

private:
    double border_ = 0;
    QColor borderColor_ = Qt::transparent;
};

class RingBitFieldControl : public PieceMapItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double maxProgressValue READ MaxProgressValue WRITE SetMaxProgressValue NOTIFY lookChanged)
    Q_PROPERTY(double thicknessValue READ ThicknessValue WRITE SetThicknessValue NOTIFY lookChanged)
    Q_PROPERTY(double thicknessRate READ ThicknessRate WRITE SetThicknessRate NOTIFY lookChanged)
    Q_PROPERTY(double startAngle READ StartAngle WRITE SetStartAngle NOTIFY lookChanged)

public:
    using PieceMapItem::PieceMapItem;
    double MaxProgressValue() const { return max_; }
    void SetMaxProgressValue(double value);
    double ThicknessValue() const { return thicknessValue_; }
    void SetThicknessValue(double value);
    double ThicknessRate() const { return thicknessRate_; }
    void SetThicknessRate(double value);
    double StartAngle() const { return startAngle_; }
    void SetStartAngle(double value);
    std::vector<RingArc> Geometry() const { return RingArcs(Field(), max_); }

    void paint(QPainter* painter) override;

private:
    double max_ = 100;
    double thicknessValue_ = 5;
    double thicknessRate_ = 0;
    double startAngle_ = 0;
};

}  // namespace Rivulo::Views::Controls::Qml
