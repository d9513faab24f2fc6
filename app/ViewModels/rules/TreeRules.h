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
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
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
            decltype(auto) path = pathOf(*item);  // a reference, a view or a text of its own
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

namespace Detail {

// The items met so far, by address: open addressing in one array (a node-based set would allocate
// once per file).
class SeenSet {
public:
    // Room for `expected` addresses before the first growth.
    explicit SeenSet(size_t expected) {
        size_t capacity = 64;
        while (capacity < expected * 2) {
            capacity *= 2;
        }
        Resize(capacity);
    }

    // False when the address was met before.
    bool Insert(const void* item) {
        if ((size_ + 1) * 2 > slots_.size()) {
            Grow();
        }
        size_t at = Slot(item);
        while (slots_[at] != nullptr) {
            if (slots_[at] == item) {
                return false;
            }
            at = (at + 1) & mask_;
        }
        slots_[at] = item;
        ++size_;
        return true;
    }

private:
    size_t Slot(const void* item) const {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(item) >> 4) * 0x9E3779B97F4A7C15ull >> shift_) & mask_;
    }
    void Grow() { Resize(slots_.size() * 2); }
    void Resize(size_t capacity) {
        std::vector<const void*> old = std::move(slots_);
        slots_.assign(capacity, nullptr);
        mask_ = capacity - 1;
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
        size_ = 0;
        for (const void* item : old) {
            if (item != nullptr) {
                Insert(item);
            }
        }
    }

    std::vector<const void*> slots_;
    size_t mask_ = 0;
    unsigned shift_ = 64;
    size_t size_ = 0;
};

}  // namespace Detail

// The same without none and without repeats (the first one kept, by identity).
template <typename T>
std::vector<std::shared_ptr<T>> FlattenTreeWithoutNull(std::span<const Tree::NodePtr> nodes) {
    std::vector<std::shared_ptr<T>> items;
    items.reserve(nodes.size());  // at least the nodes given are met
    Detail::SeenSet seen(nodes.size());
    Tree::HierarchyHelper::ForBranch(nodes, [&](const Tree::NodePtr& node) {
        const auto* item = std::any_cast<std::shared_ptr<T>>(&node->Content());
        if (item != nullptr && *item != nullptr && seen.Insert(item->get())) {
            items.push_back(*item);
        }
    });
    return items;
}

}  // namespace Rivulo::ViewModels::Rules
