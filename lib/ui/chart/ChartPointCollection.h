#pragma once

// An observable list of chart points: every insert, removal or replacement raises collectionChanged
// once, after the change. Markup builds one with `points: [Qt.point(1, 2), ...]` or calls append.
// UI thread only.

#include <QList>
#include <QObject>
#include <QPointF>
#include <QtQml/qqmlregistration.h>

#include <span>

namespace Orvel::UI::UWP::Controls {

class ChartPointCollection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<QPointF> points READ Points WRITE SetPoints NOTIFY collectionChanged)
    Q_PROPERTY(int count READ Count NOTIFY collectionChanged)

public:
    explicit ChartPointCollection(QObject* parent = nullptr) : QObject(parent) {}

    const QList<QPointF>& Points() const { return points_; }
    std::span<const QPointF> View() const { return {points_.constData(), static_cast<size_t>(points_.size())}; }
    int Count() const { return static_cast<int>(points_.size()); }
    QPointF At(int index) const { return points_.at(index); }

    void SetPoints(QList<QPointF> points);
    // Indexes outside 0…Count (for insert) or 0…Count-1 (for removal) change nothing.
    Q_INVOKABLE void insert(int index, QPointF point);
    Q_INVOKABLE void append(QPointF point) { insert(Count(), point); }
    Q_INVOKABLE void removeAt(int index);

signals:
    void collectionChanged();

private:
    QList<QPointF> points_;
};

}  // namespace Orvel::UI::UWP::Controls
