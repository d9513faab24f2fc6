#pragma once

// What makes a chart live. DynamicChartBehavior, attached to a chart, gives it a new empty point
// collection and owns it from then on: Update(point) puts the point at the front and then drops the
// oldest (last) points while there are more than chartPoolSize. RunChartBehavior also moves every
// older point by stepTransition, in a new collection handed to the chart, so the chart scrolls.
//
// ChartResizer, an action run with the chart as sender, fits the chart's origin and grid to its
// points, its markPoints and its margin (ChartFit.h); a chart without points keeps both.
// RunChartResizer fits only the vertical range. UI thread only.

#include <QList>
#include <QMarginsF>
#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QSizeF>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/chart/ChartBase.h"
#include "lib/ui/interactions/Behavior.h"
#include "lib/ui/interactions/ChartFit.h"
#include "lib/ui/interactions/Interaction.h"

namespace Orvel::UI::UWP::Interactions {

class DynamicChartBehavior : public Behavior {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int chartPoolSize READ ChartPoolSize WRITE SetChartPoolSize NOTIFY chartPoolSizeChanged)

public:
    explicit DynamicChartBehavior(QObject* parent = nullptr) : Behavior(parent) {}
    const QMetaObject* AssociatedType() const override { return &Controls::ChartBase::staticMetaObject; }

    int ChartPoolSize() const { return poolSize_; }
    void SetChartPoolSize(int size);

    Q_INVOKABLE void update(QPointF freshPoint) { Update(freshPoint); }
    virtual void Update(QPointF freshPoint);

signals:
    void chartPoolSizeChanged();

protected:
    void OnAttached() override;
    virtual void UpdatePoints();
    virtual void AddFreshPoint(QPointF point);

    Controls::ChartBase* Chart() const { return AssociatedAs<Controls::ChartBase>(); }
    Controls::ChartPointCollection* ChartPoints() const { return Chart() != nullptr ? Chart()->Points() : nullptr; }
    void SetChartPoints(Controls::ChartPointCollection* points);

private:
    int poolSize_ = 10;
    QPointer<Controls::ChartPointCollection> made_;
};

class RunChartBehavior : public DynamicChartBehavior {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QSizeF stepTransition READ StepTransition WRITE SetStepTransition NOTIFY stepTransitionChanged)

public:
    explicit RunChartBehavior(QObject* parent = nullptr) : DynamicChartBehavior(parent) {}

    QSizeF StepTransition() const { return step_; }
    void SetStepTransition(QSizeF step);

signals:
    void stepTransitionChanged();

protected:
    void AddFreshPoint(QPointF point) override;

private:
    QSizeF step_{0, 0};
};

class ChartResizer : public QObject, public IAction {
    Q_OBJECT
    Q_INTERFACES(Orvel::UI::UWP::Interactions::IAction)
    QML_ELEMENT
    // Left, top, right, bottom.
    Q_PROPERTY(QList<qreal> margin READ MarginList WRITE SetMarginList NOTIFY marginChanged)
    Q_PROPERTY(QList<QPointF> markPoints READ MarkPoints WRITE SetMarkPoints NOTIFY markPointsChanged)

public:
    explicit ChartResizer(QObject* parent = nullptr) : QObject(parent) {}

    QMarginsF Margin() const { return margin_; }
    void SetMargin(const QMarginsF& margin);
    QList<qreal> MarginList() const { return {margin_.left(), margin_.top(), margin_.right(), margin_.bottom()}; }
    void SetMarginList(const QList<qreal>& margin);
    const QList<QPointF>& MarkPoints() const { return markPoints_; }
    void SetMarkPoints(QList<QPointF> points);

    QVariant Execute(QObject* sender, const QVariant& parameter) override;
    Q_INVOKABLE void execute(QObject* sender) { Execute(sender, {}); }

signals:
    void marginChanged();
    void markPointsChanged();

protected:
    // The fit for the chart, none when it has no points.
    virtual std::optional<ChartFit> Resize(const Controls::ChartBase& chart);
    std::span<const QPointF> MarkView() const { return {markPoints_.constData(), static_cast<size_t>(markPoints_.size())}; }

private:
    QMarginsF margin_;
    QList<QPointF> markPoints_;
};

class RunChartResizer : public ChartResizer {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit RunChartResizer(QObject* parent = nullptr) : ChartResizer(parent) {}

protected:
    std::optional<ChartFit> Resize(const Controls::ChartBase& chart) override;
};

}  // namespace Orvel::UI::UWP::Interactions
