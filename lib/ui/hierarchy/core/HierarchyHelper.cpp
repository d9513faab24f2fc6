/*
 * Adds, finds and removes nodes by path, and runs the lazy walk behind BranchRange. The path
 * functions share ForEachPiece and go down one collection per piece through FindByName. The walk
 * keeps a stack of frames, one per open level, where a frame of a collection has a raw pointer to
 * its items and the version seen at that time. Check compares versions because a change may have
 * moved the items the pointer refers to. An empty stack marks the end.
 */
#include "lib/ui/hierarchy/core/HierarchyHelper.h"

#include "lib/utils/Exceptions.h"
#include "platform/core/Log.h"

namespace Orvel::UI::UWP::Hierarchy {

namespace {

constexpr Rivulo::Platform::Logger kLog{"Orvel.UI.UWP.Hierarchy"};

// The pieces of the path between separators; empty ones kept (the caller skips them).
template <typename Visit>
void ForEachPiece(std::string_view path, char separator, Visit&& visit) {
    size_t start = 0;
    while (true) {
        const size_t end = path.find(separator, start);
        const bool last = end == std::string_view::npos;
        // A\B\C is visited as A, B and then C with last set; a path without a separator is one
        // last piece.
        visit(path.substr(start, last ? std::string_view::npos : end - start), last);
        if (last) {
            return;
        }
        start = end + 1;
    }
}

}  // namespace

namespace Detail {

void ThrowModifiedDuringWalk() {
    throw Orvel::Utils::InvalidOperationException("Collection was modified; enumeration operation may not execute.");
}

void AddToHierarchy(HierarchyCollection* hierarchy, std::string_view path, std::any content, char separator,
                    const NodeFactory& create) {
    if (hierarchy == nullptr || path.empty()) {
        return;
    }
    // A path of exactly MaxPathBytes is still taken.
    if (path.size() > HierarchyHelper::MaxPathBytes) {
        kLog.Write("A path of {} bytes is longer than {} bytes and is left out of the hierarchy", path.size(),
                   HierarchyHelper::MaxPathBytes);
        return;
    }
    // The path so far, with single separators whatever the input had: A\\x gives nodes with the
    // paths A and A\x.
    std::string builder;
    builder.reserve(path.size());
    HierarchyCollection* current = hierarchy;
    NodePtr previous;
    ForEachPiece(path, separator, [&](std::string_view piece, bool last) {
        if (piece.empty() || current == nullptr) {
            return;  // an empty piece adds nothing; a node without children ends the path
        }
        builder.append(piece);
        IHierarchyNode* found = current->FindByName(piece);
        NodePtr node;
        if (found == nullptr) {
            // A folder made on the way gets empty content, and a top-level node gets a null
            // parent.
            node = create(builder, last ? std::move(content) : std::any(), previous);
            current->Add(node);
        } else {
            node = found->shared_from_this();
            // Existing nodes passed on the way keep their content.
            if (last) {
                node->SetContent(std::move(content));
            }
        }
        // Holding the node here keeps it alive while current points at its children.
        previous = node;
        current = node->Children().get();
        builder.push_back(separator);
    });
}

NodePtr FindHierarchyNode(const HierarchyCollection* hierarchy, std::string_view path, char separator) {
    if (path.empty()) {
        return nullptr;
    }
    const HierarchyCollection* current = hierarchy;
    NodePtr result;
    bool failed = false;
    ForEachPiece(path, separator, [&](std::string_view piece, bool last) {
        // ForEachPiece cannot be stopped early, so after a miss the remaining pieces fall through
        // here.
        if (failed || result != nullptr || piece.empty()) {
            return;
        }
        // Null for a null hierarchy as well as below a node without children.
        if (current == nullptr) {
            failed = true;
            return;
        }
        IHierarchyNode* found = current->FindByName(piece);
        if (found == nullptr) {
            failed = true;
        } else if (last) {
            result = found->shared_from_this();
        } else {
            current = found->Children().get();
        }
    });
    return failed ? nullptr : result;
}

bool RemoveHierarchyNode(HierarchyCollection* hierarchy, std::string_view path, char separator) {
    if (path.empty()) {
        return false;
    }
    HierarchyCollection* from = hierarchy;
    const size_t k = path.rfind(separator);
    // For A\B\x the node is taken from the children of A\B; with no separator, or only one at the
    // front, it is taken from the top level. A parent left empty stays in place.
    if (k != std::string_view::npos && k > 0) {
        NodePtr parent = FindHierarchyNode(hierarchy, path.substr(0, k), separator);
        if (parent == nullptr || parent->Children() == nullptr) {
            return false;
        }
        from = parent->Children().get();
    }
    NodePtr node = FindHierarchyNode(hierarchy, path, separator);
    return from != nullptr && node != nullptr && from->Remove(node.get());
}

}  // namespace Detail

BranchRange HierarchyHelper::ForBranchWhere(const CollectionPtr& nodes, BranchRange::Predicate predicate) {
    if (nodes == nullptr) {
        // An empty frame has size 0, so begin() equals end() at once.
        return BranchRange(Detail::WalkFrame{}, std::move(predicate));
    }
    return BranchRange(Detail::WalkFrame::Of(nodes), std::move(predicate));
}

BranchRange HierarchyHelper::ForBranchWhere(std::span<const NodePtr> nodes, BranchRange::Predicate predicate) {
    return BranchRange(Detail::WalkFrame{nullptr, nodes.data(), nodes.size(), 0, 0}, std::move(predicate));
}

BranchRange::iterator BranchRange::begin() const {
    iterator it;
    it.predicate_ = predicate_ ? &predicate_ : nullptr;
    Detail::WalkFrame roots = roots_;
    // The version is read anew, so changes between making the range and starting a walk are no
    // error. Working on a copy of roots_ lets the range be walked again.
    if (roots.collection != nullptr) {
        roots.version = roots.collection->Version();
        roots.items = roots.collection->Items().data();
        roots.size = roots.collection->Count();
    }
    roots.index = 0;
    if (roots.size > 0) {
        it.stack_.push_back(std::move(roots));
        it.SkipRejected();
    }
    return it;
}

std::vector<NodePtr> BranchRange::ToVector() const {
    std::vector<NodePtr> nodes;
    for (const NodePtr& node : *this) {
        nodes.push_back(node);
    }
    return nodes;
}

void BranchRange::iterator::Step() {
    // Into the current node's children, else on to the next node of this or an outer level.
    const NodePtr& node = stack_.back().items[stack_.back().index];
    const CollectionPtr& children = node != nullptr ? node->Children() : CollectionPtr();
    if (children != nullptr && !children->Empty()) {
        stack_.push_back(Detail::WalkFrame::Of(children));
        return;
    }
    // A frame's index stays on the parent until its children are done. With A (holding x and y)
    // and B on top, the inner frame runs out at index 2 after y and is popped, then the outer
    // index goes from 0 to 1, which is B.
    while (!stack_.empty()) {
        Detail::WalkFrame& frame = stack_.back();
        frame.Check();
        if (++frame.index < frame.size) {
            return;
        }
        stack_.pop_back();
    }
}

// A rejected node is left through Step, which still enters its children: the predicate filters
// single nodes and does not cut off branches.
void BranchRange::iterator::SkipRejected() {
    while (!stack_.empty()) {
        stack_.back().Check();
        const NodePtr& node = stack_.back().items[stack_.back().index];
        if (node != nullptr && (predicate_ == nullptr || (*predicate_)(node))) {
            return;
        }
        Step();
    }
}

BranchRange::iterator& BranchRange::iterator::operator++() {
    if (!stack_.empty()) {
        // The caller may have changed the collection since the last step, and Step reads the
        // current node through the raw pointer.
        stack_.back().Check();
        Step();
        SkipRejected();
    }
    return *this;
}

}  // namespace Orvel::UI::UWP::Hierarchy
