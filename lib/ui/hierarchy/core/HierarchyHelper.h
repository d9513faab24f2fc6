#pragma once

// Building, lookup and walks of hierarchies (a HierarchyCollection of top-level nodes, each node's
// Children a collection of the same kind).
//
// CreateHierarchy / AppendHierarchy add one node per path segment: intermediate folders are made
// once and shared, the content lands on the node of the last segment (a later item of the same path
// replaces it), empty segments are skipped (A\\x and \A\x are A\x), new nodes are appended in the
// order they first appear. A path longer than MaxPathBytes is left out and logged: every node keeps
// its whole path, so a deep path costs depth × length bytes.
//
// The walks are pre-order and iterative (a tree of any depth walks in constant stack). A
// collection changed while a walk goes through it makes the walk fail with
// InvalidOperationException; ForBranchWhere is lazy and checks each collection as it steps on.
//
// Single-threaded.

#include <any>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/ui/hierarchy/core/HierarchyCollection.h"
#include "lib/ui/hierarchy/core/HierarchyNode.h"

namespace Orvel::UI::UWP::Hierarchy {

namespace Detail {

using NodeFactory = std::function<NodePtr(std::string path, std::any content, const NodePtr& parent)>;

void AddToHierarchy(HierarchyCollection* hierarchy, std::string_view path, std::any content, char separator,
                    const NodeFactory& create);
NodePtr FindHierarchyNode(const HierarchyCollection* hierarchy, std::string_view path, char separator);
bool RemoveHierarchyNode(HierarchyCollection* hierarchy, std::string_view path, char separator);
[[noreturn]] void ThrowModifiedDuringWalk();

// One level of a walk: the nodes of a collection (checked against its version) or of a plain list.
struct WalkFrame {
    CollectionPtr collection;
    const NodePtr* items = nullptr;
    size_t size = 0;
    size_t index = 0;
    uint64_t version = 0;

    static WalkFrame Of(const CollectionPtr& collection) {
        return WalkFrame{collection, collection->Items().data(), collection->Count(), 0, collection->Version()};
    }
    void Check() const {
        if (collection != nullptr && collection->Version() != version) {
            ThrowModifiedDuringWalk();
        }
    }
};

}  // namespace Detail

// The lazy pre-order sequence of ForBranchWhere. Its iterators use the range's predicate: keep the
// range while they are in use.
class BranchRange {
public:
    using Predicate = std::function<bool(const NodePtr&)>;

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = NodePtr;
        using difference_type = std::ptrdiff_t;
        using pointer = const NodePtr*;
        using reference = const NodePtr&;

        iterator() = default;
        reference operator*() const { return stack_.back().items[stack_.back().index]; }
        pointer operator->() const { return &**this; }
        iterator& operator++();
        void operator++(int) { ++*this; }
        bool operator==(const iterator& other) const { return stack_.empty() && other.stack_.empty(); }

    private:
        friend class BranchRange;
        void Step();
        void SkipRejected();

        std::vector<Detail::WalkFrame> stack_;
        const Predicate* predicate_ = nullptr;
    };

    BranchRange(Detail::WalkFrame roots, Predicate predicate = {})
        : roots_(std::move(roots)), predicate_(std::move(predicate)) {}

    iterator begin() const;
    iterator end() const { return {}; }
    std::vector<NodePtr> ToVector() const;

private:
    Detail::WalkFrame roots_;
    Predicate predicate_;
};

class HierarchyHelper {
public:
    static constexpr size_t MaxPathBytes = 4096;

    template <typename HierarchyType, typename SeparatorType = HierarchySeparator, typename Range, typename PathBook>
    static CollectionPtr CreateHierarchy(const Range& data, PathBook&& pathBook) {
        auto hierarchy = MakeCollection();
        AppendHierarchy<HierarchyType, SeparatorType>(hierarchy, data, std::forward<PathBook>(pathBook));
        return hierarchy;
    }

