/*
 * Adds rectangle selection, keyboard selection and item context menus to a QML grid view. An event
 * filter on the view's window sees mouse and key events before the items do, and OnMouse and OnKey
 * turn them into selection calls on the ListViewBase that Base() finds for the view. A band lasts
 * from a left press to the left release; start_ is set for that time and the view's own flicking
 * is off. Focus may have to wait for a delegate to exist, so pendingFocus_ keeps the row until
 * containerPrepared reports it.
 */
#include "lib/ui/controls/CustomGridView.h"

#include <QGuiApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/ui/controls/VisualStateManager.h"
#include "lib/utils/ui/VisualTreeHelperExtensions.h"

namespace Orvel::UI::UWP::Controls {

namespace {

// QQuickItemView::PositionMode::Contain
constexpr int kPositionContain = 4;

// Mouse events that Qt synthesizes from touch or pen fail the source test; an event without a
// device, or from another kind of device, fails the rest.
bool IsPlainMouse(const QMouseEvent& event) {
    return event.source() == Qt::MouseEventNotSynthesized && event.device() != nullptr &&
           event.device()->type() == QInputDevice::DeviceType::Mouse;
}

}  // namespace

CustomGridView::CustomGridView(QObject* parent) : QObject(parent) {}

CustomGridView::~CustomGridView() {
    if (window_ != nullptr) {
        window_->removeEventFilter(this);
    }
}

void CustomGridView::SetView(QQuickItem* view) {
    if (view == view_) {
        return;
    }
    if (view_ != nullptr) {
        // Drops the old view's windowChanged connection, which would otherwise keep calling Attach
        // after the view was replaced. The connections to its ListViewBase are dropped in Attach.
        disconnect(view_, nullptr, this, nullptr);
    }
    view_ = view;
    if (view_ != nullptr) {
        connect(view_, &QQuickItem::windowChanged, this, [this] { Attach(); });
    }
    // Runs for a null view too, which takes the filter off the old window. The signal comes last,
    // so its handlers find the new view already attached.
    Attach();
    emit viewChanged();
}

void CustomGridView::SetSelectionRect(QQuickItem* rect) {
    if (rect != rect_) {
        rect_ = rect;
        emit viewChanged();
    }
}

void CustomGridView::SetCanDragItems(bool value) {
    if (value != canDragItems_) {
        canDragItems_ = value;
        emit optionsChanged();
    }
}

void CustomGridView::SetHasRectangleSelection(bool value) {
    if (value != hasRectangleSelection_) {
        hasRectangleSelection_ = value;
        emit optionsChanged();
    }
}

void CustomGridView::SetHasKeyboardSelection(bool value) {
    if (value != hasKeyboardSelection_) {
        hasKeyboardSelection_ = value;
        emit optionsChanged();
    }
}

void CustomGridView::SetColumnsCount(int value) {
    if (value != columnsCount_) {
        columnsCount_ = value;
        emit optionsChanged();
    }
}

void CustomGridView::Attach() {
    QQuickWindow* window = view_ != nullptr ? view_->window() : nullptr;
    if (window != window_) {
        if (window_ != nullptr) {
            window_->removeEventFilter(this);
        }
        window_ = window;
        if (window_ != nullptr) {
            window_->installEventFilter(this);
        }
    }
    // Attach runs again on each window change, often with the same view. Without these two lines
    // the handlers would be connected twice and a single click handled twice.
    disconnect(preparedConnection_);
    disconnect(clickConnection_);
    if (ListViewBase* base = Base()) {
        preparedConnection_ = connect(base, &ListViewBase::containerPrepared, this, [this](QQuickItem* container, int row) {
            // Completes a Focus() call whose row had no delegate yet. The row is cleared first, so
            // a later re-creation of the same row does not pull the focus back.
            if (pendingFocus_ >= 0 && row == pendingFocus_) {
                pendingFocus_ = -1;
                FocusContainer(container);
            }
        });
        clickConnection_ = connect(base, &ListViewBase::itemClick, this, [this](const QVariant& item) { OnItemClick(item); });
    }
}

// The signal carries no modifiers, so they are read from the keyboard. Ctrl alone switches to
// Multiple; Shift alone does so only from None and then selects from the start up to the clicked
// item: a click on row 4 calls SelectRange(0, 5). Ctrl and Shift together do nothing here.
void CustomGridView::OnItemClick(const QVariant& item) {
    ListViewBase* base = Base();
    const Qt::KeyboardModifiers modifiers = QGuiApplication::queryKeyboardModifiers();
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    if (control && !shift) {
        base->SetSelectionMode(ListViewBase::Multiple);
    } else if (shift && !control && base->GetSelectionMode() == ListViewBase::None) {
        base->SetSelectionMode(ListViewBase::Multiple);
        base->SelectRange(0, base->IndexOf(item) + 1);
    }
}

ListViewBase* CustomGridView::Base() const { return view_ != nullptr ? ListViewBase::From(view_) : nullptr; }

QQuickItem* CustomGridView::Content() const {
    return view_ != nullptr ? view_->property("contentItem").value<QQuickItem*>() : nullptr;
}

// Climbs from any nested item to the direct child of the content item, as delegates sit at that
// level. The row check then rejects other children, such as the band, so the result is a delegate
// with a row or null.
QQuickItem* CustomGridView::DelegateOf(QQuickItem* item) const {
    QQuickItem* content = Content();
    while (item != nullptr && content != nullptr && item->parentItem() != content) {
        item = item->parentItem();
    }
    ListViewBase* base = Base();
    return item != nullptr && base != nullptr && base->IndexFromContainer(item) >= 0 ? item : nullptr;
}

QQuickItem* CustomGridView::DelegateAt(QPointF windowPoint) const {
    QQuickItem* content = Content();
    if (content == nullptr) {
        return nullptr;
    }
    // The topmost delegate there: childAt would stop at any other item over it (the view puts
    // plain items of its own into the content).
    const QPointF point = content->mapFromScene(windowPoint);
    const QList<QQuickItem*> children = content->childItems();
    // Later children are painted over earlier ones of equal z, so the walk goes backwards.
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        QQuickItem* child = *it;
        if (!child->isVisible() || !QRectF(child->position(), child->size()).contains(point)) {
            continue;
        }
        if (QQuickItem* delegate = DelegateOf(child)) {
            return delegate;
        }
    }
    return nullptr;
}

