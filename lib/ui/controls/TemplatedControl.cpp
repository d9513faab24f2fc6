/*
 * Looks up template parts by object name and runs OnApplyTemplate when QML reports an object
 * complete. A control searches below itself, while the object form searches below its parent, so
 * siblings of the object count as parts. A flag on each instance keeps the hook to a single run.
 */
#include "lib/ui/controls/TemplatedControl.h"

#include <QSet>

#include <vector>

namespace Orvel::UI::UWP::Controls {

QObject* FindTemplatePart(QObject* root, const QString& name) {
    if (root == nullptr || name.isEmpty()) {
        return nullptr;
    }
    // Depth first, child items before plain child objects; no recursion (templates can be deep).
    std::vector<QObject*> pending{root};
    QSet<QObject*> seen;
    while (!pending.empty()) {
        QObject* current = pending.back();
        pending.pop_back();
        if (seen.contains(current)) {
            continue;  // reached through both its parent item and its parent object
        }
        seen.insert(current);
        if (current != root && current->objectName() == name) {
            return current;
        }
        std::vector<QObject*> next;
        if (auto* item = qobject_cast<QQuickItem*>(current)) {
            for (QQuickItem* child : item->childItems()) {
                next.push_back(child);
            }
        }
        for (QObject* child : current->children()) {
            // Child items were queued above; an item shown under another parent is still followed
            // from here.
            if (!qobject_cast<QQuickItem*>(child) || qobject_cast<QQuickItem*>(child)->parentItem() != current) {
                next.push_back(child);
            }
        }
        // Pushed in reverse because the stack is read from its end: of children A and B, A and
        // everything below it come before B.
        pending.insert(pending.end(), next.rbegin(), next.rend());
    }
    return nullptr;
}

TemplatedControl::TemplatedControl(QQuickItem* parent) : QQuickItem(parent) {}

void TemplatedControl::componentComplete() {
    QQuickItem::componentComplete();
    if (!templateApplied_) {
        // Set before the hook, so a completion arriving from within it cannot run it again.
        templateApplied_ = true;
        OnApplyTemplate();
    }
}

TemplatedObject::TemplatedObject(QObject* parent) : QObject(parent) {}

void TemplatedObject::componentComplete() {
    if (!templateApplied_) {
        templateApplied_ = true;
        OnApplyTemplate();
    }
}

QObject* TemplatedObject::GetTemplateChild(const QString& name) const {
    QObject* root = parent();
    return root != nullptr ? FindTemplatePart(root, name) : nullptr;
}

}  // namespace Orvel::UI::UWP::Controls