    // Nothing for a null hierarchy.
    template <typename HierarchyType, typename SeparatorType = HierarchySeparator, typename Range, typename PathBook>
    static void AppendHierarchy(const CollectionPtr& hierarchy, const Range& data, PathBook&& pathBook) {
        if (hierarchy == nullptr) {
            return;
        }
        const Detail::NodeFactory create = Factory<HierarchyType, SeparatorType>();
        for (const auto& item : data) {
            const auto& path = pathBook(item);
            Detail::AddToHierarchy(hierarchy.get(), std::string_view(path), std::any(item),
                                   HierarchyContentNode<SeparatorType>::SeparatorSymbol(), create);
        }
    }

    template <typename HierarchyType, typename SeparatorType = HierarchySeparator>
    static void AddToHierarchy(const CollectionPtr& hierarchy, std::string_view path, std::any content) {
        Detail::AddToHierarchy(hierarchy.get(), path, std::move(content),
                               HierarchyContentNode<SeparatorType>::SeparatorSymbol(),
                               Factory<HierarchyType, SeparatorType>());
    }

    template <typename HierarchyType, typename SeparatorType = HierarchySeparator>
    static NodePtr FindHierarchyNode(const CollectionPtr& hierarchy, std::string_view path) {
        return Detail::FindHierarchyNode(hierarchy.get(), path, HierarchyContentNode<SeparatorType>::SeparatorSymbol());
    }

    template <typename HierarchyType, typename SeparatorType = HierarchySeparator>
    static bool RemoveHierarchyNode(const CollectionPtr& hierarchy, std::string_view path) {
        return Detail::RemoveHierarchyNode(hierarchy.get(), path, HierarchyContentNode<SeparatorType>::SeparatorSymbol());
    }

    // The node, then every node below it, pre-order.
    template <typename Action>
    static void ForBranch(const NodePtr& node, Action&& action) {
        if (node != nullptr) {
            Walk(Detail::WalkFrame{nullptr, &node, 1, 0, 0}, action);
        }
    }
    template <typename Action>
    static void ForBranch(const CollectionPtr& nodes, Action&& action) {
        if (nodes != nullptr) {
            Walk(Detail::WalkFrame::Of(nodes), action);
        }
    }
    // A plain list (not followed for changes; the caller keeps it alive).
    template <typename Action>
    static void ForBranch(std::span<const NodePtr> nodes, Action&& action) {
        Walk(Detail::WalkFrame{nullptr, nodes.data(), nodes.size(), 0, 0}, action);
    }

    static BranchRange ForBranchWhere(const CollectionPtr& nodes, BranchRange::Predicate predicate = {});
    static BranchRange ForBranchWhere(std::span<const NodePtr> nodes, BranchRange::Predicate predicate = {});

private:
    template <typename HierarchyType, typename SeparatorType>
    static Detail::NodeFactory Factory() {
        return [](std::string path, std::any content, const NodePtr& parent) -> NodePtr {
            return HierarchyContentNode<SeparatorType>::template CreateNode<HierarchyType>(std::move(path),
                                                                                          std::move(content), parent);
        };
    }

    template <typename Action>
    static void Walk(Detail::WalkFrame roots, Action& action) {
        std::vector<Detail::WalkFrame> stack;
        stack.push_back(std::move(roots));
        while (!stack.empty()) {
            Detail::WalkFrame& frame = stack.back();
            frame.Check();
            if (frame.index >= frame.size) {
                stack.pop_back();
                continue;
            }
            const NodePtr node = frame.items[frame.index++];
            if (node == nullptr) {
                continue;
            }
            action(node);
            const CollectionPtr& children = node->Children();
            if (children != nullptr && !children->Empty()) {
                stack.push_back(Detail::WalkFrame::Of(children));
            }
        }
    }
};

}  // namespace Orvel::UI::UWP::Hierarchy