bool CustomGridView::eventFilter(QObject* watched, QEvent* event) {
    // False lets the event go on to the items; only a band's moves and the handled keys are
    // consumed.
    if (watched != window_ || view_ == nullptr || !view_->isVisible()) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        return OnMouse(event);
    case QEvent::KeyPress:
        return OnKey(static_cast<QKeyEvent*>(event));
    default:
        return false;
    }
}

bool CustomGridView::OnMouse(QEvent* event) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPointF scene = mouse->scenePosition();
    QQuickItem* content = Content();
    if (content == nullptr) {
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        if (!view_->contains(view_->mapFromScene(scene))) {
            return false;
        }
        const bool onItem = DelegateAt(scene) != nullptr;
        if (onItem) {
            itemPointerPressed_ = true;
        }
        // When items can be dragged, a press on one belongs to the drag, so the band starts only
        // on empty space; otherwise it may start on an item as well.
        if (IsPlainMouse(*mouse) && hasRectangleSelection_ && mouse->button() == Qt::LeftButton &&
            !(canDragItems_ && onItem)) {
            // The start is kept in content coordinates, so it stays with the items if the content
            // scrolls under the pointer.
            start_ = content->mapFromScene(scene);
            // The view would flick on the same drag, so it is switched off; its former value is
            // kept for EndBand, because it may have been off already.
            wasInteractive_ = view_->property("interactive").toBool();
            view_->setProperty("interactive", false);
            if (rect_ != nullptr) {
                rect_->setPosition(*start_);
                rect_->setSize({0, 0});
                rect_->setVisible(true);
            }
        }
        return false;
    }
    if (event->type() == QEvent::MouseMove) {
        if (!start_) {
            return false;
        }
        MoveBand(content->mapFromScene(scene));
        return true;
    }
    // Release.
    if (mouse->button() == Qt::LeftButton && start_) {
        EndBand();
    } else if (mouse->button() == Qt::RightButton && itemPointerPressed_) {
        if (QQuickItem* container = DelegateAt(scene)) {
            itemPointerPressed_ = false;
            ShowItemContextMenu(container, container->mapFromScene(scene));
        }
    }
    return false;
}

