/*
 * Feeds points to a live chart and fits the chart's origin and grid to them on request. Update
 * runs two virtual steps, adding and then trimming; the run variant replaces the adding step with
 * one that builds a shifted collection and installs it through SetChartPoints. The resizers share
 * Execute, which applies what the virtual Resize returns, so a variant changes just the
 * calculation.
 */
#include "lib/ui/interactions/ChartBehaviors.h"

namespace Orvel::UI::UWP::Interactions {

using Controls::ChartBase;
using Controls::ChartPointCollection;

void DynamicChartBehavior::SetChartPoolSize(int size) {
    if (size == poolSize_) {
        return;
    }
    poolSize_ = size;
    emit chartPoolSizeChanged();
}

void DynamicChartBehavior::OnAttached() { SetChartPoints(new ChartPointCollection(Chart())); }

void DynamicChartBehavior::SetChartPoints(ChartPointCollection* points) {
    if (ChartBase* chart = Chart()) {
        ChartPointCollection* old = chart->Points();
        chart->SetPoints(points);
        // Only a collection this behaviour made goes with its replacement; markup keeps its own.
        if (old != nullptr && old != points && old == made_) {
            // Deletion waits for the event loop, so callers still holding the old collection can
            // finish.
            old->deleteLater();
        }
        // Remembered so that the next replacement can tell this collection from one that markup
        // has set in between.
        made_ = points;
    }
}

void DynamicChartBehavior::Update(QPointF freshPoint) {
    AddFreshPoint(freshPoint);
    UpdatePoints();
}

void DynamicChartBehavior::AddFreshPoint(QPointF point) {
    if (ChartPointCollection* points = ChartPoints()) {
        points->insert(0, point);
    }
}

void DynamicChartBehavior::UpdatePoints() {
    ChartPointCollection* points = ChartPoints();
    if (points == nullptr) {
        return;
    }
    QList<QPointF> kept = points->Points();
    // New points enter at the front, so cutting the end drops the oldest: with a pool of 10, the
    // eleventh goes. A negative size counts as 0 and empties the list.
    if (kept.size() > std::max(0, ChartPoolSize())) {
        kept.resize(std::max(0, ChartPoolSize()));
        points->SetPoints(std::move(kept));
    }
}

void RunChartBehavior::SetStepTransition(QSizeF step) {
    if (step == step_) {
        return;
    }
    step_ = step;
    emit stepTransitionChanged();
}

void RunChartBehavior::AddFreshPoint(QPointF point) {
    ChartPointCollection* points = ChartPoints();
    if (points == nullptr) {
        return;
    }
    // With a step of (5, 0), points (0, 2) and (5, 4) and a fresh (0, 7), the result is (0, 7),
    // (5, 2), (10, 4). The fresh point itself is not moved.
    QList<QPointF> moved;
    moved.reserve(points->Count() + 1);
    moved.push_back(point);
    for (QPointF p : points->Points()) {
        moved.push_back(p + QPointF(step_.width(), step_.height()));
    }
    auto* next = new ChartPointCollection(Chart());
    next->SetPoints(std::move(moved));
    SetChartPoints(next);
}

void ChartResizer::SetMargin(const QMarginsF& margin) {
    if (margin == margin_) {
        return;
    }
    margin_ = margin;
    emit marginChanged();
}

void ChartResizer::SetMarginList(const QList<qreal>& margin) {
    // A single value serves all four sides; otherwise missing ones are 0. {4} gives 4, 4, 4, 4 and
    // {4, 2} gives 4, 2, 0, 0.
    auto at = [&](int i) { return i < margin.size() ? margin[i] : (margin.size() == 1 ? margin[0] : 0.0); };
    SetMargin(QMarginsF(at(0), at(1), at(2), at(3)));
}

void ChartResizer::SetMarkPoints(QList<QPointF> points) {
    markPoints_ = std::move(points);
    emit markPointsChanged();
}

QVariant ChartResizer::Execute(QObject* sender, const QVariant&) {
    // A sender that is not a chart is ignored, and the result is an empty QVariant either way.
    auto* chart = qobject_cast<ChartBase*>(sender);
    if (chart == nullptr) {
        return {};
    }
    if (std::optional<ChartFit> fit = Resize(*chart)) {
        chart->SetOrigin(fit->Origin);
        chart->SetChartGrid(fit->Size);
    }
    return {};
}

std::optional<ChartFit> ChartResizer::Resize(const ChartBase& chart) {
    if (chart.Points() == nullptr) {
        return std::nullopt;
    }
    return FitChart(chart.Points()->View(), MarkView(), Margin());
}

std::optional<ChartFit> RunChartResizer::Resize(const ChartBase& chart) {
    if (chart.Points() == nullptr) {
        return std::nullopt;
    }
    return FitRunChart(chart.Points()->View(), MarkView(), Margin(), chart.Origin(), chart.width());
}

}  // namespace Orvel::UI::UWP::Interactions
