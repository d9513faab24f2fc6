#pragma once

// Selection and clicks of a ListView or GridView over a QAbstractItemModel, attached to the view:
// `ListView { ListViewBase.selectionMode: ListViewBase.Multiple }`.
//
// The selection lives in a QItemSelectionModel over the view's model (made again when the model
// changes; rows follow inserts, removals and moves). An item is the value of the model's "item"
// role, else of its display role. selectionChanged(removed, added) lists the items that left and
// entered the selection, once per change.
//
// A delegate names its row (`SelectorItem.index: index`), reads the row's selection through the
// attached SelectorItem (`SelectorItem.isSelected`, which it may also write) and reports a click
// with SelectorItem.click(); a delegate that does not name its row is found by its position. ListViewBase applies the
// mode's click rule (None: none; Single: that row alone, Ctrl deselects; Multiple: toggles;
// Extended: that row alone, Ctrl toggles, Shift the range from the last clicked row), with the
// modifiers held at that time, and then emits itemClick(item) when isItemClickEnabled.
// containerPrepared(container, row) tells that a new delegate shows its row.
//
// ContainerFromIndex / ContainerFromItem: the realised delegate, or null. UI thread only.

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Orvel::UI::UWP::Controls {

class SelectorItem;

// A model that finds the row of an item faster than a scan.
class IItemRows {
public:
    virtual ~IItemRows() = default;
    virtual int RowOfItem(const QVariant& item) const = 0;
};

class ListViewBase : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ListViewBase is an attached type")
    QML_ATTACHED(ListViewBase)
    Q_PROPERTY(SelectionMode selectionMode READ GetSelectionMode WRITE SetSelectionMode NOTIFY selectionModeChanged)
    Q_PROPERTY(int selectedIndex READ SelectedIndex WRITE SetSelectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(QVariant selectedItem READ SelectedItem WRITE SetSelectedItem NOTIFY selectedIndexChanged)
    Q_PROPERTY(QVariantList selectedItems READ SelectedItems NOTIFY selectedIndexChanged)
    Q_PROPERTY(bool isItemClickEnabled READ IsItemClickEnabled WRITE SetItemClickEnabled NOTIFY isItemClickEnabledChanged)

public:
    enum SelectionMode { None = 0, Single = 1, Multiple = 2, Extended = 3 };
    Q_ENUM(SelectionMode)

    explicit ListViewBase(QObject* view);
    ~ListViewBase() override;

    static ListViewBase* qmlAttachedProperties(QObject* object) { return new ListViewBase(object); }
    // The view's ListViewBase (made when create is true and it has none).
    static ListViewBase* From(QObject* view, bool create = true);

    QQuickItem* View() const { return view_; }
    QAbstractItemModel* Model() const { return model_; }
    QItemSelectionModel* SelectionModel() const { return selection_.get(); }
    int Count() const;
    QVariant ItemAt(int row) const;
    int IndexOf(const QVariant& item) const;

    SelectionMode GetSelectionMode() const { return mode_; }
    void SetSelectionMode(SelectionMode mode);
    bool IsItemClickEnabled() const { return itemClickEnabled_; }
    void SetItemClickEnabled(bool enabled);

    // The first selected row (-1: none); setting it selects that row alone (-1 clears).
    int SelectedIndex() const;
    void SetSelectedIndex(int row);
    QVariant SelectedItem() const;
    void SetSelectedItem(const QVariant& item);
    QVariantList SelectedItems() const;
    std::vector<int> SelectedRows() const;

    Q_INVOKABLE bool IsSelected(int row) const;
    Q_INVOKABLE void SetSelected(int row, bool selected);
    // Rows first … first + count - 1, clipped to the model. None and Single modes select nothing.
    Q_INVOKABLE void SelectRange(int first, int count);
    Q_INVOKABLE void DeselectRange(int first, int count);
    // Selects or deselects each row in one change (one selectionChanged); rows out of range are
    // left out. Only the multiple-selection modes select more than one row this way.
    void SetRowsSelected(const std::vector<int>& selectRows, const std::vector<int>& deselectRows);
    // Exactly the rows of these runs (first, count) selected and every other row deselected, in one
    // change; runs are clipped to the model. None and Single modes change nothing.
    void SelectOnlyRuns(const std::vector<std::pair<int, int>>& runs);
    Q_INVOKABLE void SelectAll();
    Q_INVOKABLE void DeselectAll();

    Q_INVOKABLE QQuickItem* ContainerFromIndex(int row) const;
    Q_INVOKABLE QQuickItem* ContainerFromItem(const QVariant& item) const;
    // The row a realised delegate shows, or -1.
    Q_INVOKABLE int IndexFromContainer(QQuickItem* container) const;

    // A click on the row, as a delegate reports it.
    Q_INVOKABLE void ItemClicked(int row);

    void Register(SelectorItem* selector);
    void Unregister(SelectorItem* selector);

signals:
    void selectionModeChanged();
    void selectedIndexChanged();
    void isItemClickEnabledChanged();
    void selectionChanged(const QVariantList& removed, const QVariantList& added);
    void itemClick(const QVariant& item);
    void containerPrepared(QQuickItem* container, int row);

private slots:
    void OnModelChangedSlot();

private:
    void OnModelChanged();
    void OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void RefreshSelectors();
    // The selected rows as sorted, joined spans (first, last).
    std::vector<std::pair<int, int>> SelectedSpans() const;
    QVariantList ItemsOf(const QItemSelection& selection) const;
    void SelectRows(int first, int last, QItemSelectionModel::SelectionFlags flags);

    QPointer<QQuickItem> view_;
    QPointer<QAbstractItemModel> model_;
    std::unique_ptr<QItemSelectionModel> selection_;
    std::vector<QMetaObject::Connection> modelConnections_;
    std::vector<QPointer<SelectorItem>> selectors_;
    // While the selectors refresh: the selected rows as sorted, disjoint (first, last) spans, so
    // each selector's question costs a binary search, not a walk over every selected range.
    std::vector<std::pair<int, int>> refreshSpans_;
    bool refreshing_ = false;
    // The spans are already the coming selection (SelectOnlyRuns), for the refresh it causes.
    bool spansKnown_ = false;
    SelectionMode mode_ = Single;
    bool itemClickEnabled_ = false;
    int anchor_ = -1;
    int itemRole_ = Qt::DisplayRole;
};

// A delegate's view of its row: `SelectorItem.isSelected`, `SelectorItem.index`, click().
class SelectorItem : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("SelectorItem is an attached type")
    QML_ATTACHED(SelectorItem)
    Q_PROPERTY(bool isSelected READ IsSelected WRITE SetSelected NOTIFY isSelectedChanged)
    Q_PROPERTY(int index READ Index WRITE SetIndex NOTIFY indexChanged)

public:
    explicit SelectorItem(QObject* container);
    ~SelectorItem() override;

    static SelectorItem* qmlAttachedProperties(QObject* object) { return new SelectorItem(object); }
    static SelectorItem* From(QQuickItem* container, bool create = true);

    QQuickItem* Container() const { return container_; }
    ListViewBase* Owner() const { return owner_; }
    int Index() const { return index_; }
    void SetIndex(int index);
    bool IsIndexBound() const { return indexBound_; }
    bool IsSelected() const { return selected_; }
    void SetSelected(bool selected);
    void Click();
    // For markup: `SelectorItem.click()`.
    Q_INVOKABLE void click() { Click(); }

    // Reads the row and its selection again (the owner calls it after changes).
    void Refresh();

signals:
    void isSelectedChanged();
    void indexChanged();

private:
    void Resolve();
    void Prepare();

    QPointer<QQuickItem> container_;
    QPointer<ListViewBase> owner_;
    int index_ = -1;
    bool prepared_ = false;
    bool indexBound_ = false;
    bool selected_ = false;
};

}  // namespace Orvel::UI::UWP::Controls
