/*
 * Turns a bound value into runs of present pieces and paints them as a bar or as ring segments.
 * The base item keeps the runs, the colours and the redraw count, while the two derived items add
 * their own look and compute the shapes afresh at each paint. A change of map, look or size goes
 * through Redraw(), which counts it and asks the scene graph for a repaint with update().
 */
#include "app/Views/Controls/PieceMapItems.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "lib/ui/controls/ArcGeometry.h"

namespace Rivulo::Views::Controls::Qml {

// Accepts either a Bitfield held directly or a list of maps. A value that is neither converts to
// an empty list and so to no runs; a missing or non-numeric "start" or "end" reads as 0.
Data::Bitfield BitfieldFromVariant(const QVariant& value) {
    Data::Bitfield field;
    if (value.metaType() == QMetaType::fromType<Data::Bitfield>()) {
        return value.value<Data::Bitfield>();
    }
    const QVariantList list = value.toList();
    field.Chunks.reserve(static_cast<size_t>(list.size()));
    for (const QVariant& entry : list) {
        const QVariantMap chunk = entry.toMap();
        field.Chunks.push_back({chunk.value(QStringLiteral("start")).toDouble(), chunk.value(QStringLiteral("end")).toDouble()});
    }
    return field;
}

PieceMapItem::PieceMapItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    // Setters here and in the derived items need only emit lookChanged; this connection turns the
    // signal into a repaint.
    connect(this, &PieceMapItem::lookChanged, this, &PieceMapItem::Redraw);
}

void PieceMapItem::SetBitField(const QVariant& value) {
    bitFieldValue_ = value;
    // Keeps "no map" apart from "a map without runs": Field() returns null for the first and an
    // empty Bitfield for the second.
    hasField_ = value.isValid() && !value.isNull();
    field_ = hasField_ ? BitfieldFromVariant(value) : Data::Bitfield{};
    emit bitFieldChanged();
    Redraw();
}

void PieceMapItem::SetFill(const QColor& color) {
    if (fill_ != color) {
        fill_ = color;
        emit lookChanged();
    }
}

void PieceMapItem::SetBackground(const QColor& color) {
    if (background_ != color) {
        background_ = color;
        emit lookChanged();
    }
}

void PieceMapItem::Redraw() {
    ++redraws_;
    update();
}

void PieceMapItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A move alone keeps the painted content, so just a change of size costs a redraw.
    if (newGeometry.size() != oldGeometry.size()) {
        Redraw();
    }
}

void BitFieldControl::SetBorderThickness(double value) {
    if (border_ != value) {
        border_ = value;
        emit lookChanged();
    }
}

void BitFieldControl::SetBorderColor(const QColor& color) {
    if (borderColor_ != color) {
        borderColor_ = color;
        emit lookChanged();
    }
}

std::vector<BarRect> BitFieldControl::Geometry() const {
    // The same border width is passed for the four sides; paint() then shifts each rectangle by
    // the border's inset.
    return BarRects(Field(), width(), height(), {border_, border_, border_, border_});
}

void BitFieldControl::paint(QPainter* painter) {
    const QRectF all(0, 0, width(), height());
    if (border_ > 0 && borderColor_.alpha() > 0) {
        painter->fillRect(all, borderColor_);
    }
    // A border of 2 on a 100 by 10 item leaves 96 by 6 inside; a border of 5 leaves no height, and
    // painting stops there.
    const QRectF inside = all.adjusted(border_, border_, -border_, -border_);
    if (inside.width() <= 0 || inside.height() <= 0) {
        return;
    }
    painter->fillRect(inside, Background());
    // Without antialiasing the edges of the runs stay sharp instead of blending into the
    // background.
    painter->setRenderHint(QPainter::Antialiasing, false);
    for (const BarRect& rect : Geometry()) {
        // At least a pixel wide, so a single piece of a large torrent still shows.
        const double right = std::max(rect.Right, rect.Left + 1);
        // A run from 10 to 10.2 is filled from 10 to 11, while one from 10 to 30 keeps its width.
        painter->fillRect(QRectF(inside.left() + rect.Left, inside.top() + rect.Top, right - rect.Left, rect.Bottom - rect.Top),
                          Fill());
    }
}

void RingBitFieldControl::SetMaxProgressValue(double value) {
    if (max_ != value) {
        max_ = value;
        emit lookChanged();
    }
}

void RingBitFieldControl::SetThicknessValue(double value) {
    if (thicknessValue_ != value) {
        thicknessValue_ = value;
        emit lookChanged();
    }
}

void RingBitFieldControl::SetThicknessRate(double value) {
    if (thicknessRate_ != value) {
        thicknessRate_ = value;
        emit lookChanged();
    }
}

void RingBitFieldControl::SetStartAngle(double value) {
    if (startAngle_ != value) {
        startAngle_ = value;
        emit lookChanged();
    }
}

void RingBitFieldControl::paint(QPainter* painter) {
    namespace UWP = Orvel::UI::UWP::Controls;
    UWP::ArcInputs inputs;
    inputs.Size = QSizeF(width(), height());
    inputs.MaxProgressValue = max_;
    inputs.StartAngle = startAngle_;
    inputs.ThicknessValue = thicknessValue_;
    inputs.ThicknessRate = thicknessRate_;
    const UWP::ArcLayout layout = UWP::ComputeArc(inputs);
    if (!layout.DrawsArc) {
        return;
    }
    // ArcSize holds radii, while drawArc wants the bounding rectangle: centre (50, 50) with radii
    // of 45 gives a rectangle at (5, 5), 90 wide and 90 high.
    const QRectF ring(layout.Center.x() - layout.ArcSize.width(), layout.Center.y() - layout.ArcSize.height(),
                      layout.ArcSize.width() * 2, layout.ArcSize.height() * 2);
    QPen pen(Fill(), layout.Thickness);
    // Flat caps end exactly at the run's angle; round or square ones would reach into the gaps
    // between runs.
    pen.setCapStyle(Qt::FlatCap);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    for (const RingArc& arc : Geometry()) {
        const double from = startAngle_ + UWP::GetProgressAngle(arc.StartProgress, max_);
        const double to = startAngle_ + UWP::GetProgressAngle(arc.EndProgress, max_);
        // Qt: 0 at three o'clock, counterclockwise, in sixteenths of a degree.
        const int start = static_cast<int>(std::lround((90.0 - from) * 16));
        // Angles here grow clockwise from twelve o'clock, hence the negative span. From 0 to 90
        // degrees gives start 1440 and span -1440, the quarter from twelve to three o'clock.
        const int span = -static_cast<int>(std::lround((to - from) * 16));
        painter->drawArc(ring, start, span);
    }
}

}  // namespace Rivulo::Views::Controls::Qml
