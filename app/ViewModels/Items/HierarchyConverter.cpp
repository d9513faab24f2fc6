/*
 * Converts between flat file lists and the node tree by running the templates of the tree rules
 * with FileItem as the content type. The overloads for collections and QML lists bring their input
 * to a span of nodes first, so the same walk serves them all. Results hold shared pointers, so the
 * items in them outlive the nodes they came from.
 */
#include "app/ViewModels/Items/HierarchyConverter.h"

#include "app/ViewModels/rules/TreeRules.h"
#include "lib/ui/hierarchy/NodeHandles.h"

namespace Rivulo::ViewModels {

namespace Tree = Orvel::UI::UWP::Hierarchy;

HierarchyConverter::CollectionPtr HierarchyConverter::ConvertToHierarchy(const FileList* files) {
    if (files == nullptr) {
        return Tree::MakeCollection();
    }
    // The lambda dereferences each item's File(), so every item it is given must have one.
    return Rules::BuildTree<HierarchyItem, FileItem>(std::span<const FilePtr>(*files),
                                                    [](const FileItem& item) { return item.File()->Path(); });
}

HierarchyConverter::FilePtr HierarchyConverter::ConvertToFileItem(const NodePtr& item) { return Rules::ContentAs<FileItem>(item); }

HierarchyConverter::FilePtr HierarchyConverter::ConvertToFileItem(const QVariant& item) {
    return Rules::ContentAs<FileItem>(Tree::NodeOf(item));
}

// The flag says whether empty entries are dropped: false keeps them for folders, true in the next
// method leaves them out.
HierarchyConverter::FileList HierarchyConverter::ConvertToFileItems(Nodes items) { return Rules::ItemsOf<FileItem>(items, false); }

HierarchyConverter::FileList HierarchyConverter::ConvertToFileItemsWithoutNull(Nodes items) {
    return Rules::ItemsOf<FileItem>(items, true);
}

HierarchyConverter::FileList HierarchyConverter::ConvertTreeToFileItems(Nodes items) { return Rules::FlattenTree<FileItem>(items); }

HierarchyConverter::FileList HierarchyConverter::ConvertTreeToFileItemsWithoutNull(Nodes items) {
    return Rules::FlattenTreeWithoutNull<FileItem>(items);
}

HierarchyConverter::FileList HierarchyConverter::ConvertTreeToFileItemsWithoutNull(const CollectionPtr& items) {
    if (items == nullptr) {
        return {};
    }
    return Rules::FlattenTreeWithoutNull<FileItem>(Nodes(items->Items()));
}

HierarchyConverter::FileList HierarchyConverter::ConvertTreeToFileItemsWithoutNull(const QVariantList& items) {
    // The span below does not own its nodes, so they are kept in a local for the length of the
    // walk.
    const std::vector<NodePtr> nodes = Tree::NodesOf(items);
    return Rules::FlattenTreeWithoutNull<FileItem>(Nodes(nodes));
}

}  // namespace Rivulo::ViewModels
