#pragma once

// The input of a selectable grid view (CustomGridView.qml is the view: a GridView holding one of
// these as `core`). It watches the window's events for the view:
//
// - a left mouse press on the view starts a rubber band ("SelectionRect", in the coordinates of
//   the view's content), unless canDragItems is set and the press is on a delegate (the delegate's
//   own drag takes it then); each move selects the cells it covers by index ranges over the whole
//   item grid (RectangleSelection.h) and deselects the rest, delegates realised or not. In None
//   mode the first move that meets items turns the view Multiple and selects just those; a band
//   over no item clears the selection; Single mode selects nothing. Touch, pen and other buttons
//   start no band. While the band runs the view does not flick.
// - with keyboard selection on and neither Ctrl nor Alt held, on a focused delegate: Space toggles
//   it; Shift+Left/Right toggles it and moves the focus one item; Shift+Up/Down toggles the items
//   passed over (ShiftToggledRange) and moves the focus a row. None mode turns Multiple first.
// - a right click on a delegate after a press on one raises itemContextMenuRequested(delegate,
//   point in the delegate) once; so does a touch hold (ShowItemContextMenu from the delegate's
//   TapHandler), which also clears the press so the right tap that follows opens nothing.
//
// - an item click (the view's isItemClickEnabled) with Ctrl alone turns the view Multiple; with
//   Shift alone in None mode, Multiple with the items from the first to the clicked one selected.
//
// Focus(index) scrolls to the item and focuses its delegate, at once or as soon as it is made;
// an index out of the items (negative too) focuses the view.
//
// FirstCacheIndex/LastCacheIndex are the lowest and highest index of the realised delegates (those
// in the view and its cache buffer), -1 without any. UpdateItemsByRange(from, to, true) re-applies,
// without transitions, the current "CommonStates" state of the "ContentBorder" of each realised
// delegate from `from` to `to` (nothing for a negative or reversed range); UpdateItems does so for
// every realised one: pages call it when the theme changes, and the view when alternateRowBrush or
// (while no alternate brush is set) selectionRectBrush changes. The alternate colour itself is a
// binding of the delegate (alternateBackground). UI thread only.

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <utility>

#include "lib/ui/controls/ListViewBase.h"
#include "lib/ui/controls/RectangleSelection.h"

namespace Orvel::UI::UWP::Controls {

class CustomGridView : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(CustomGridViewCore)
    Q_PROPERTY(QQuickItem* view READ View WRITE SetView NOTIFY viewChanged)
    Q_PROPERTY(QQuickItem* selectionRect READ SelectionRect WRITE SetSelectionRect NOTIFY viewChanged)
    Q_PROPERTY(bool hasRectangleSelection READ HasRectangleSelection WRITE SetHasRectangleSelection NOTIFY optionsChanged)
    Q_PROPERTY(bool canDragItems READ CanDragItems WRITE SetCanDragItems NOTIFY optionsChanged)
    Q_PROPERTY(bool hasKeyboardSelection READ HasKeyboardSelection WRITE SetHasKeyboardSelection NOTIFY optionsChanged)
    Q_PROPERTY(int columnsCount READ ColumnsCount WRITE SetColumnsCount NOTIFY optionsChanged)

public:
    explicit CustomGridView(QObject* parent = nullptr);
    ~CustomGridView() override;

    QQuickItem* View() const { return view_; }
    void SetView(QQuickItem* view);
    QQuickItem* SelectionRect() const { return rect_; }
    void SetSelectionRect(QQuickItem* rect);
    bool HasRectangleSelection() const { return hasRectangleSelection_; }
    void SetHasRectangleSelection(bool value);
    bool CanDragItems() const { return canDragItems_; }
    void SetCanDragItems(bool value);
    bool HasKeyboardSelection() const { return hasKeyboardSelection_; }
    void SetHasKeyboardSelection(bool value);
    int ColumnsCount() const { return columnsCount_; }
    void SetColumnsCount(int value);

    Q_INVOKABLE void Focus(int index);
    // Raises itemContextMenuRequested for the delegate; false when nobody listens.
    Q_INVOKABLE bool ShowItemContextMenu(QQuickItem* container, QPointF point);
    // The multi-select square of an item: None turns Multiple, then the item is toggled.
    Q_INVOKABLE void MultiCheckTapped(QQuickItem* container);
    Q_INVOKABLE bool IsAlternateRow(int index) const { return Controls::IsAlternateRow(index); }
    bool IsBandActive() const { return start_.has_value(); }

    Q_INVOKABLE int FirstCacheIndex() const;
    Q_INVOKABLE int LastCacheIndex() const;
    Q_INVOKABLE void UpdateItems();
    Q_INVOKABLE void UpdateItemsByRange(int from, int to, bool updateVisualState);
    // The current state of the element's "ContentBorder" "CommonStates" group, applied again.
    static void UpdateElementVisualState(QQuickItem* element);

signals:
    void viewChanged();
    void optionsChanged();
    void itemContextMenuRequested(QQuickItem* element, QPointF point);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Attach();
    ListViewBase* Base() const;
    QQuickItem* Content() const;
    QQuickItem* DelegateAt(QPointF windowPoint) const;
    QQuickItem* DelegateOf(QQuickItem* item) const;
    bool OnMouse(QEvent* event);
    bool OnKey(QKeyEvent* event);
    void MoveBand(QPointF contentPoint);
    void EndBand();
    void OnItemClick(const QVariant& item);
    void FocusContainer(QQuickItem* container);
    // The realised delegates' lowest and highest index (-1, -1 without any).
    std::pair<int, int> CacheRange() const;

    QPointer<QQuickItem> view_;
    QPointer<QQuickItem> rect_;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection windowConnection_;
    QMetaObject::Connection preparedConnection_;
    QMetaObject::Connection clickConnection_;
    bool hasRectangleSelection_ = true;
    bool canDragItems_ = false;
    bool hasKeyboardSelection_ = true;
    int columnsCount_ = 0;
    std::optional<QPointF> start_;
    bool wasInteractive_ = true;
    bool itemPointerPressed_ = false;
    int pendingFocus_ = -1;
};

}  // namespace Orvel::UI::UWP::Controls
