#include "app/shell/common/TreeHelpers.h"

#include <QQuickWindow>

namespace Rivulo::Common::TreeHelpers {

QQuickItem* GetVisualParent(QQuickItem* element) {
    if (element == nullptr) {
        return nullptr;
    }
    QQuickItem* parent = element->parentItem();
    // The window's own root is not an element of the page's tree.
    if (parent != nullptr && parent->window() != nullptr && parent == parent->window()->contentItem()->parentItem()) {
        return nullptr;
    }
    return parent;
}

}  // namespace Rivulo::Common::TreeHelpers
