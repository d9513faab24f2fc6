/*
 * Decides nodes for one host and collects those whose stored decision changed. The strategies
 * differ only in which nodes they visit: the given ones, these plus their parents, or whole
 * branches. Each visit ends in ProcessNode, which asks the acceptor's Condition and writes the
 * answer into the node's acceptor component.
 */
#include "lib/ui/hierarchy/core/Acceptors.h"

#include <unordered_set>

#include "lib/ui/hierarchy/core/HierarchyHelper.h"

namespace Orvel::UI::UWP::Hierarchy {

// A null node or one without a component is skipped and counts as unchanged. A first decision is
// reported even when it is false, because no previous value exists: none then false returns true,
// false then false returns false and stores nothing.
bool SimpleProcessStrategy::ProcessNode(const IAcceptor& acceptor, const IAcceptorHost* host, const NodePtr& node,
                                        const CollectionPtr& hierarchy) {
    IAcceptorComponent* component = node != nullptr ? node->Acceptor() : nullptr;
    if (component == nullptr) {
        return false;
    }
    const std::optional<bool> previous = component->IsAccepted(host);
    const bool decision = acceptor.Condition(node, hierarchy);
    if (previous.has_value() && *previous == decision) {
        return false;
    }
    component->Accept(host, decision);
    return true;
}

std::vector<NodePtr> SimpleProcessStrategy::Process(const IAcceptor& acceptor, const IAcceptorHost* host,
                                                    std::span<const NodePtr> nodes,
                                                    const CollectionPtr& hierarchy) const {
    std::vector<NodePtr> changed;
    for (const NodePtr& node : nodes) {
        if (ProcessNode(acceptor, host, node, hierarchy)) {
            changed.push_back(node);
        }
    }
    return changed;
}

std::vector<NodePtr> ParentProcessStrategy::GetLevelUpNodes(std::span<const NodePtr> nodes) {
    std::vector<NodePtr> result;
    // Each node adds at most itself and its parent, so twice the input is the upper bound.
    result.reserve(nodes.size() * 2);
    std::unordered_set<const IHierarchyNode*> seen;
    seen.reserve(nodes.size() * 2);
    auto add = [&](const NodePtr& node) {
        if (seen.insert(node.get()).second) {
            result.push_back(node);
        }
    };
    for (const NodePtr& node : nodes) {
        if (node == nullptr) {
            continue;
        }
        add(node);
        // Only one level is climbed. Siblings A and B under P give A, P, B: P is met again after B
        // and dropped.
        if (NodePtr parent = node->Parent()) {
            add(parent);
        }
    }
    return result;
}

std::vector<NodePtr> ParentProcessStrategy::Process(const IAcceptor& acceptor, const IAcceptorHost* host,
                                                    std::span<const NodePtr> nodes,
                                                    const CollectionPtr& hierarchy) const {
    // Parents are included because gaining or losing a child can turn a condition based on
    // HasChildren.
    const std::vector<NodePtr> levelUp = GetLevelUpNodes(nodes);
    return SimpleProcessStrategy::Process(acceptor, host, levelUp, hierarchy);
}

std::vector<NodePtr> ChildrenProcessStrategy::Process(const IAcceptor& acceptor, const IAcceptorHost* host,
                                                      std::span<const NodePtr> nodes,
                                                      const CollectionPtr& hierarchy) const {
    std::vector<NodePtr> changed;
    HierarchyHelper::ForBranch(nodes, [&](const NodePtr& node) {
        if (ProcessNode(acceptor, host, node, hierarchy)) {
            changed.push_back(node);
        }
    });
    return changed;
}

}  // namespace Orvel::UI::UWP::Hierarchy
