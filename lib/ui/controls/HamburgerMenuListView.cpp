/*
 * Turns clicks and keys on a list view into selection, invocation and focus moves, and follows the
 * split view around it. Clicks and the invoke keys both end in InvokeItem; the arrow keys and Tab
 * go to FocusEntry or, outside the entries, to FocusManager. EntryOf maps the item that was hit or
 * focused to its row container, and the other steps build on that. The view and the split view are
 * held by QPointer, so they can become null between calls.
 */
#include "lib/ui/controls/HamburgerMenuListView.h"

#include <QQuickWindow>

#include "lib/ui/controls/FocusManager.h"

namespace Orvel::UI::UWP::Controls {

HamburgerMenuListView::HamburgerMenuListView(QObject* parent) : QObject(parent) {}

void HamburgerMenuListView::SetView(QQuickItem* view) {
    if (view == view_) {
        return;
    }
    if (view_ != nullptr) {
        disconnect(view_, nullptr, this, nullptr);
    }
    view_ = view;
    if (view_ != nullptr) {
        connect(view_, &QQuickItem::windowChanged, this, &HamburgerMenuListView::FindSplitView);
        connect(view_, &QQuickItem::widthChanged, this, &HamburgerMenuListView::panelWidthChanged);
        if (ListViewBase* base = Base()) {
            base->SetSelectionMode(ListViewBase::Single);
            base->SetItemClickEnabled(true);
            // The click carries the model item, so its container is looked up here. Base() is
            // asked again at click time because the view may have changed by then.
            connect(base, &ListViewBase::itemClick, this, [this](const QVariant& item) {
                if (ListViewBase* owner = Base()) {
                    InvokeItem(owner->ContainerFromItem(item));
                }
            });
        }
    }
    // Before completion the list may not have its ancestors yet; componentComplete does the lookup
    // then.
    if (complete_) {
        FindSplitView();
    }
    emit viewChanged();
}

void HamburgerMenuListView::componentComplete() {
    complete_ = true;
    FindSplitView();
}

ListViewBase* HamburgerMenuListView::Base() const { return view_ != nullptr ? ListViewBase::From(view_) : nullptr; }

void HamburgerMenuListView::FindSplitView() {
    SplitViewHost* found = SplitViewHost::Find(view_);
    if (found == split_) {
        return;
    }
    if (split_ != nullptr) {
        disconnect(split_, nullptr, this, nullptr);
    }
    split_ = found;
    if (split_ != nullptr) {
        connect(split_, &SplitViewHost::isPaneOpenChanged, this, &HamburgerMenuListView::panelWidthChanged);
        connect(split_, &SplitViewHost::layoutChanged, this, &HamburgerMenuListView::panelWidthChanged);
    }
    emit viewChanged();
    emit panelWidthChanged();
}

double HamburgerMenuListView::PanelWidth() const {
    // With a compact length of 48 and a list 320 wide, a pane closed in a compact mode gives 48;
    // otherwise the result is 320.
    if (split_ != nullptr && !split_->IsPaneOpen() && IsCompactMode(split_->DisplayMode())) {
        return split_->CompactPaneLength();
    }
    return view_ != nullptr ? view_->width() : 0.0;
}

QQuickItem* HamburgerMenuListView::EntryOf(QQuickItem* item) const {
    ListViewBase* base = Base();
    QQuickItem* content = view_ != nullptr ? view_->property("contentItem").value<QQuickItem*>() : nullptr;
    // Climbs to the direct child of the content item, so a label deep inside an entry resolves to
    // that entry. An item outside the list climbs to null, and a child that is no row fails the
    // index test.
    while (item != nullptr && content != nullptr && item->parentItem() != content) {
        item = item->parentItem();
    }
    return item != nullptr && base != nullptr && base->IndexFromContainer(item) >= 0 ? item : nullptr;
}

void HamburgerMenuListView::SetSelectedItem(QQuickItem* container) {
    if (ListViewBase* base = Base()) {
        base->SetSelectedIndex(base->IndexFromContainer(EntryOf(container)));
    }
}

void HamburgerMenuListView::InvokeItem(QQuickItem* element) {
    QQuickItem* entry = EntryOf(element);
    // Selection is set before the signal so that handlers see the new one. The pane is tested
    // afterwards, so a handler that closes it also skips the focus step.
    SetSelectedItem(entry);
    emit itemInvoked(entry);
    if (split_ != nullptr && split_->IsPaneOpen() && IsOverlayMode(split_->DisplayMode())) {
        split_->SetIsPaneOpen(false);
        if (entry != nullptr) {
            entry->forceActiveFocus(Qt::OtherFocusReason);
        }
    }
}

void HamburgerMenuListView::FocusEntry(int row) {
    ListViewBase* base = Base();
    // Callers pass row - 1 or row + 1 unchecked; Up on row 0 asks for -1 and stops here.
    if (base == nullptr || view_ == nullptr || row < 0 || row >= base->Count()) {
        return;
    }
    // A ListView creates items only around its visible part, so the row is scrolled in before its
    // container is asked for.
    QMetaObject::invokeMethod(view_, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 4));
    if (QQuickItem* container = base->ContainerFromIndex(row)) {
        container->forceActiveFocus(Qt::TabFocusReason);
        view_->setProperty("currentIndex", row);
    }
}

bool HamburgerMenuListView::KeyDown(int key, int modifiers) {
    ListViewBase* base = Base();
    QQuickWindow* window = view_ != nullptr ? view_->window() : nullptr;
    if (base == nullptr || window == nullptr) {
        return false;
    }
    QQuickItem* focused = window->activeFocusItem();
    QQuickItem* entry = EntryOf(focused);
    const int row = base->IndexFromContainer(entry);
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        InvokeItem(focused);
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (row >= 0) {
            FocusEntry(row + (key == Qt::Key_Up ? -1 : 1));
        } else {
            FocusManager::TryMoveFocus(key == Qt::Key_Up ? FocusManager::Direction::Up : FocusManager::Direction::Down,
                                       focused, Qt::OtherFocusReason);
        }
        // Handled even when the focus could not move, so Up on the first entry goes no further.
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        // Shift+Tab may arrive as Backtab or as Tab with Shift held.
        const bool back = key == Qt::Key_Backtab || (modifiers & Qt::ShiftModifier) != 0;
        if (row >= 0) {
            // With five entries, Tab on row 4 and Shift+Tab on row 0 leave the list; on row 2 they
            // go to 3 and 1.
            if (!back && row == base->Count() - 1) {
                FocusManager::TryMoveFocus(FocusManager::Direction::Next, entry);
            } else if (back && row == 0) {
                // Back out of the list: before the list itself in the tab chain.
                QQuickItem* previous = entry->nextItemInFocusChain(false);
                while (previous != nullptr && EntryOf(previous) != nullptr) {
                    previous = previous->nextItemInFocusChain(false);
                }
                if (previous != nullptr) {
                    previous->forceActiveFocus(Qt::BacktabFocusReason);
                }
            } else {
                FocusEntry(row + (back ? -1 : 1));
            }
        } else if (focused != nullptr) {
            FocusManager::TryMoveFocus(back ? FocusManager::Direction::Up : FocusManager::Direction::Down, focused);
        }
        return true;
    }
    default:
        return false;
    }
}

}  // namespace Orvel::UI::UWP::Controls
