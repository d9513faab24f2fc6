/*
 * Connects a chart item to the canvas that paints for it. Setters and collection changes store the
 * new state and ask the canvas for an update; the scene later calls the canvas's paint, which
 * makes the brush if needed and passes the points to the chart's Draw. Draw maps them to pixels
 * and calls the virtual DrawParticle for each one left, which is where a bar chart differs from
 * dots. The canvas is known only after componentComplete, so until then changes are stored and
 * drawn later.
 */
#include "lib/ui/chart/ChartBase.h"

#include <QColor>
#include <QJSEngine>
#include <QPen>
#include <QtQml/qqml.h>

#include "lib/ui/chart/ChartMapping.h"

namespace Orvel::UI::UWP::Controls {

ChartCanvas::ChartCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(false); }

// The count goes up before the early return, so a paint without a chart is counted too.
void ChartCanvas::paint(QPainter* painter) {
    ++paintCount_;
    if (chart_ == nullptr) {
        return;
    }
    if (!chart_->brushMade_) {
        chart_->CreateResources();
    }
    ChartPointCollection* points = chart_->Points();
    if (points != nullptr) {
        chart_->Draw(points->View(), *painter);
    }
}

ChartBase::ChartBase(QQuickItem* parent) : QQuickItem(parent) {}

void ChartBase::componentComplete() {
    QQuickItem::componentComplete();
    // Searches all levels below the chart, so the template may nest the canvas. If none is found,
    // canvas_ stays null, and updates do nothing.
    canvas_ = findChild<ChartCanvas*>(QStringLiteral("ChartCanvas"));
    if (canvas_ != nullptr) {
        canvas_->chart_ = this;
        Update();
    }
}

void ChartBase::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A pure move leaves the mapping as it was, since it depends on the size alone.
    if (newGeometry.size() != oldGeometry.size()) {
        Update();
    }
}

void ChartBase::Update() {
    if (canvas_ != nullptr) {
        canvas_->update();
    }
}

void ChartBase::SetPoints(ChartPointCollection* points) {
    if (points == points_) {
        return;
    }
    // Without this the old collection would go on causing redraws and events for a chart that no
    // longer shows it.
    disconnect(pointsConnection_);
    points_ = points;
    if (points != nullptr) {
        pointsConnection_ = connect(points, &ChartPointCollection::collectionChanged, this, &ChartBase::OnPointCollectionChanged);
        // Setting null skips this event, but pointsChanged and the redraw still follow, so the old
        // points disappear.
        ChartCollectionChanged.Raise(*this, {});
    }
    emit pointsChanged();
    Update();
}

void ChartBase::OnPointCollectionChanged() {
    Update();
    ChartCollectionChanged.Raise(*this, {});
}

void ChartBase::SetOrigin(QPointF origin) {
    if (origin == origin_) {
        return;
    }
    origin_ = origin;
    emit originChanged();
    Update();
}

void ChartBase::SetChartGrid(QSizeF grid) {
    if (grid == grid_) {
        return;
    }
    grid_ = grid;
    emit chartGridChanged();
    Update();
}

void ChartBase::SetChartBrushCreator(const QJSValue& creator) {
    brushCreator_ = creator;
    emit chartBrushCreatorChanged();
    // Before the canvas exists there is nothing to pass to the creator, so it is just stored and
    // the first paint makes the brush.
    if (canvas_ != nullptr) {
        CreateResources();
    }
    Update();
}

void ChartBase::CreateResources() {
    brush_ = GetBrush(canvas_);
    brushMade_ = true;
}

// The creator's result is tried as a colour value first and then as text such as "#ff0000". A
// result that is neither falls through to black.
QBrush ChartBase::GetBrush(QQuickItem* resourceCreator) {
    if (brushCreator_.isCallable()) {
        QJSEngine* engine = qjsEngine(this);
        QJSValue made = brushCreator_.call({engine != nullptr ? engine->toScriptValue(resourceCreator) : QJSValue()});
        QColor colour = made.toVariant().value<QColor>();
        if (!colour.isValid()) {
            colour = QColor(made.toString());
        }
        if (colour.isValid()) {
            return QBrush(colour);
        }
    }
    return QBrush(Qt::black);
}

void ChartBase::Draw(std::span<const QPointF> points, QPainter& painter) {
    if (canvas_ == nullptr) {
        return;
    }
    for (QPointF s : ScreenPoints(points, origin_, grid_, ActualSize())) {
        DrawParticle(s, painter);
    }
}

void ChartBase::DrawParticle(QPointF point, QPainter& painter) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush_);
    painter.drawEllipse(point, 1.0, 1.0);
}

void BarChart::SetBarThickness(int thickness) {
    if (thickness == barThickness_) {
        return;
    }
    barThickness_ = thickness;
    emit barThicknessChanged();
    Update();
}

void BarChart::DrawParticle(QPointF point, QPainter& painter) {
    // The grid was already checked when Draw mapped the points, so this is a guard for the
    // optional. The origin is mapped again because only the point is passed in.
    std::optional<QPointF> o = TransformToScreen(Origin(), ChartGrid(), ActualSize());
    if (!o) {
        return;
    }
    // A flat cap ends the bar exactly at its two ends; a square cap would lengthen it by half the
    // thickness on each side.
    QPen pen(ChartBrush(), BarThickness(), Qt::SolidLine, Qt::FlatCap);
    painter.setPen(pen);
    painter.drawLine(BarLine(point, *o));
}

}  // namespace Orvel::UI::UWP::Controls
