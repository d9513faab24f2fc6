#pragma once

// Acceptors decide which nodes of a hierarchy a form shows; a process strategy decides which nodes
// a change makes them examine again. Decisions are stored in the nodes' acceptor components under
// the asking form (the host); Process returns the nodes whose decision changed (a node examined
// for the first time always counts as changed).
//
// | acceptor            | accepts a node when                               | examines          |
// | SimpleAcceptor<T>   | always                                            | by T              |
// | DataAcceptor<T>     | it has content                                    | by T              |
// | LeafAcceptor<T>     | it has no children                                | by T              |
// | NodeAcceptor<T>     | it has children                                   | by T              |
// | RootItemAcceptor<T> | it is a top-level node of the hierarchy           | by T              |
// | ListAcceptor        | no children and content                           | nodes and parents |
// | RootListAcceptor    | top-level and content                             | the nodes         |
// | TreeAcceptor        | it has children                                   | nodes and parents |
//
// Strategies: SimpleProcessStrategy (the nodes), ParentProcessStrategy (each node, then its parent;
// each once), ChildrenProcessStrategy (each node and its subtree, pre-order).

#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/ui/hierarchy/core/HierarchyCollection.h"
#include "lib/ui/hierarchy/core/HierarchyNode.h"

namespace Orvel::UI::UWP::Hierarchy {

class IAcceptor {
public:
    virtual ~IAcceptor() = default;
    virtual const std::string& Name() const = 0;
    virtual void SetName(std::string name) = 0;
    virtual bool Condition(const NodePtr& node, const CollectionPtr& hierarchy) const = 0;
    virtual std::vector<NodePtr> Process(const IAcceptorHost* host, std::span<const NodePtr> nodes,
                                         const CollectionPtr& hierarchy) const = 0;
    // True when Process examines at least every given node (the library's strategies all do): a
    // run over every node of a hierarchy without decisions then decides each node once, in order.
    virtual bool ExaminesEveryGivenNode() const { return false; }
};

class IAcceptorProcessStrategy {
public:
    virtual ~IAcceptorProcessStrategy() = default;
    virtual std::vector<NodePtr> Process(const IAcceptor& acceptor, const IAcceptorHost* host,
                                         std::span<const NodePtr> nodes, const CollectionPtr& hierarchy) const = 0;
};

class SimpleProcessStrategy : public IAcceptorProcessStrategy {
public:
    std::vector<NodePtr> Process(const IAcceptor& acceptor, const IAcceptorHost* host, std::span<const NodePtr> nodes,
                                 const CollectionPtr& hierarchy) const override;

protected:
    // Decides the node; true when the decision is new or changed.
    static bool ProcessNode(const IAcceptor& acceptor, const IAcceptorHost* host, const NodePtr& node,
                            const CollectionPtr& hierarchy);
};

class ParentProcessStrategy : public SimpleProcessStrategy {
public:
    std::vector<NodePtr> Process(const IAcceptor& acceptor, const IAcceptorHost* host, std::span<const NodePtr> nodes,
                                 const CollectionPtr& hierarchy) const override;
    // Each node, then its parent; duplicates dropped, the first kept.
    static std::vector<NodePtr> GetLevelUpNodes(std::span<const NodePtr> nodes);
};

class ChildrenProcessStrategy : public SimpleProcessStrategy {
public:
    std::vector<NodePtr> Process(const IAcceptor& acceptor, const IAcceptorHost* host, std::span<const NodePtr> nodes,
                                 const CollectionPtr& hierarchy) const override;
};

template <typename TProcessStrategy>
class SimpleAcceptor : public IAcceptor {
public:
    const std::string& Name() const override { return name_; }
    void SetName(std::string name) override { name_ = std::move(name); }
    bool Condition(const NodePtr&, const CollectionPtr&) const override { return true; }
    std::vector<NodePtr> Process(const IAcceptorHost* host, std::span<const NodePtr> nodes,
                                 const CollectionPtr& hierarchy) const override {
        return processStrategy_.Process(*this, host, nodes, hierarchy);
    }
    bool ExaminesEveryGivenNode() const override {
        return std::is_base_of_v<SimpleProcessStrategy, TProcessStrategy>;
    }

private:
    TProcessStrategy processStrategy_;
    std::string name_;
};

template <typename T>
class DataAcceptor : public SimpleAcceptor<T> {
public:
    bool Condition(const NodePtr& node, const CollectionPtr&) const override { return node->HasContent(); }
};

template <typename T>
class LeafAcceptor : public SimpleAcceptor<T> {
public:
    bool Condition(const NodePtr& node, const CollectionPtr&) const override { return !node->HasChildren(); }
};

template <typename T>
class NodeAcceptor : public SimpleAcceptor<T> {
public:
    bool Condition(const NodePtr& node, const CollectionPtr&) const override { return node->HasChildren(); }
};

template <typename T>
class RootItemAcceptor : public SimpleAcceptor<T> {
public:
    bool Condition(const NodePtr& node, const CollectionPtr& hierarchy) const override {
        return hierarchy != nullptr && hierarchy->Contains(node.get());
    }
};

class ListAcceptor : public LeafAcceptor<ParentProcessStrategy> {
public:
    bool Condition(const NodePtr& node, const CollectionPtr& hierarchy) const override {
        return LeafAcceptor::Condition(node, hierarchy) && dataAcceptor_.Condition(node, hierarchy);
    }

private:
    DataAcceptor<ParentProcessStrategy> dataAcceptor_;
};

class RootListAcceptor : public RootItemAcceptor<SimpleProcessStrategy> {
public:
    bool Condition(const NodePtr& node, const CollectionPtr& hierarchy) const override {
        return RootItemAcceptor::Condition(node, hierarchy) && dataAcceptor_.Condition(node, hierarchy);
    }

private:
    DataAcceptor<SimpleProcessStrategy> dataAcceptor_;
};

class TreeAcceptor : public NodeAcceptor<ParentProcessStrategy> {};

}  // namespace Orvel::UI::UWP::Hierarchy
