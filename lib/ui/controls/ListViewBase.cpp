/*
 * Keeps the selection of a Qt Quick item view and tells its delegates about it. A ListViewBase
 * attached to the view builds a QItemSelectionModel over the view's model, and builds it again
 * when the model is replaced. A SelectorItem attached to a delegate climbs the parent chain to
 * find that object and registers with it. Clicks and writes go from the delegate to the owner and
 * into the selection model, whose change signal refreshes the registered selectors before the
 * owner's own signals go out. The selectors hold only a cached row and selected state, so the
 * selection model stays the single source.
 */
#include "lib/ui/controls/ListViewBase.h"

#include <QGuiApplication>
#include <QMetaMethod>
#include <QQmlContext>
#include <QQmlEngine>

#include <algorithm>

// The module's types, so that C++ finds the attached objects before any markup imported the module.
void qml_register_types_Orvel_UI_UWP_Controls();

namespace Orvel::UI::UWP::Controls {

namespace {

// The static initialiser runs once per process. The type lookup comes first, and the registration
// function on the right of the || is called only when that lookup finds nothing.
void EnsureTypes() {
    // Once markup imported the module, its plugin has registered the types and protected it.
    static const bool registered = qmlTypeId("Orvel.UI.UWP.Controls", 1, 0, "ListViewBase") >= 0 ||
                                   (qml_register_types_Orvel_UI_UWP_Controls(), true);
    static_cast<void>(registered);
}

// The check goes by class name because QQuickItemView, the common base of ListView and GridView,
// has no public C++ header.
bool IsItemView(const QObject* object) {
    return object != nullptr && object->inherits("QQuickItemView");
}

}  // namespace

// An object that is not a QQuickItem leaves view_ null; the model is then null too, Count() is 0
// and nothing can be selected.
ListViewBase::ListViewBase(QObject* view) : QObject(view), view_(qobject_cast<QQuickItem*>(view)) {
    if (view_ != nullptr) {
        const QMetaObject* meta = view_->metaObject();
        const int signal = meta->indexOfSignal("modelChanged()");
        if (signal >= 0) {
            // view_ is typed as QQuickItem, which does not declare modelChanged, so the connection
            // is made by meta-object index. That is why OnModelChangedSlot must stay a declared
            // slot under exactly this name: a plain method would not be found by indexOfSlot.
            const int slot = staticMetaObject.indexOfSlot("OnModelChangedSlot()");
            QMetaObject::connect(view_, signal, this, slot);
        }
    }
    // The view may already have its model by now, and no signal would report it.
    OnModelChanged();
}

ListViewBase::~ListViewBase() = default;

// With create false this is a pure lookup that returns null when the view has no attached object
// yet.
ListViewBase* ListViewBase::From(QObject* view, bool create) {
    EnsureTypes();
    return view != nullptr ? qobject_cast<ListViewBase*>(qmlAttachedPropertiesObject<ListViewBase>(view, create)) : nullptr;
}

void ListViewBase::OnModelChangedSlot() { OnModelChanged(); }

// Drops everything tied to the old model, then builds the same for the new one. A model property
// that does not hold a QAbstractItemModel, such as a number or a script array, counts as no model.
void ListViewBase::OnModelChanged() {
    for (const QMetaObject::Connection& connection : modelConnections_) {
        QObject::disconnect(connection);
    }
    modelConnections_.clear();
    // Read before the reset below, because destroying the selection model emits no
    // selectionChanged; the flag lets the end of this method still report that the index is gone.
    const bool hadSelection = selection_ != nullptr && selection_->hasSelection();
    selection_.reset();
    model_ = view_ != nullptr ? qobject_cast<QAbstractItemModel*>(view_->property("model").value<QObject*>()) : nullptr;
    itemRole_ = Qt::DisplayRole;
    anchor_ = -1;
    if (model_ != nullptr) {
        const QHash<int, QByteArray> roles = model_->roleNames();
        for (auto it = roles.begin(); it != roles.end(); ++it) {
            if (it.value() == "item") {
                itemRole_ = it.key();
                break;
            }
        }
        // Ours, not the model's child: the one-argument constructor would make it that.
        selection_ = std::make_unique<QItemSelectionModel>(model_.data(), nullptr);
        connect(selection_.get(), &QItemSelectionModel::selectionChanged, this, &ListViewBase::OnSelectionChanged);
        auto refresh = [this] { RefreshSelectors(); };
        modelConnections_.push_back(connect(model_, &QAbstractItemModel::rowsInserted, this, refresh));
        // Removing unselected rows above the selection shifts it without a selectionChanged. With
        // row 3 selected, removing row 0 makes SelectedIndex() 2, so the index change is reported
        // here.
        modelConnections_.push_back(connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] {
            RefreshSelectors();
            emit selectedIndexChanged();
        }));
        modelConnections_.push_back(connect(model_, &QAbstractItemModel::rowsMoved, this, refresh));
        modelConnections_.push_back(connect(model_, &QAbstractItemModel::layoutChanged, this, refresh));
        // QItemSelectionModel clears itself on a model reset without emitting signals, so the
        // selectors and the index have to be brought up to date here. The anchor row means nothing
        // in the new contents.
        modelConnections_.push_back(connect(model_, &QAbstractItemModel::modelReset, this, [this] {
            anchor_ = -1;
            RefreshSelectors();
            emit selectedIndexChanged();
        }));
    }
    if (hadSelection) {
        emit selectedIndexChanged();
    }
    RefreshSelectors();
}

