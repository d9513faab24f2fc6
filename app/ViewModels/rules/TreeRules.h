#pragma once

// The file tree's rules: a tree of nodes over items that carry a path (one node per path segment,
// '\' separated, the item on the node of its last segment), and the flattening of chosen nodes back
// into items for the commands: pre-order, each node's own item (none for a folder), then the items
// below it. The form without none also drops repeats (a folder ticked together with one of its
// files gives that file once), through a hash set, so the walk stays linear.
//
// A node's content is the item as std::shared_ptr<T>; any other content counts as none.
// Single-threaded over one tree; a tree built on one thread may be handed to another whole.

#include <any>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib/ui/hierarchy/core/HierarchyHelper.h"

namespace Rivulo::ViewModels::Rules {

namespace Tree = Orvel::UI::UWP::Hierarchy;

// The node's item, or none for a folder, a null node or content of another type.
template <typename T>
std::shared_ptr<T> ContentAs(const Tree::NodePtr& node) {
    if (node == nullptr) {
        return nullptr;
    }
    const auto* item = std::any_cast<std::shared_ptr<T>>(&node->Content());
    return item != nullptr ? *item : nullptr;
}

// The tree of NodeType over the items in their order (null items are left out); `pathOf` gives an
// item's path.
template <typename NodeType, typename T, typename PathOf>
Tree::CollectionPtr BuildTree(std::span<const std::shared_ptr<T>> items, PathOf&& pathOf) {
    auto tree = Tree::MakeCollection();
    const Tree::Detail::NodeFactory create = [](std::string path, std::any content, const Tree::NodePtr& parent) -> Tree::NodePtr {
        return Tree::HierarchyContentNode<>::CreateNode<NodeType>(std::move(path), std::move(content), parent);
    };
    for (const auto& item : items) {
        if (item != nullptr) {
            const std::string& path = pathOf(*item);
            Tree::Detail::AddToHierarchy(tree.get(), path, std::any(item), Tree::HierarchyContentNode<>::SeparatorSymbol(),
                                         create);
        }
    }
    return tree;
}

// Each node's item in order, none where a node has none (not followed into children).
template <typename T>
std::vector<std::shared_ptr<T>> ItemsOf(std::span<const Tree::NodePtr> nodes, bool withoutNull) {
    std::vector<std::shared_ptr<T>> items;
    items.reserve(nodes.size());
    for (const auto& node : nodes) {
        auto item = ContentAs<T>(node);
        if (item != nullptr || !withoutNull) {
            items.push_back(std::move(item));
        }
    }
    return items;
}

// Pre-order over the nodes and everything below them: a node's item (none for a folder), then
// its children's.
template <typename T>
std::vector<std::shared_ptr<T>> FlattenTree(std::span<const Tree::NodePtr> nodes) {
    std::vector<std::shared_ptr<T>> items;
    Tree::HierarchyHelper::ForBranch(nodes, [&](const Tree::NodePtr& node) { items.push_back(ContentAs<T>(node)); });
    return items;
}

// The same without none and without repeats (the first one kept, by identity).
template <typename T>
std::vector<std::shared_ptr<T>> FlattenTreeWithoutNull(std::span<const Tree::NodePtr> nodes) {
    std::vector<std::shared_ptr<T>> items;
    std::unordered_set<const T*> seen;
    Tree::HierarchyHelper::ForBranch(nodes, [&](const Tree::NodePtr& node) {
        if (auto item = ContentAs<T>(node); item != nullptr && seen.insert(item.get()).second) {
            items.push_back(std::move(item));
        }
    });
    return items;
}

}  // namespace Rivulo::ViewModels::Rules
