#pragma once

// Makes a GridView's tiles fill its row: attached to the view, it sets cellWidth from the view's
// width inside its left and right margins, the tile limits itemMinWidth and itemMaxWidth and the
// item count (WrapGridWidth.h), at the window's device pixel ratio. A resize recomputes at once; a
// change of the items once their change has been handled (a queued call, one per burst). When the
// view has a columnsCount property it receives the column count. Attached to an item without
// cellWidth it warns and stays idle. UI thread only.

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <limits>

#include "lib/ui/interactions/Behavior.h"

namespace Orvel::UI::UWP::Interactions {

class AdjustableItemsWrapGridBehavior : public Behavior {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double itemMinWidth READ ItemMinWidth WRITE SetItemMinWidth NOTIFY changed)
    Q_PROPERTY(double itemMaxWidth READ ItemMaxWidth WRITE SetItemMaxWidth NOTIFY changed)
    Q_PROPERTY(bool bestFill READ BestFill WRITE SetBestFill NOTIFY changed)

public:
    explicit AdjustableItemsWrapGridBehavior(QObject* parent = nullptr) : Behavior(parent) {}
    const QMetaObject* AssociatedType() const override { return &QQuickItem::staticMetaObject; }

    double ItemMinWidth() const { return min_; }
    void SetItemMinWidth(double value);
    double ItemMaxWidth() const { return max_; }
    void SetItemMaxWidth(double value);
    bool BestFill() const { return bestFill_; }
    void SetBestFill(bool value);

    void UpdateItemWidth();

signals:
    void changed();

protected:
    void OnAttached() override;
    void OnDetaching() override;

private:
    Q_SLOT void OnItemsChanged();

    double min_ = 0;
    double max_ = std::numeric_limits<double>::infinity();
    bool bestFill_ = false;
    bool updateQueued_ = false;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace Orvel::UI::UWP::Interactions
