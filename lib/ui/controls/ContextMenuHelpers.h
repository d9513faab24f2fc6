#pragma once

// Which context menu a page shows and on what. A menu is a QML Menu (any Popup), shown at a point
// of a target item (its parent becomes the target) or, without a point, just below the target.
//
// ContextMenuBaseHelper<TData> holds the rules over five operations: the page menu, an item's menu,
// the first selected item, clearing the selection and whether an item is selected.
// GetItemForContextIfNeeded(element) gives the item under a right click when the menu should act on
// it alone (it was not selected: the selection is cleared), none when it should act on the whole
// selection. ShowContextMenuFocusedElement() opens the menu for the keyboard focus: the focused
// delegate's item menu at the delegate's corner, else the first selected item's, else the page's.
// An element's item is the row its delegate (the item or an ancestor with a row in a
// ListViewBase) shows, as a TData.
//
// ContextMenuHelper<T> answers the selection questions from the list the source names: its lists
// are data-bound, so the first selected item is none. ContextMenuUniversalHelper<T> asks the
// source for all five. UI thread only.

#include <QGuiApplication>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include <optional>

#include "lib/ui/controls/ListViewBase.h"

namespace Orvel::UI::UWP::Interactions {

// Opens the menu at the point of the target (below the target without one); nothing for no menu.
bool ShowMenuAt(QObject* menu, QQuickItem* target, std::optional<QPointF> point);

// The delegate the element lies in (itself or an ancestor shown for a row), with its list, or null.
QQuickItem* ContainerOf(QQuickItem* element, Controls::ListViewBase** owner = nullptr);

template <typename TData>
class ContextMenuBaseHelper {
public:
    virtual ~ContextMenuBaseHelper() = default;

    virtual std::optional<TData> GetFirstSelectedItem() = 0;
    virtual void ClearSelection() = 0;
    virtual bool IsItemSelected(const TData& item) = 0;
    virtual QObject* GetPageContextMenu() = 0;
    virtual QObject* GetItemContextMenu(const TData& item) = 0;

    void ShowPageContextMenu(QQuickItem* target, QPointF point) { ShowMenuAt(GetPageContextMenu(), target, point); }
    void ShowItemContextMenu(QQuickItem* target, const TData& data, QPointF point) {
        ShowMenuAt(GetItemContextMenu(data), target, point);
    }
    void ShowItemContextMenu(QQuickItem* target, const TData& data) {
        ShowMenuAt(GetItemContextMenu(data), target, std::nullopt);
    }

    std::optional<TData> GetClickedItem(QQuickItem* element) {
        Controls::ListViewBase* owner = nullptr;
        QQuickItem* container = ContainerOf(element, &owner);
        if (container == nullptr) {
            return std::nullopt;
        }
        const QVariant item = owner->ItemAt(owner->IndexFromContainer(container));
        if (!item.isValid() || !item.canConvert<TData>()) {
            return std::nullopt;
        }
        return item.value<TData>();
    }

    std::optional<TData> GetItemForContextIfNeeded(QQuickItem* element) {
        std::optional<TData> clicked = GetClickedItem(element);
        if (!clicked || IsItemSelected(*clicked)) {
            return std::nullopt;
        }
        ClearSelection();
        return clicked;
    }

    void ShowContextMenuFocusedElement() {
        QQuickWindow* window = qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow());
        QQuickItem* focused = window != nullptr ? window->activeFocusItem() : nullptr;
        if (focused == nullptr) {
            return;
        }
        if (QQuickItem* container = ContainerOf(focused)) {
            if (std::optional<TData> data = GetClickedItem(container)) {
                ShowItemContextMenu(container, *data, QPointF(0, 0));
            }
            return;
        }
        if (std::optional<TData> selected = GetFirstSelectedItem()) {
            ShowItemContextMenu(focused, *selected, QPointF(0, 0));
        } else {
            ShowPageContextMenu(focused, QPointF(0, 0));
        }
    }
};

template <typename T>
class IContextMenuSource {
public:
    virtual ~IContextMenuSource() = default;
    virtual QQuickItem* GetCurrentListView() = 0;
    virtual QObject* GetPageContextMenu() = 0;
    virtual QObject* GetItemContextMenu(const T& item) = 0;
};

template <typename T>
class IContextMenuUniversalSource {
public:
    virtual ~IContextMenuUniversalSource() = default;
    virtual QObject* GetPageContextMenu() = 0;
    virtual QObject* GetItemContextMenu(const T& item) = 0;
    virtual void ClearSelection() = 0;
    virtual bool IsItemSelected(const T& item) = 0;
    virtual std::optional<T> GetFirstSelectedItem() = 0;
};

template <typename T>
class ContextMenuHelper : public ContextMenuBaseHelper<T> {
public:
    explicit ContextMenuHelper(IContextMenuSource<T>& source) : source_(source) {}

    Controls::ListViewBase* GetCurrentListView() {
        QQuickItem* list = source_.GetCurrentListView();
        return list != nullptr ? Controls::ListViewBase::From(list) : nullptr;
    }

    bool IsItemSelected(const T& item) override {
        Controls::ListViewBase* list = GetCurrentListView();
        if (list == nullptr || list->GetSelectionMode() == Controls::ListViewBase::None) {
            return false;
        }
        QQuickItem* container = list->ContainerFromItem(QVariant::fromValue(item));
        return container != nullptr && list->IsSelected(list->IndexFromContainer(container));
    }
    void ClearSelection() override {
        if (Controls::ListViewBase* list = GetCurrentListView()) {
            list->SetSelectedIndex(-1);
        }
    }
    // The selected entries of a data-bound list are the data items, not containers.
    std::optional<T> GetFirstSelectedItem() override { return std::nullopt; }
    QObject* GetPageContextMenu() override { return source_.GetPageContextMenu(); }
    QObject* GetItemContextMenu(const T& item) override { return source_.GetItemContextMenu(item); }

private:
    IContextMenuSource<T>& source_;
};

template <typename T>
class ContextMenuUniversalHelper : public ContextMenuBaseHelper<T> {
public:
    explicit ContextMenuUniversalHelper(IContextMenuUniversalSource<T>& source) : source_(source) {}

    std::optional<T> GetFirstSelectedItem() override { return source_.GetFirstSelectedItem(); }
    void ClearSelection() override { source_.ClearSelection(); }
    bool IsItemSelected(const T& item) override { return source_.IsItemSelected(item); }
    QObject* GetPageContextMenu() override { return source_.GetPageContextMenu(); }
    QObject* GetItemContextMenu(const T& item) override { return source_.GetItemContextMenu(item); }

private:
    IContextMenuUniversalSource<T>& source_;
};

}  // namespace Orvel::UI::UWP::Interactions