int ListViewBase::Count() const { return model_ != nullptr ? model_->rowCount() : 0; }

// A row out of range gives an invalid QVariant, which IndexOf in turn maps to -1, so "no item" and
// "no row" convert into each other.
QVariant ListViewBase::ItemAt(int row) const {
    if (model_ == nullptr || row < 0 || row >= model_->rowCount()) {
        return {};
    }
    return model_->data(model_->index(row, 0), itemRole_);
}

int ListViewBase::IndexOf(const QVariant& item) const {
    if (model_ == nullptr || !item.isValid()) {
        return -1;
    }
    // A model that also implements IItemRows answers directly. Otherwise the rows are scanned from
    // the top, and the first of several equal items wins.
    if (auto* rows = dynamic_cast<const IItemRows*>(model_.data())) {
        return rows->RowOfItem(item);
    }
    const int count = model_->rowCount();
    for (int row = 0; row < count; ++row) {
        if (model_->data(model_->index(row, 0), itemRole_) == item) {
            return row;
        }
    }
    return -1;
}

void ListViewBase::SetSelectionMode(SelectionMode mode) {
    if (mode_ == mode) {
        return;
    }
    // Set before the selection is trimmed, so handlers of the resulting change already see the new
    // mode.
    mode_ = mode;
    // Fewer rows may stay selected in the narrower modes.
    if (selection_ != nullptr) {
        if (mode == None) {
            selection_->clearSelection();
        } else if (mode == Single) {
            // Narrowing to Single keeps the topmost selected row: rows 2, 5 and 7 become row 2
            // alone.
            const int first = SelectedIndex();
            if (first >= 0 && SelectedRows().size() > 1) {
                SelectRows(first, first, QItemSelectionModel::ClearAndSelect);
            }
        }
    }
    emit selectionModeChanged();
}

void ListViewBase::SetItemClickEnabled(bool enabled) {
    if (itemClickEnabled_ == enabled) {
        return;
    }
    itemClickEnabled_ = enabled;
    emit isItemClickEnabledChanged();
}

std::vector<int> ListViewBase::SelectedRows() const {
    std::vector<int> rows;
    if (selection_ == nullptr) {
        return rows;
    }
    for (const QItemSelectionRange& range : selection_->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            rows.push_back(row);
        }
    }
    // Ranges come in no guaranteed row order, and several can cover the same row in different
    // columns, hence the sort and the removal of duplicates.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

int ListViewBase::SelectedIndex() const {
    if (selection_ == nullptr || !selection_->hasSelection()) {
        return -1;
    }
    // The lowest top is searched for because ranges are not kept in row order: selecting row 5 and
    // then row 2 must still give 2.
    int first = -1;
    for (const QItemSelectionRange& range : selection_->selection()) {
        if (first < 0 || range.top() < first) {
            first = range.top();
        }
    }
    return first;
}

void ListViewBase::SetSelectedIndex(int row) {
    if (selection_ == nullptr || mode_ == None) {
        return;
    }
    // A row out of range clears the selection. SetSelectedItem relies on this, since IndexOf gives
    // -1 for an item the model does not hold.
    if (row < 0 || row >= Count()) {
        selection_->clearSelection();
        return;
    }
    SelectRows(row, row, QItemSelectionModel::ClearAndSelect);
}

