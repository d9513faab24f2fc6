#pragma once

// A chart: draws its points on the template part "ChartCanvas" (a ChartCanvas item below it),
// mapped by origin and chartGrid onto its own size (ChartMapping.h); points outside the control are
// skipped. The base draws each point as a dot of radius 1; BarChart as a vertical bar of
// barThickness pixels from the mapped origin's height to the point.
//
// Redrawing is asked of the canvas (update()), never done at once: on a change of points (the
// collection or its content), origin, grid, size, brush or bar thickness. A new collection or a
// change inside it raises ChartCollectionChanged. The brush is chartBrushCreator(canvas), a
// function giving a colour, made when the canvas first draws and again when the creator changes;
// without one it is black. The class is ChartBaseCore (BarChartCore); ChartBase.qml and
// BarChart.qml are the templates. UI thread only.

#include <QBrush>
#include <QJSValue>
#include <QPainter>
#include <QPointer>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <span>

#include "lib/ui/chart/ChartPointCollection.h"
#include "lib/utils/Event.h"

namespace Orvel::UI::UWP::Controls {

class ChartBase;

struct ChartCollectionChangedEventArgs {};

// The drawing surface: its paint step is the chart's Draw.
class ChartCanvas : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit ChartCanvas(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    // Times paint ran (a redraw that really happened).
    int PaintCount() const { return paintCount_; }

private:
    friend class ChartBase;
    QPointer<ChartBase> chart_;
    int paintCount_ = 0;
};

class ChartBase : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(ChartBaseCore)
    Q_PROPERTY(Orvel::UI::UWP::Controls::ChartPointCollection* points READ Points WRITE SetPoints NOTIFY pointsChanged)
    Q_PROPERTY(QPointF origin READ Origin WRITE SetOrigin NOTIFY originChanged)
    Q_PROPERTY(QSizeF chartGrid READ ChartGrid WRITE SetChartGrid NOTIFY chartGridChanged)
    Q_PROPERTY(QJSValue chartBrushCreator READ ChartBrushCreator WRITE SetChartBrushCreator NOTIFY chartBrushCreatorChanged)

public:
    explicit ChartBase(QQuickItem* parent = nullptr);

    Orvel::Utils::Event<ChartBase, ChartCollectionChangedEventArgs> ChartCollectionChanged;

    ChartPointCollection* Points() const { return points_; }
    void SetPoints(ChartPointCollection* points);
    QPointF Origin() const { return origin_; }
    void SetOrigin(QPointF origin);
    QSizeF ChartGrid() const { return grid_; }
    void SetChartGrid(QSizeF grid);
    QJSValue ChartBrushCreator() const { return brushCreator_; }
    void SetChartBrushCreator(const QJSValue& creator);

    ChartCanvas* Canvas() const { return canvas_; }
    const QBrush& ChartBrush() const { return brush_; }
    QSizeF ActualSize() const { return size(); }

    // Asks the canvas to redraw (nothing before it exists).
    void Update();

signals:
    void pointsChanged();
    void originChanged();
    void chartGridChanged();
    void chartBrushCreatorChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

    virtual void Draw(std::span<const QPointF> points, QPainter& painter);
    virtual void DrawParticle(QPointF point, QPainter& painter);
    QBrush GetBrush(QQuickItem* resourceCreator);

private:
    friend class ChartCanvas;
    void CreateResources();
    void OnPointCollectionChanged();

    QPointer<ChartPointCollection> points_;
    QMetaObject::Connection pointsConnection_;
    QPointF origin_{0, 0};
    QSizeF grid_{10, 10};
    QJSValue brushCreator_;
    QBrush brush_{Qt::black};
    bool brushMade_ = false;
    QPointer<ChartCanvas> canvas_;
};

class BarChart : public ChartBase {
    Q_OBJECT
    QML_NAMED_ELEMENT(BarChartCore)
    Q_PROPERTY(int barThickness READ BarThickness WRITE SetBarThickness NOTIFY barThicknessChanged)

public:
    explicit BarChart(QQuickItem* parent = nullptr) : ChartBase(parent) {}

    int BarThickness() const { return barThickness_; }
    void SetBarThickness(int thickness);

signals:
    void barThicknessChanged();

protected:
    void DrawParticle(QPointF point, QPainter& painter) override;

private:
    int barThickness_ = 1;
};

}  // namespace Orvel::UI::UWP::Controls
