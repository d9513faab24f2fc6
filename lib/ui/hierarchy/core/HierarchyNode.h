#pragma once

// The path-tree node model. A node holds one segment of a separator-joined path (a torrent's
// folder or file), its full path, an optional content (the file record), its children and a weak
// link to its parent. Nodes are shared (NodePtr): a collection owns its nodes, a node owns its
// Children collection and its components; a child never keeps its parent alive.
//
// Components: the tri-state check mark (IToggleComponent) and per-form acceptance
// (IAcceptorComponent), a decision kept for each host (a form) under the host's id. Host ids come
// from one counter and are never reused, so a new host made where a freed one lived inherits none
// of its decisions. Toggle() and Acceptor() are null on nodes without them (HierarchyContentNode);
// HierarchyNode has both.
//
// PropertyChanged reports "Children" when the Children collection is replaced by another one
// (BindableBase's contract, without a QObject); the event is made on first use, so silent nodes
// carry only a pointer for it. Nothing else notifies.
//
// Single-threaded: nodes are made and changed on one thread (the UI thread), nothing is locked.

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/ui/hierarchy/core/SmallList.h"
#include "lib/utils/Event.h"
#include "lib/utils/PropertyChanged.h"

namespace Orvel::UI::UWP::Hierarchy {

enum class ToggleState : int32_t { Unchecked = 0, Indeterminate = 1, Checked = 2 };

class HierarchyCollection;
class IHierarchyNode;
using NodePtr = std::shared_ptr<IHierarchyNode>;
using CollectionPtr = std::shared_ptr<HierarchyCollection>;

// Marks an object under which acceptance decisions are stored.
class IAcceptorHost {
public:
    IAcceptorHost() : hostId_(NextHostId()) {}
    IAcceptorHost(const IAcceptorHost&) : hostId_(NextHostId()) {}
    IAcceptorHost& operator=(const IAcceptorHost&) { return *this; }
    virtual ~IAcceptorHost() = default;

    uint64_t AcceptorHostId() const { return hostId_; }

private:
    static uint64_t NextHostId();
    uint64_t hostId_;
};

class IToggleComponent {
public:
    virtual ~IToggleComponent() = default;
    virtual ToggleState State() const = 0;
    virtual void SetState(ToggleState state) = 0;
};

// The stored state; setting it notifies nobody (whoever changes it updates the views).
class ToggleBase final : public IToggleComponent {
public:
    ToggleState State() const override { return state_; }
    void SetState(ToggleState state) override { state_ = state; }

private:
    ToggleState state_ = ToggleState::Unchecked;
};

class IAcceptorComponent {
public:
    virtual ~IAcceptorComponent() = default;
    // No value for a null host or one without a decision.
    virtual std::optional<bool> IsAccepted(const IAcceptorHost* host) const = 0;
    bool IsAcceptedOrDefault(const IAcceptorHost* host, bool defaultValue) const {
        return IsAccepted(host).value_or(defaultValue);
    }
    // ArgumentNullException for a null host.
    virtual void Accept(const IAcceptorHost* host, bool accepted) = 0;
    virtual void Reset(const IAcceptorHost* host) = 0;
};

class AcceptorBase final : public IAcceptorComponent {
public:
    std::optional<bool> IsAccepted(const IAcceptorHost* host) const override;
    void Accept(const IAcceptorHost* host, bool accepted) override;
    void Reset(const IAcceptorHost* host) override;

private:
    Detail::SmallList<std::pair<uint64_t, bool>, 2> conditions_;  // a node has few hosts: a scan is cheapest
};

class IHierarchyNode : public std::enable_shared_from_this<IHierarchyNode> {
public:
    using PropertyChangedEvent = Orvel::Utils::Event<IHierarchyNode, Orvel::Utils::PropertyChangedEventArgs>;

    virtual ~IHierarchyNode() = default;

    virtual std::string_view NodeName() const = 0;
    virtual const std::string& Path() const = 0;
    virtual char Separator() const = 0;
    virtual const std::any& Content() const = 0;
    virtual void SetContent(std::any content) = 0;
    virtual const CollectionPtr& Children() const = 0;
    virtual void SetChildren(CollectionPtr children) = 0;
    // The parent while it is alive; null for a top-level node or a dropped parent.
    virtual NodePtr Parent() const = 0;
    // The components; null where the node has none.
    virtual IToggleComponent* Toggle() { return nullptr; }
    virtual IAcceptorComponent* Acceptor() { return nullptr; }

    // Made on first use.
    virtual PropertyChangedEvent& PropertyChanged() = 0;

    bool HasContent() const { return Content().has_value(); }
    // Children present and not empty.
    bool HasChildren() const;
};

// The separator of a node family: '\', the separator of the engine's stored torrent paths. A family
// with another separator derives from it.
class HierarchySeparator {
public:
    virtual ~HierarchySeparator() = default;
    virtual char Separator() const { return '\\'; }
};

namespace Detail {

// The fields of a content node; the separator comes from the family.
class ContentNodeBase : public IHierarchyNode {
public:
    ContentNodeBase();

    std::string_view NodeName() const override { return std::string_view(path_).substr(nameOffset_); }
    const std::string& Path() const override { return path_; }
    const std::any& Content() const override { return content_; }
    void SetContent(std::any content) override { content_ = std::move(content); }
    const CollectionPtr& Children() const override { return children_; }
    void SetChildren(CollectionPtr children) override;
    NodePtr Parent() const override { return parent_.lock(); }
    PropertyChangedEvent& PropertyChanged() override;

    // Set once, when the node is made: the name is the text after the last separator.
    void InitPath(std::string path);
    void InitParent(const NodePtr& parent) {
        parent_ = parent;
        rawParent_ = parent.get();
    }

    // The raw parent (no ownership taken); only for walks while the tree is held.
    IHierarchyNode* ParentUnsafe() const { return parent_.expired() ? nullptr : rawParent_; }

private:
    std::string path_;
    uint32_t nameOffset_ = 0;
    std::any content_;
    std::weak_ptr<IHierarchyNode> parent_;
    IHierarchyNode* rawParent_ = nullptr;
    CollectionPtr children_;
    std::unique_ptr<PropertyChangedEvent> propertyChanged_;

};

}  // namespace Detail

template <typename SeparatorType = HierarchySeparator>
class HierarchyContentNode : public Detail::ContentNodeBase {
public:
    static char SeparatorSymbol() {
        static const SeparatorType separator;
        return separator.Separator();
    }
    char Separator() const override { return SeparatorSymbol(); }

    // A new HierarchyType with the path (and so its name), the content and the parent; it is not
    // put into any collection.
    template <typename HierarchyType = HierarchyContentNode>
    static std::shared_ptr<HierarchyType> CreateNode(std::string path, std::any content, const NodePtr& parent) {
        auto node = std::make_shared<HierarchyType>();
        node->InitPath(std::move(path));
        node->SetContent(std::move(content));
        node->InitParent(parent);
        return node;
    }
};

template <typename SeparatorType = HierarchySeparator>
class HierarchyNode : public HierarchyContentNode<SeparatorType> {
public:
    IToggleComponent* Toggle() override { return &toggle_; }
    IAcceptorComponent* Acceptor() override { return &acceptor_; }

private:
    ToggleBase toggle_;
    AcceptorBase acceptor_;
};

// The last piece of the path split at every separator, empty pieces kept ("A\" gives "").
std::string_view GetNodeName(std::string_view path, char separator);

}  // namespace Orvel::UI::UWP::Hierarchy
