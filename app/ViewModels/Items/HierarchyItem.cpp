/*
 * Reads a node's file item from its std::any content; the pointer form of any_cast yields null
 * instead of throwing when the content is empty or of another type.
 */
#include "app/ViewModels/Items/HierarchyItem.h"

#include <any>

namespace Rivulo::ViewModels {

std::shared_ptr<FileItem> HierarchyItem::FileItem() const {
    const auto* item = std::any_cast<std::shared_ptr<ViewModels::FileItem>>(&Content());
    return item != nullptr ? *item : nullptr;
}

}  // namespace Rivulo::ViewModels
