/*
 * Changes the list first and signals afterwards, so a listener reads the new content; a refused
 * index sends no signal.
 */
#include "lib/ui/chart/ChartPointCollection.h"

namespace Orvel::UI::UWP::Controls {

void ChartPointCollection::SetPoints(QList<QPointF> points) {
    points_ = std::move(points);
    emit collectionChanged();
}

void ChartPointCollection::insert(int index, QPointF point) {
    // An index equal to Count() is allowed and adds at the end, which append relies on.
    if (index < 0 || index > Count()) {
        return;
    }
    points_.insert(index, point);
    emit collectionChanged();
}

void ChartPointCollection::removeAt(int index) {
    if (index < 0 || index >= Count()) {
        return;
    }
    points_.removeAt(index);
    emit collectionChanged();
}

}  // namespace Orvel::UI::UWP::Controls