QVariant ListViewBase::SelectedItem() const { return ItemAt(SelectedIndex()); }

void ListViewBase::SetSelectedItem(const QVariant& item) { SetSelectedIndex(IndexOf(item)); }

QVariantList ListViewBase::SelectedItems() const {
    QVariantList items;
    for (int row : SelectedRows()) {
        items.append(ItemAt(row));
    }
    return items;
}

namespace {
// Sorted, with touching or overlapping spans joined.
void NormalizeSpans(std::vector<std::pair<int, int>>& spans) {
    std::sort(spans.begin(), spans.end());
    size_t kept = 0;
    for (const auto& span : spans) {
        if (kept > 0 && span.first <= spans[kept - 1].second + 1) {
            spans[kept - 1].second = std::max(spans[kept - 1].second, span.second);
        } else {
            spans[kept++] = span;
        }
    }
    spans.resize(kept);
}

// Whether the row lies in one of the sorted, joined spans.
bool InSpans(const std::vector<std::pair<int, int>>& spans, int row) {
    const auto after =
        std::upper_bound(spans.begin(), spans.end(), row, [](int r, const std::pair<int, int>& span) { return r < span.first; });
    return after != spans.begin() && std::prev(after)->second >= row;
}
}  // namespace

std::vector<std::pair<int, int>> ListViewBase::SelectedSpans() const {
    std::vector<std::pair<int, int>> spans;
    if (selection_ != nullptr) {
        for (const QItemSelectionRange& range : selection_->selection()) {
            // Rows of this list are top-level rows; a range under a parent index would have row
            // numbers that mean something else.
            if (!range.parent().isValid()) {
                spans.emplace_back(range.top(), range.bottom());
            }
        }
    }
    NormalizeSpans(spans);
    return spans;
}

bool ListViewBase::IsSelected(int row) const {
    if (selection_ == nullptr || row < 0 || row >= Count()) {
        return false;
    }
    // During a refresh every registered selector may ask, so the answer comes from the prepared
    // spans instead of the selection model.
    if (refreshing_) {
        return InSpans(refreshSpans_, row);
    }
    return selection_->isRowSelected(row);
}

// A row already in the wanted state is left alone, so no change is signalled. Deselecting works in
// every mode, while selecting replaces the selection in Single and does nothing in None.
void ListViewBase::SetSelected(int row, bool selected) {
    if (selection_ == nullptr || row < 0 || row >= Count() || IsSelected(row) == selected) {
        return;
    }
    if (!selected) {
        SelectRows(row, row, QItemSelectionModel::Deselect);
    } else if (mode_ == Single) {
        SelectRows(row, row, QItemSelectionModel::ClearAndSelect);
    } else if (mode_ != None) {
        SelectRows(row, row, QItemSelectionModel::Select);
    }
}

void ListViewBase::SelectRange(int first, int count) {
    if (mode_ == None || mode_ == Single) {
        return;
    }
    const int begin = std::max(first, 0);
    // The end is exclusive and computed from the unclipped first: first -2 with count 5 covers
    // rows -2 to 2, which leaves rows 0 to 2.
    const int end = std::min(first + std::max(count, 0), Count());
    if (begin < end) {
        SelectRows(begin, end - 1, QItemSelectionModel::Select);
    }
}

// Unlike SelectRange there is no check of the mode, since taking rows away cannot break the limit
// of None or Single.
void ListViewBase::DeselectRange(int first, int count) {
    const int begin = std::max(first, 0);
    const int end = std::min(first + std::max(count, 0), Count());
    if (begin < end) {
        SelectRows(begin, end - 1, QItemSelectionModel::Deselect);
    }
}

