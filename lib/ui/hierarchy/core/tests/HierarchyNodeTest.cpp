/*
 * Checks one hierarchy node at a time: what it starts with, how its name follows from its path,
 * which setters raise PropertyChanged, and how its acceptor stores decisions. Nodes are built
 * either directly, which leaves path and parent empty, or through CreateNode, which fills in path,
 * content and parent together. Decisions are looked up by host, so the acceptor tests always pass
 * a Host and compare what two hosts see on the same node.
 */
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lib/ui/hierarchy/core/HierarchyCollection.h"
#include "lib/ui/hierarchy/core/HierarchyNode.h"
#include "lib/utils/Exceptions.h"

using namespace Orvel::UI::UWP::Hierarchy;

namespace {

using Node = HierarchyNode<HierarchySeparator>;
using ContentNode = HierarchyContentNode<HierarchySeparator>;

class SlashSeparator : public HierarchySeparator {
public:
    // Passed as a template argument below, where the symbol is read from the node type without
    // making a node.
    char Separator() const override { return '/'; }
};

class Host : public IAcceptorHost {};

}  // namespace

TEST(HierarchyNodeTest, ANewNodeIsEmpty) {
    Node node;
    ASSERT_NE(node.Children(), nullptr);
    EXPECT_TRUE(node.Children()->Empty());
    EXPECT_EQ(node.Path(), "");
    EXPECT_EQ(node.NodeName(), "");
    EXPECT_FALSE(node.HasContent());
    EXPECT_EQ(node.Parent(), nullptr);
    ASSERT_NE(node.Toggle(), nullptr);
    EXPECT_EQ(node.Toggle()->State(), ToggleState::Unchecked);
    EXPECT_EQ(node.Separator(), '\\');

    ContentNode plain;  // no components
    EXPECT_EQ(plain.Toggle(), nullptr);
    EXPECT_EQ(plain.Acceptor(), nullptr);
    EXPECT_EQ(HierarchyContentNode<SlashSeparator>::SeparatorSymbol(), '/');
}

TEST(HierarchyNodeTest, CreateNodeSetsPathNameContentAndAWeakParent) {
    auto parent = ContentNode::CreateNode<Node>("A", {}, nullptr);
    auto node = ContentNode::CreateNode<Node>("A\\B", std::string("x"), parent);
    EXPECT_EQ(node->Path(), "A\\B");
    EXPECT_EQ(node->NodeName(), "B");
    EXPECT_EQ(std::any_cast<std::string>(node->Content()), "x");
    EXPECT_EQ(node->Parent(), parent);
    EXPECT_TRUE(node->Children()->Empty());
    // The test holds the only owning reference to the parent, so after the reset the node's weak
    // link has nothing left to return.
    parent.reset();
    EXPECT_EQ(node->Parent(), nullptr);
}

TEST(HierarchyNodeTest, NodeNamesAreTheLastPiece) {
    struct Case {
        const char* path;
        const char* name;
    };
    // The name is whatever follows the last separator: "Movie\" has nothing after it and gives an
    // empty name, while "\x" gives "x".
    for (const Case& c : {Case{"Movie\\Extras\\clip.mkv", "clip.mkv"}, Case{"Movie", "Movie"}, Case{"Movie\\", ""},
                          Case{"", ""}, Case{"\\x", "x"}}) {
        EXPECT_EQ(GetNodeName(c.path, '\\'), c.name) << c.path;
        auto node = ContentNode::CreateNode<Node>(c.path, {}, nullptr);
        EXPECT_EQ(node->NodeName(), c.name) << c.path;
    }
}

TEST(HierarchyNodeTest, OnlyANewChildrenCollectionIsReported) {
    Node node;
    std::vector<std::string> changes;
    node.PropertyChanged().Add([&](IHierarchyNode&, const Orvel::Utils::PropertyChangedEventArgs& e) {
        changes.push_back(e.PropertyName);
    });
    // Setting the collection the node already holds is no change, so nothing may be reported.
    node.SetChildren(node.Children());
    EXPECT_TRUE(changes.empty());
    node.SetContent(std::string("c"));
    EXPECT_TRUE(changes.empty());
    auto other = MakeCollection();
    node.SetChildren(other);
    EXPECT_EQ(changes, (std::vector<std::string>{"Children"}));
    EXPECT_EQ(node.Children(), other);
    node.SetChildren(nullptr);  // absent children are allowed
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_FALSE(node.HasChildren());
}

TEST(HierarchyNodeTest, DecisionsAreKeptPerHost) {
    Node node;
    Host h;
    Host other;
    IAcceptorComponent& acceptor = *node.Acceptor();
    // With nothing stored the caller's default is returned, and IsAccepted stays empty rather than
    // false, so "undecided" and "rejected" can be told apart.
    EXPECT_TRUE(acceptor.IsAcceptedOrDefault(&h, true));
    EXPECT_FALSE(acceptor.IsAccepted(&h).has_value());
    acceptor.Accept(&h, false);
    EXPECT_FALSE(acceptor.IsAcceptedOrDefault(&h, true));
    EXPECT_TRUE(acceptor.IsAcceptedOrDefault(&other, true));
    acceptor.Accept(&other, true);
    acceptor.Reset(&h);
    EXPECT_TRUE(acceptor.IsAcceptedOrDefault(&h, true));
    EXPECT_EQ(acceptor.IsAccepted(&other), std::optional<bool>(true));
    acceptor.Reset(&h);  // nothing stored: nothing happens

    // Reading for a null host gives "no decision", but storing or resetting for one throws.
    EXPECT_FALSE(acceptor.IsAccepted(nullptr).has_value());
    EXPECT_THROW(acceptor.Accept(nullptr, true), Orvel::Utils::ArgumentNullException);
    EXPECT_THROW(acceptor.Reset(nullptr), Orvel::Utils::ArgumentNullException);
}

TEST(HierarchyNodeTest, AHostMadeWhereAFreedOneLivedInheritsNothing) {
    Node node;
    // Placement new in one buffer guarantees that the second host gets the first one's address. A
    // decision stored by address would then leak to the newcomer, so the ids have to differ.
    // Objects made this way need their destructors called by hand.
    alignas(Host) unsigned char storage[sizeof(Host)];
    auto* first = new (storage) Host;
    node.Acceptor()->Accept(first, false);
    const uint64_t firstId = first->AcceptorHostId();
    first->~Host();
    auto* second = new (storage) Host;  // the same address
    EXPECT_NE(second->AcceptorHostId(), firstId);
    EXPECT_FALSE(node.Acceptor()->IsAccepted(second).has_value());
    Host copy(*second);  // a copy is a host of its own
    EXPECT_NE(copy.AcceptorHostId(), second->AcceptorHostId());
    second->~Host();
}
