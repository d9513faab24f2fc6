#pragma once

// Ancestors and descendants of an item in the Qt Quick item tree (parentItem / childItems). The
// sequences are made when asked for: a tree that changes afterwards is not followed.

#include <QQuickItem>

#include <vector>

namespace Orvel::UI {

class VisualTreeHelperExtensions {
public:
    // Parent, grandparent, ... up to the root; not the item itself.
    static std::vector<QQuickItem*> GetAncestors(QQuickItem* element) {
        std::vector<QQuickItem*> ancestors;
        for (QQuickItem* parent = element ? element->parentItem() : nullptr; parent; parent = parent->parentItem()) {
            ancestors.push_back(parent);
        }
        return ancestors;
    }

    template <typename T>
    static std::vector<T*> GetAncestorsOfType(QQuickItem* element) {
        std::vector<T*> found;
        for (QQuickItem* ancestor : GetAncestors(element)) {
            if (auto* typed = qobject_cast<T*>(ancestor)) {
                found.push_back(typed);
            }
        }
        return found;
    }

    // The nearest ancestor of type T, or null; stops at the first one found.
    template <typename T>
    static T* GetFirstAncestorOfType(QQuickItem* element) {
        for (QQuickItem* parent = element ? element->parentItem() : nullptr; parent; parent = parent->parentItem()) {
            if (auto* typed = qobject_cast<T*>(parent)) {
                return typed;
            }
        }
        return nullptr;
    }

    // All descendants in depth-first pre-order.
    static std::vector<QQuickItem*> GetChildrenDepthFirst(QQuickItem* parent) {
        std::vector<QQuickItem*> items;
        if (parent != nullptr) {
            Collect(parent, items);
        }
        return items;
    }

    template <typename T>
    static std::vector<T*> GetChildrenDepthFirstOfType(QQuickItem* parent) {
        std::vector<T*> found;
        for (QQuickItem* item : GetChildrenDepthFirst(parent)) {
            if (auto* typed = qobject_cast<T*>(item)) {
                found.push_back(typed);
            }
        }
        return found;
    }

private:
    static void Collect(QQuickItem* parent, std::vector<QQuickItem*>& items) {
        const QList<QQuickItem*> children = parent->childItems();
        for (QQuickItem* child : children) {
            items.push_back(child);
            Collect(child, items);
        }
    }
};

}  // namespace Orvel::UI