void ListViewBase::SetRowsSelected(const std::vector<int>& selectRows, const std::vector<int>& deselectRows) {
    if (selection_ == nullptr || model_ == nullptr) {
        return;
    }
    // Turns rows into one selection with a range for each run of neighbours, clipped to the model.
    // With 4 rows in the model, -1, 0, 1, 4 gives the runs -1 to 1 and 4 to 4; the first is
    // clipped to 0 to 1 and the second is dropped.
    auto runs = [this](std::vector<int> rows) {
        std::sort(rows.begin(), rows.end());
        QItemSelection selection;
        const int count = Count();
        for (size_t i = 0; i < rows.size();) {
            size_t j = i;
            while (j + 1 < rows.size() && rows[j + 1] <= rows[j] + 1) {
                ++j;
            }
            const int first = std::max(rows[i], 0);
            const int last = std::min(rows[j], count - 1);
            if (first <= last) {
                selection.select(model_->index(first, 0), model_->index(last, 0));
            }
            i = j + 1;
        }
        return selection;
    };
    if (mode_ == Multiple || mode_ == Extended) {
        // One report for both: toggling the rows that change flips exactly them. The selected rows
        // are read once as spans: asking the selection model row by row costs its ranges each time.
        const std::vector<std::pair<int, int>> spans = SelectedSpans();
        // With rows 1 and 2 selected, selecting {2, 5} and deselecting {1} puts only 5 and 1 into
        // flip. One Toggle then leaves 2 and 5 selected.
        auto selected = [&spans](int row) { return InSpans(spans, row); };
        std::vector<int> flip;
        const int count = Count();
        for (int row : selectRows) {
            if (row >= 0 && row < count && !selected(row)) {
                flip.push_back(row);
            }
        }
        for (int row : deselectRows) {
            if (row >= 0 && row < count && selected(row)) {
                flip.push_back(row);
            }
        }
        std::sort(flip.begin(), flip.end());
        // A row listed twice must appear once, as flip stands for a single change of each row.
        flip.erase(std::unique(flip.begin(), flip.end()), flip.end());
        if (!flip.empty()) {
            selection_->select(runs(std::move(flip)), QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
        }
        return;
    }
    // In None and Single the deselection goes first, as a change of its own. In Single the last
    // entry of selectRows then becomes the selection.
    if (const QItemSelection change = runs(deselectRows); !change.isEmpty()) {
        selection_->select(change, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    }
    if (mode_ == Single && !selectRows.empty()) {
        SetSelected(selectRows.back(), true);
    }
}

void ListViewBase::SelectAll() { SelectRange(0, Count()); }

void ListViewBase::DeselectAll() {
    if (selection_ != nullptr) {
        selection_->clearSelection();
    }
}

void ListViewBase::SelectOnlyRuns(const std::vector<std::pair<int, int>>& runs) {
    if (selection_ == nullptr || model_ == nullptr || mode_ == None || mode_ == Single) {
        return;
    }
    // One selection, one change: range by range, every select and the selectors' refresh after it
    // would cost the number of ranges already selected.
    QItemSelection selection;
    selection.reserve(static_cast<qsizetype>(runs.size()));
    // Runs are clipped against one row count, taken before the selection changes.
    const int count = Count();
    // Whole rows given as such: the Rows flag would merge range by range (quadratic).
    const int lastColumn = std::max(model_->columnCount() - 1, 0);
    for (const auto& [first, length] : runs) {
        const int begin = std::max(first, 0);
        const int end = std::min(first + std::max(length, 0), count);
        if (begin < end) {
            selection.append(QItemSelectionRange(model_->index(begin, 0), model_->index(end - 1, lastColumn)));
        }
    }
    // The rows that end up selected are known: the selectors' refresh need not read them back.
    refreshSpans_.clear();
    for (const QItemSelectionRange& range : selection) {
        refreshSpans_.emplace_back(range.top(), range.bottom());
    }
    NormalizeSpans(refreshSpans_);
    // Must be set before select(), which emits selectionChanged while it runs and so reaches
    // RefreshSelectors through OnSelectionChanged.
    spansKnown_ = true;
    selection_->select(selection, QItemSelectionModel::ClearAndSelect);
    // When the rows were already exactly these, select() emits nothing and no refresh uses up the
    // flag. Left set, it would make a later refresh trust old spans.
    spansKnown_ = false;
    refreshSpans_.clear();
}

// Callers pass rows already inside the model. The Rows flag widens the range from column 0 to all
// columns, which isRowSelected needs because it reports a row only when the whole row is selected.
void ListViewBase::SelectRows(int first, int last, QItemSelectionModel::SelectionFlags flags) {
    if (selection_ == nullptr || model_ == nullptr) {
        return;
    }
    const QItemSelection range(model_->index(first, 0), model_->index(last, 0));
    selection_->select(range, flags | QItemSelectionModel::Rows);
}

// The view's itemAtIndex is called by name, as QQuickItem does not declare it. The result stays
// null for a row that has no delegate at the moment.
QQuickItem* ListViewBase::ContainerFromIndex(int row) const {
    if (view_ == nullptr || row < 0 || row >= Count()) {
        return nullptr;
    }
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(view_, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row));
    return item;
}

QQuickItem* ListViewBase::ContainerFromItem(const QVariant& item) const { return ContainerFromIndex(IndexOf(item)); }

int ListViewBase::IndexFromContainer(QQuickItem* container) const {
    if (container == nullptr) {
        return -1;
    }
    // Looked up without creating, so that a query attaches nothing to the delegate. An unbound
    // selector's index is not used, because it came from this method and may be out of date.
    if (auto* selector = SelectorItem::From(container, false); selector != nullptr && selector->IsIndexBound()) {
        return selector->Index();
    }
    // Where the delegate stands, checked against the view's own mapping.
    int row = -1;
    // The centre of the delegate is probed: one at y 100 with height 40 is looked up at y 120. The
    // row counts only if the view maps it back to this same container, so an item nested inside a
    // delegate or one no longer in use gives -1.
    QMetaObject::invokeMethod(view_, "indexAt", Q_RETURN_ARG(int, row),
                              Q_ARG(qreal, container->x() + container->width() / 2),
                              Q_ARG(qreal, container->y() + container->height() / 2));
    return row >= 0 && ContainerFromIndex(row) == container ? row : -1;
}

void ListViewBase::ItemClicked(int row) {
    if (row < 0 || row >= Count()) {
        return;
    }
    const Qt::KeyboardModifiers modifiers = QGuiApplication::queryKeyboardModifiers();
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    switch (mode_) {
    case None:
        break;
    case Single:
        if (control && IsSelected(row)) {
            SetSelected(row, false);
        } else {
            SetSelectedIndex(row);
        }
        break;
    case Multiple:
        SetSelected(row, !IsSelected(row));
        break;
    case Extended:
        // A Shift click leaves the anchor where it was, so the range can be drawn again from the
        // same row. After a click on 2, Shift on 5 selects 2 to 5, and Shift on 0 then selects 0
        // to 2. Without a usable anchor the click is handled as one without Shift.
        if (shift && anchor_ >= 0 && anchor_ < Count()) {
            SelectRows(std::min(anchor_, row), std::max(anchor_, row), control ? QItemSelectionModel::Select
                                                                                : QItemSelectionModel::ClearAndSelect);
            break;
        }
        if (control) {
            SetSelected(row, !IsSelected(row));
        } else {
            SelectRows(row, row, QItemSelectionModel::ClearAndSelect);
        }
        anchor_ = row;
        break;
    }
    // The other modes remember the row as well, so a later switch to Extended already has a
    // starting point for Shift.
    if (mode_ != Extended) {
        anchor_ = row;
    }
    // Sent after the selection change, so handlers see the new selection; it is sent in None mode
    // too.
    if (itemClickEnabled_) {
        emit itemClick(ItemAt(row));
    }
}

QVariantList ListViewBase::ItemsOf(const QItemSelection& selection) const {
    std::vector<int> rows;
    for (const QItemSelectionRange& range : selection) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            rows.push_back(row);
        }
    }
    // Ranges can overlap in rows when they differ in columns; each item must be listed once, in
    // row order.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QVariantList items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (int row : rows) {
        items.append(ItemAt(row));
    }
    return items;
}

