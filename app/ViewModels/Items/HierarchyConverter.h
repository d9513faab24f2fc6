#pragma once

// Between a torrent's file list and its folder tree. ConvertToHierarchy splits each item's torrent
// path at '\' and makes one HierarchyItem per segment, in the order the segments first appear (no
// sorting); a file's node holds its FileItem. The other way, the nodes a command acts on become
// the items under them: ConvertToFileItems takes each node's own item (none for a folder),
// ConvertTreeToFileItems walks pre-order below them; the WithoutNull forms drop the none entries,
// and the tree form also drops repeats (first kept). See rules/TreeRules.h.
//
// Single-threaded over one tree; ConvertToHierarchy may run on the pool for a tree it then hands
// over whole.

#include <QVariant>
#include <QVariantList>

#include <memory>
#include <span>
#include <vector>

#include "app/ViewModels/Items/FileItem.h"
#include "app/ViewModels/Items/HierarchyItem.h"
#include "lib/ui/hierarchy/core/HierarchyCollection.h"

namespace Rivulo::ViewModels {

class HierarchyConverter {
public:
    using FilePtr = std::shared_ptr<FileItem>;
    using FileList = std::vector<FilePtr>;
    using NodePtr = Orvel::UI::UWP::Hierarchy::NodePtr;
    using CollectionPtr = Orvel::UI::UWP::Hierarchy::CollectionPtr;
    using Nodes = std::span<const NodePtr>;

    // An empty tree for none.
    static CollectionPtr ConvertToHierarchy(const FileList* files);
    static CollectionPtr ConvertToHierarchy(const FileList& files) { return ConvertToHierarchy(&files); }

    // The node's FileItem; none for a folder or a null node.
    static FilePtr ConvertToFileItem(const NodePtr& item);
    // The same for a node passed through QML; none for anything else.
    static FilePtr ConvertToFileItem(const QVariant& item);

    static FileList ConvertToFileItems(Nodes items);
    static FileList ConvertToFileItemsWithoutNull(Nodes items);
    static FileList ConvertTreeToFileItems(Nodes items);
    static FileList ConvertTreeToFileItemsWithoutNull(Nodes items);
    // A collection's nodes (none: nothing).
    static FileList ConvertTreeToFileItemsWithoutNull(const CollectionPtr& items);
    // Nodes passed through QML (other values are left out).
    static FileList ConvertTreeToFileItemsWithoutNull(const QVariantList& items);
};

}  // namespace Rivulo::ViewModels