void CustomGridView::MoveBand(QPointF contentPoint) {
    ListViewBase* base = Base();
    QQuickItem* content = Content();
    if (base == nullptr || content == nullptr) {
        return;
    }
    // Dragging up and to the left is allowed: from (200, 150) to (50, 40) the band is at (50, 40),
    // 150 wide and 110 high.
    const QRectF band = QRectF(*start_, contentPoint).normalized();
    // The realised delegates the band meets, in index order.
    std::vector<std::pair<int, QQuickItem*>> found;
    for (QQuickItem* child : content->childItems()) {
        if (child == rect_ || !child->isVisible()) {
            continue;
        }
        const QRectF bounds(child->position(), child->size());
        // QRectF::intersects is false for a rectangle without width or height, so such a band
        // counts as meeting the child that holds its top left corner.
        if (!bounds.intersects(band) && !(band.isEmpty() && bounds.contains(band.topLeft()))) {
            continue;
        }
        if (const int row = base->IndexFromContainer(child); row >= 0) {
            found.emplace_back(row, child);
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // Selection mode starts only when the band first meets an item, so a drag over empty space
    // leaves the mode at None. Later moves take the branches below.
    if (base->GetSelectionMode() == ListViewBase::None) {
        if (!found.empty()) {
            base->SetSelectionMode(ListViewBase::Multiple);
            std::vector<int> rows;
            for (const auto& entry : found) {
                rows.push_back(entry.first);
            }
            base->SetRowsSelected(rows, {});
        }
    } else if (found.empty()) {
        base->DeselectAll();
    } else if (base->GetSelectionMode() != ListViewBase::Single) {
        // From here the found delegates only lend the size of the first one. The selection is
        // worked out from the grid's measurements, so it does not depend on which rows have a
        // delegate at the moment.
        QQuickItem* first = found.front().second;
        GridGeometry grid;
        grid.ItemCount = base->Count();
        grid.ColumnsCount = columnsCount_;
        grid.ViewWidth = view_->width();
        grid.ItemSize = first->size();
        // A delegate smaller than its cell: the rest of the cell is its right and bottom margin.
        const double cellWidth = view_->property("cellWidth").toDouble();
        const double cellHeight = view_->property("cellHeight").toDouble();
        // A cell 120 wide with a delegate 110 wide gives a right margin of 10. The lower bound
        // keeps the margin at 0 when the delegate is larger than the cell or the view has no such
        // property.
        grid.ItemMargin = QMarginsF(0, 0, std::max(0.0, cellWidth - first->width()), std::max(0.0, cellHeight - first->height()));
        // The ranges deselected are every item outside the selected ones: one change sets both.
        const RangeSelection ranges = ComputeRectangleSelection(band, grid);
        std::vector<std::pair<int, int>> runs;
        runs.reserve(ranges.Select.size());
        for (const IndexRange& range : ranges.Select) {
            runs.emplace_back(range.First, range.Count);
        }
        base->SelectOnlyRuns(runs);
    }
    if (rect_ != nullptr) {
        rect_->setPosition(band.topLeft());
        rect_->setSize(band.size());
    }
}

void CustomGridView::EndBand() {
    // With start_ empty, later moves pass through to the items again.
    start_.reset();
    if (view_ != nullptr) {
        view_->setProperty("interactive", wasInteractive_);
    }
    if (rect_ != nullptr) {
        rect_->setVisible(false);
    }
}

// Acts only while the focus lies inside a delegate with a row. Space toggles that row, Shift with
// an arrow toggles and moves on; any other key, or one with Ctrl or Alt, is left to the view.
bool CustomGridView::OnKey(QKeyEvent* event) {
    if (!hasKeyboardSelection_ || window_ == nullptr) {
        return false;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers.testAnyFlags(Qt::ControlModifier | Qt::AltModifier)) {
        return false;
    }
    QQuickItem* container = DelegateOf(window_->activeFocusItem());
    ListViewBase* base = Base();
    if (container == nullptr || base == nullptr) {
        return false;
    }
    const int index = base->IndexFromContainer(container);
    const auto toMultiple = [base] {
        if (base->GetSelectionMode() == ListViewBase::None) {
            base->SetSelectionMode(ListViewBase::Multiple);
        }
    };
    const auto toggle = [base](int row) { base->SetSelected(row, !base->IsSelected(row)); };
    if (!modifiers.testFlag(Qt::ShiftModifier)) {
        if (event->key() != Qt::Key_Space) {
            return false;
        }
        toMultiple();
        toggle(index);
        return true;
    }
    const int key = event->key();
    if (key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Up && key != Qt::Key_Down) {
        return false;
    }
    toMultiple();
    // The row being left is toggled, not the one reached: Shift+Right on row 3 toggles 3 and
    // focuses 4. At either end the row is still toggled and the focus stays.
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
        toggle(index);
        const int next = index + (key == Qt::Key_Left ? -1 : 1);
        if (next >= 0 && next < base->Count()) {
            Focus(next);
        }
        return true;
    }
    const double cellWidth = view_->property("cellWidth").toDouble();
    // A set column count wins; otherwise a view 650 wide with cells of 120 gives 5. The finite
    // test guards the cast to int, and the minimum of 1 keeps Up and Down moving when a cell is
    // wider than the view.
    const int columns = columnsCount_ > 0 ? columnsCount_
                        : cellWidth > 0 && std::isfinite(view_->width() / cellWidth)
                            ? std::max(1, static_cast<int>(view_->width() / cellWidth))
                            : 1;
    const int next = index + (key == Qt::Key_Up ? -columns : columns);
    // No row that far up or down: only the current one is toggled. With 5 columns and 12 items,
    // Down from row 8 would reach 13 and ends here.
    if (next < 0 || next >= base->Count()) {
        toggle(index);
        return true;
    }
    const IndexRange toggled = ShiftToggledRange(index, next);
    for (int row = toggled.First; row < toggled.First + toggled.Count; ++row) {
        toggle(row);
    }
    Focus(next);
    return true;
}

void CustomGridView::Focus(int index) {
    ListViewBase* base = Base();
    if (view_ == nullptr) {
        return;
    }
    if (base == nullptr || index < 0 || index >= base->Count()) {
        view_->forceActiveFocus(Qt::OtherFocusReason);
        return;
    }
    // Set before scrolling, because the view may create the delegate during the call and
    // containerPrepared must already find the row. If the delegate exists afterwards it is focused
    // at once; if not, the row stays pending.
    pendingFocus_ = index;
    QMetaObject::invokeMethod(view_, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, kPositionContain));
    if (QQuickItem* container = base->ContainerFromIndex(index)) {
        pendingFocus_ = -1;
        FocusContainer(container);
    }
}