void ListViewBase::OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    // Selectors go first, so a handler of the signals below finds the delegates' isSelected
    // already matching the selection.
    RefreshSelectors();
    emit selectedIndexChanged();
    // Building both lists reads an item for every changed row, which is skipped when nobody
    // listens.
    if (isSignalConnected(QMetaMethod::fromSignal(&ListViewBase::selectionChanged))) {
        emit selectionChanged(ItemsOf(deselected), ItemsOf(selected));
    }
}

void ListViewBase::RefreshSelectors() {
    std::erase_if(selectors_, [](const QPointer<SelectorItem>& selector) { return selector == nullptr; });
    if (!spansKnown_) {
        refreshSpans_ = SelectedSpans();
    }
    spansKnown_ = false;  // a nested change reads them again
    refreshing_ = true;
    // A copy is walked because a handler run by Refresh may create or destroy delegates, which
    // changes selectors_. The QPointers in the copy turn null for selectors destroyed meanwhile.
    const std::vector<QPointer<SelectorItem>> selectors = selectors_;
    for (const QPointer<SelectorItem>& selector : selectors) {
        if (selector == nullptr) {
            continue;
        }
        // A selector's handler that changes the selection refreshes again (and ends this
        // shortcut): the rest then asks the selection model itself.
        selector->Refresh();
    }
    refreshing_ = false;
    refreshSpans_.clear();
}