void CustomGridView::FocusContainer(QQuickItem* container) {
    container->forceActiveFocus(Qt::OtherFocusReason);
    if (ListViewBase* base = Base()) {
        // The view's current index follows the focus, so the two name the same item.
        view_->setProperty("currentIndex", base->IndexFromContainer(container));
    }
}

void CustomGridView::MultiCheckTapped(QQuickItem* container) {
    ListViewBase* base = Base();
    // DelegateOf accepts an item nested in the delegate, such as the check mark itself; anything
    // outside a delegate gives a negative row and is ignored.
    const int row = base != nullptr ? base->IndexFromContainer(DelegateOf(container)) : -1;
    if (row < 0) {
        return;
    }
    if (base->GetSelectionMode() == ListViewBase::None) {
        base->SetSelectionMode(ListViewBase::Multiple);
    }
    base->SetSelected(row, !base->IsSelected(row));
}

// True means that a handler was connected and the request was emitted, not that a menu opened.
bool CustomGridView::ShowItemContextMenu(QQuickItem* container, QPointF point) {
    itemPointerPressed_ = false;
    if (container == nullptr || !isSignalConnected(QMetaMethod::fromSignal(&CustomGridView::itemContextMenuRequested))) {
        return false;
    }
    emit itemContextMenuRequested(container, point);
    return true;
}

// The lowest and highest row that have a delegate now, or -1 and -1 when there are none. Every
// child is looked at, since the order of the children need not be the order of the rows.
std::pair<int, int> CustomGridView::CacheRange() const {
    ListViewBase* base = Base();
    QQuickItem* content = Content();
    int first = -1, last = -1;
    if (base == nullptr || content == nullptr) {
        return {first, last};
    }
    for (QQuickItem* child : content->childItems()) {
        const int index = base->IndexFromContainer(child);
        if (index < 0 || base->ContainerFromIndex(index) != child) {
            continue;  // the band, a pooled delegate
        }
        first = first < 0 ? index : std::min(first, index);
        last = std::max(last, index);
    }
    return {first, last};
}

int CustomGridView::FirstCacheIndex() const { return CacheRange().first; }

int CustomGridView::LastCacheIndex() const { return CacheRange().second; }

void CustomGridView::UpdateItems() {
    const auto [first, last] = CacheRange();
    // With no delegates this passes -1 and 0, which is turned down for its negative start.
    UpdateItemsByRange(first, last + 1, true);
}

void CustomGridView::UpdateItemsByRange(int from, int to, bool updateVisualState) {
    ListViewBase* base = Base();
    if (base == nullptr || from < 0 || from > to || !updateVisualState) {
        return;
    }
    // The end is inclusive and is cut to the last row: with 10 items, 10 becomes 9. Rows without a
    // delegate are skipped.
    to = std::min(to, base->Count() - 1);
    for (int index = from; index <= to; ++index) {
        if (QQuickItem* container = base->ContainerFromIndex(index)) {
            UpdateElementVisualState(container);
        }
    }
}

// Applies the current state of the first ContentBorder again, by its own name, so the element is
// refreshed without changing state. The search stops at that item, even if it has no such group or
// no current state.
void CustomGridView::UpdateElementVisualState(QQuickItem* element) {
    if (element == nullptr) {
        return;
    }
    for (QQuickItem* item : Orvel::UI::VisualTreeHelperExtensions::GetChildrenDepthFirst(element)) {
        if (item->objectName() != QLatin1String("ContentBorder")) {
            continue;
        }
        VisualStateGroup* group = VisualStateManager::FindGroup(item, QStringLiteral("CommonStates"));
        if (group != nullptr && !group->CurrentStateName().isEmpty()) {
            VisualStateManager::GoToState(item, group->CurrentStateName(), false);
        }
        return;
    }
}

}  // namespace Orvel::UI::UWP::Controls