// A selector is stored once however often it registers. It is refreshed right away, since its row
// may have been selected before the delegate existed.
void ListViewBase::Register(SelectorItem* selector) {
    if (selector == nullptr) {
        return;
    }
    if (std::find(selectors_.begin(), selectors_.end(), selector) == selectors_.end()) {
        selectors_.emplace_back(selector);
    }
    selector->Refresh();
    if (selector->Index() >= 0) {
        emit containerPrepared(selector->Container(), selector->Index());
    }
}

void ListViewBase::Unregister(SelectorItem* selector) {
    std::erase_if(selectors_, [selector](const QPointer<SelectorItem>& entry) { return entry == selector || entry == nullptr; });
}

SelectorItem::SelectorItem(QObject* container) : QObject(container), container_(qobject_cast<QQuickItem*>(container)) {
    if (container_ != nullptr) {
        // The attached object can be created before the delegate is placed in the view, so the
        // search for the owner is repeated when the parent changes.
        connect(container_, &QQuickItem::parentChanged, this, [this] { Resolve(); });
    }
    Resolve();
}

SelectorItem::~SelectorItem() {
    // The owner may be gone before its delegates; the QPointer is then null and there is nothing
    // to unregister from.
    if (owner_ != nullptr) {
        owner_->Unregister(this);
    }
}

SelectorItem* SelectorItem::From(QQuickItem* container, bool create) {
    EnsureTypes();
    return container != nullptr ? qobject_cast<SelectorItem*>(qmlAttachedPropertiesObject<SelectorItem>(container, create))
                                : nullptr;
}

void SelectorItem::Resolve() {
    // Once found, the owner is kept, even if the delegate is given another parent later.
    if (owner_ != nullptr || container_ == nullptr) {
        return;
    }
    // The nearest item view wins, so a delegate of a list nested in another list belongs to the
    // inner one.
    for (QQuickItem* parent = container_->parentItem(); parent != nullptr; parent = parent->parentItem()) {
        if (IsItemView(parent)) {
            owner_ = ListViewBase::From(parent);
            break;
        }
    }
    if (owner_ != nullptr) {
        // Register calls back into Refresh, which reads owner_, so the owner has to be stored
        // before this call.
        owner_->Register(this);
    }
}

void SelectorItem::SetIndex(int index) {
    // Set even when the number does not change: from here on the row comes only from the delegate,
    // and Refresh no longer looks it up by position.
    indexBound_ = true;
    if (index != index_) {
        index_ = index;
        emit indexChanged();
    }
    Resolve();
    Refresh();
}

void SelectorItem::Refresh() {
    // The row is settled before the selection is read, because an unbound delegate may have come
    // to show another row since the last refresh.
    if (!indexBound_ && owner_ != nullptr && container_ != nullptr) {
        const int index = owner_->IndexFromContainer(container_);
        if (index != index_) {
            index_ = index;
            emit indexChanged();
        }
    }
    // An index of -1 is out of range for IsSelected and so reads as not selected.
    const bool selected = owner_ != nullptr && owner_->IsSelected(index_);
    if (selected != selected_) {
        selected_ = selected;
        emit isSelectedChanged();
    }
    Prepare();
}

void SelectorItem::Prepare() {
    if (owner_ != nullptr && index_ >= 0 && !prepared_) {
        prepared_ = true;
        emit owner_->containerPrepared(container_, index_);
    }
}

// selected_ is not written here, since the mode may refuse the change. An accepted change returns
// through the owner's OnSelectionChanged and Refresh, which updates the field and emits the
// signal.
void SelectorItem::SetSelected(bool selected) {
    Resolve();
    if (owner_ != nullptr && index_ >= 0) {
        owner_->SetSelected(index_, selected);
    }
}

void SelectorItem::Click() {
    Resolve();
    if (owner_ != nullptr) {
        // Brings a row found by position up to date before it is reported; if it is still -1,
        // ItemClicked ignores the click.
        Refresh();
        owner_->ItemClicked(index_);
    }
}

}  // namespace Orvel::UI::UWP::Controls
