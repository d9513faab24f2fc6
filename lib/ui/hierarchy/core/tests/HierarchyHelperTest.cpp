/*
 * Exercises building, searching, walking and dismantling trees made from backslash-separated
 * paths, along with the observable collections that hold their nodes. Most tests build a small
 * tree, act on it and compare lists of paths, because one list shows both membership and order.
 * Items carry an id, which shows which nodes received content and which are bare folders. Two
 * tests use extreme sizes, for the path limit and for work on very deep trees. The logging test
 * changes process-wide state, the environment and the logger's sink, and has to put it back for
 * the tests that follow.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/ui/hierarchy/core/HierarchyHelper.h"
#include "lib/ui/hierarchy/core/tests/FakeViews.h"
#include "lib/utils/Exceptions.h"
#include "platform/core/Log.h"

using namespace Orvel::UI::UWP::Hierarchy;
using namespace Orvel::UI::UWP::Hierarchy::Testing;
using Orvel::Utils::InvalidOperationException;

namespace {

// The id tells apart two items that share a path, which the path alone could not.
struct Item {
    std::string path;
    int id = 0;
};

CollectionPtr BuildItems(const std::vector<Item>& items) {
    return HierarchyHelper::CreateHierarchy<Node>(items, [](const Item& item) { return item.path; });
}

// Returns -1 for a node without content, so test ids should not be negative. The cast throws if
// the content is not an Item, which limits this to trees from BuildItems.
int IdOf(const NodePtr& node) { return node->HasContent() ? std::any_cast<Item>(node->Content()).id : -1; }

// Lists paths in the order ForBranch visits them, a parent before its children.
std::vector<std::string> Walked(const CollectionPtr& hierarchy) {
    std::vector<std::string> paths;
    HierarchyHelper::ForBranch(hierarchy, [&](const NodePtr& node) { paths.push_back(node->Path()); });
    return paths;
}

}  // namespace

TEST(HierarchyHelperTest, BuildsSharedFoldersWithContentOnTheLastPiece) {
    auto tree = BuildItems({{"A\\x", 1}, {"A\\B\\y", 2}, {"z", 3}});
    EXPECT_EQ(Paths(tree), (std::vector<std::string>{"A", "z"}));
    NodePtr a = At(tree, "A");
    NodePtr b = At(tree, "A\\B");
    // A exists only because longer paths pass through it, so it has no content.
    EXPECT_EQ(IdOf(a), -1);
    EXPECT_EQ(IdOf(At(tree, "z")), 3);
    // Both paths share one A, and its children keep the order in which the items arrived.
    EXPECT_EQ(Paths(a->Children()), (std::vector<std::string>{"A\\x", "A\\B"}));
    EXPECT_EQ(IdOf(At(tree, "A\\x")), 1);
    EXPECT_EQ(IdOf(b), -1);
    // Compares pointers, so the parent must be the very node found in the tree, not an equal one.
    EXPECT_EQ(b->Parent(), a);
    EXPECT_EQ(b->NodeName(), "B");
    EXPECT_EQ(IdOf(At(tree, "A\\B\\y")), 2);
    EXPECT_EQ(At(tree, "A\\B\\y")->Parent(), b);
    // Top-level nodes have no parent node; the root is only a collection.
    EXPECT_EQ(a->Parent(), nullptr);
}

TEST(HierarchyHelperTest, OddPathsFindTheSameNodes) {
    struct Case {
        std::vector<Item> items;
        std::vector<std::string> walk;
        // One id per entry of the walk, in the same order, with -1 for a node without content. In
        // the case of a file that becomes a folder, {1, 2} means A keeps id 1 after A\x is added
        // below it.
        std::vector<int> ids;
    };
    const std::vector<Case> cases = {
        {{{"A\\x", 1}, {"A\\x", 2}}, {"A", "A\\x"}, {-1, 2}},          // the later content wins
        {{{"A\\\\x", 1}}, {"A", "A\\x"}, {-1, 1}},                       // doubled separator
        {{{"\\A\\x", 1}}, {"A", "A\\x"}, {-1, 1}},                       // leading separator
        {{{"A\\B\\", 1}}, {"A", "A\\B"}, {-1, -1}},                      // trailing: no content
        {{{"A", 1}, {"A\\x", 2}}, {"A", "A\\x"}, {1, 2}},                // a file, then a folder
        {{{"", 1}, {"\\", 2}}, {}, {}},                                   // nothing
    };
    for (const Case& c : cases) {
        auto tree = BuildItems(c.items);
        std::vector<int> ids;
        HierarchyHelper::ForBranch(tree, [&](const NodePtr& node) { ids.push_back(IdOf(node)); });
        // The first path is printed on failure to show which case broke.
        EXPECT_EQ(Walked(tree), c.walk) << c.items[0].path;
        EXPECT_EQ(ids, c.ids) << c.items[0].path;
    }
    auto none = MakeCollection();
    // A null destination has to be tolerated by the call.
    HierarchyHelper::AppendHierarchy<Node>(nullptr, std::vector<Item>{{"A", 1}}, [](const Item& i) { return i.path; });
    EXPECT_TRUE(none->Empty());
}

TEST(HierarchyHelperTest, FindAndRemove) {
    auto tree = Build({"A\\x", "A\\B\\y", "z"});
    // A trailing separator finds nothing even though A\B exists, while the doubled separator on
    // the next line is skipped over.
    EXPECT_EQ(HierarchyHelper::FindHierarchyNode<Node>(tree, "A\\B\\"), nullptr);
    EXPECT_EQ(HierarchyHelper::FindHierarchyNode<Node>(tree, "A\\\\B"), At(tree, "A\\B"));
    EXPECT_EQ(HierarchyHelper::FindHierarchyNode<Node>(tree, ""), nullptr);
    EXPECT_EQ(HierarchyHelper::FindHierarchyNode<Node>(tree, "A\\C"), nullptr);
    EXPECT_EQ(HierarchyHelper::FindHierarchyNode<Node>(nullptr, "A"), nullptr);

    EXPECT_TRUE(HierarchyHelper::RemoveHierarchyNode<Node>(tree, "A\\B\\y"));
    // Removing the last child leaves its folder in place, now empty.
    EXPECT_TRUE(At(tree, "A\\B")->Children()->Empty());
    EXPECT_FALSE(HierarchyHelper::RemoveHierarchyNode<Node>(tree, "A\\B\\y"));
    // The parent folder is missing here, which gives false just as a missing leaf does.
    EXPECT_FALSE(HierarchyHelper::RemoveHierarchyNode<Node>(tree, "Q\\r"));
    EXPECT_FALSE(HierarchyHelper::RemoveHierarchyNode<Node>(tree, ""));
    EXPECT_TRUE(HierarchyHelper::RemoveHierarchyNode<Node>(tree, "z"));
    // The leading separator is ignored, and A goes together with what is left below it. As z is
    // already gone, the tree ends up empty.
    EXPECT_TRUE(HierarchyHelper::RemoveHierarchyNode<Node>(tree, "\\A"));  // the separator first: the top level
    EXPECT_TRUE(tree->Empty());
}

TEST(HierarchyHelperTest, ForBranchWhereIsLazyAndPreOrder) {
    auto tree = BuildItems({{"A\\x", 1}, {"A\\B\\y", 2}, {"z", 3}});
    EXPECT_EQ(Paths(HierarchyHelper::ForBranchWhere(tree).ToVector()),
              (std::vector<std::string>{"A", "A\\x", "A\\B", "A\\B\\y", "z"}));
    EXPECT_EQ(Paths(HierarchyHelper::ForBranchWhere(tree, [](const NodePtr& n) { return n->HasContent(); }).ToVector()),
              (std::vector<std::string>{"A\\x", "A\\B\\y", "z"}));
    // A null collection gives an empty range, so callers need no check of their own.
    EXPECT_TRUE(HierarchyHelper::ForBranchWhere(CollectionPtr()).ToVector().empty());

    // Left early: only what was asked for was visited.
    int asked = 0;
    // The predicate accepts everything and only counts its calls: A is the first, A\x the second,
    // and the loop stops there. A walk that collected its nodes up front would have asked five
    // times.
    for (const NodePtr& node : HierarchyHelper::ForBranchWhere(tree, [&](const NodePtr&) { return ++asked > 0; })) {
        if (node->Path() == "A\\x") {
            break;
        }
    }
    EXPECT_EQ(asked, 2);
}

TEST(HierarchyHelperTest, ACollectionChangedDuringItsWalkFails) {
    auto tree = Build({"A\\x", "A\\y", "b", "c"});
    EXPECT_THROW(HierarchyHelper::ForBranch(tree,
                                            [&](const NodePtr& node) {
                                                if (node->Path() == "A\\x") {
                                                    // Removes A\y while the walk is still among A's
                                                    // children.
                                                    At(tree, "A")->Children()->RemoveAt(1);
                                                }
                                            }),
                 InvalidOperationException);
    EXPECT_THROW(HierarchyHelper::ForBranch(tree,
                                            [&](const NodePtr& node) {
                                                if (node->Path() == "b") {
                                                    // The same rule at the top level, this time for an
                                                    // addition.
                                                    tree->Add(Node::CreateNode<Node>("d", {}, nullptr));
                                                }
                                            }),
                 InvalidOperationException);
    auto range = HierarchyHelper::ForBranchWhere(tree);
    // The iterator starts on A, and one step takes it to the first child.
    auto it = range.begin();
    ++it;  // A\x
    // The change itself succeeds; it is the iterator's next step that throws, because it still
    // stands in the cleared collection.
    At(tree, "A")->Children()->Clear();
    EXPECT_THROW(++it, InvalidOperationException);
    // Changing a node's content or a collection already left is fine.
    EXPECT_NO_THROW(HierarchyHelper::ForBranch(tree, [](const NodePtr& node) { node->SetContent(1); }));
}

TEST(HierarchyHelperTest, CollectionsIndexNamesAndNodes) {
    // Large enough to be indexed; duplicates of a name: the first in order wins.
    auto list = MakeCollection();
    std::vector<NodePtr> nodes;
    for (int i = 0; i < 40; ++i) {
        // The names repeat after 30, so nodes 0 to 9 share theirs with nodes 30 to 39; nodes 5 and
        // 35 are both "n5".
        nodes.push_back(Node::CreateNode<Node>("n" + std::to_string(i % 30), {}, nullptr));
        list->Add(nodes.back());
    }
    EXPECT_EQ(list->FindByName("n5"), nodes[5].get());
    EXPECT_EQ(list->IndexOf(nodes[35].get()), 35);
    list->RemoveAt(5);
    EXPECT_EQ(list->FindByName("n5"), nodes[35].get());  // the next one of that name
    // Removing index 5 shifts everything behind it down by one, so node 35 is now at 34. A lookup
    // that kept old positions would still answer 35.
    EXPECT_EQ(list->IndexOf(nodes[35].get()), 34);
    list->Insert(0, nodes[5]);
    EXPECT_EQ(list->FindByName("n5"), nodes[5].get());
    // Node 39 went down to 38 with the removal and returns to 39 with the insertion at the front.
    EXPECT_EQ(list->IndexOf(nodes[39].get()), 39);
    list->Move(0, 39);
    EXPECT_EQ(list->IndexOf(nodes[5].get()), 39);
    // With node 5 moved to the end, node 35 comes first again among those named "n5".
    EXPECT_EQ(list->FindByName("n5"), nodes[35].get());
    // Contains goes by identity: another node with a name already in the list does not count.
    EXPECT_FALSE(list->Contains(Node::CreateNode<Node>("n1", {}, nullptr).get()));
    EXPECT_EQ(list->FindByName("missing"), nullptr);
    EXPECT_THROW(list->Add(nullptr), Orvel::Utils::ArgumentNullException);
    // The list holds 40 nodes again, so 40 is the first index out of range.
    EXPECT_THROW(list->RemoveAt(40), Orvel::Utils::ArgumentOutOfRangeException);
}

namespace {

// Stores paths as text, so a report stays comparable whatever later happens to the nodes.
struct Recorder : ICollectionObserver {
    struct Report {
        CollectionChangeAction action;
        std::vector<std::string> newItems;
        std::vector<std::string> oldItems;
        int newIndex;
        int oldIndex;
    };
    void OnCollectionChanged(HierarchyCollection&, const CollectionChangedEventArgs& e) override {
        reports.push_back({e.Action, Paths(e.NewItems), Paths(e.OldItems), e.NewStartingIndex, e.OldStartingIndex});
    }
    std::vector<Report> reports;
};

}  // namespace

TEST(HierarchyHelperTest, ChangesAreReportedInRuns) {
    auto list = Build({"a", "b", "c", "d", "e", "f"});
    Recorder recorder;
    list->AddObserver(&recorder);
    // The matches form two runs, b-c and f. The later run is reported first, so the index 1 given
    // for b-c is right both before and after f is gone.
    EXPECT_EQ(list->RemoveWhere([](const NodePtr& n) { return n->Path() == "b" || n->Path() == "c" || n->Path() == "f"; }),
              3u);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"a", "d", "e"}));
    ASSERT_EQ(recorder.reports.size(), 2u);
    EXPECT_EQ(recorder.reports[0].oldItems, (std::vector<std::string>{"f"}));
    EXPECT_EQ(recorder.reports[0].oldIndex, 5);
    EXPECT_EQ(recorder.reports[1].oldItems, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(recorder.reports[1].oldIndex, 1);

    recorder.reports.clear();
    // The argument is the complete new order, made of the nodes already in the list: [a, d, e]
    // becomes [e, a, d].
    list->Reorder({(*list)[2], (*list)[0], (*list)[1]});
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"e", "a", "d"}));
    // Naming one node twice and leaving another out is refused, and no report is sent: the count
    // below covers only the reorder, the replace and the clear.
    EXPECT_THROW(list->Reorder({(*list)[0], (*list)[0], (*list)[1]}), Orvel::Utils::ArgumentException);
    list->Replace(1, Node::CreateNode<Node>("q", {}, nullptr));
    list->Clear();
    ASSERT_EQ(recorder.reports.size(), 3u);
    EXPECT_EQ(recorder.reports[0].action, CollectionChangeAction::Reorder);
    EXPECT_EQ(recorder.reports[1].action, CollectionChangeAction::Replace);
    EXPECT_EQ(recorder.reports[1].oldItems, (std::vector<std::string>{"a"}));
    EXPECT_EQ(recorder.reports[1].newItems, (std::vector<std::string>{"q"}));
    EXPECT_EQ(recorder.reports[2].action, CollectionChangeAction::Reset);
    // A reset still carries the old items, so an observer can let go of them after the collection
    // is empty.
    EXPECT_EQ(recorder.reports[2].oldItems, (std::vector<std::string>{"e", "q", "d"}));
    // The list holds a raw pointer to the recorder, which is declared later and therefore
    // destroyed first.
    list->RemoveObserver(&recorder);
}

TEST(HierarchyHelperTest, APathOverTheLimitIsLeftOutAndLogged) {
    std::vector<std::string> lines;
    setenv("RIVULO_DEBUG", "1", 1);
    // The variable takes effect through this reload, so it has to be set beforehand.
    Rivulo::Platform::Logger::ReloadFromEnvironment();
    Rivulo::Platform::Logger::SetSink([&](std::string_view line) { lines.emplace_back(line); });

    std::string deep;
    for (int i = 0; i < 100000; ++i) {
        // 100000 one-letter pieces and 99999 separators make the 199999 bytes expected in the log.
        deep += (i == 0 ? "" : "\\") + std::string("d");
    }
    std::string limit(HierarchyHelper::MaxPathBytes, 'x');
    // A path of exactly the limit is kept and one byte more is left out, while the short path
    // after them is still built.
    auto tree = Build({deep, limit, limit + "y", "ok"});

    // The sink refers to a local vector, so it is removed before the assertions, one of which can
    // leave the test early.
    Rivulo::Platform::Logger::SetSink({});
    unsetenv("RIVULO_DEBUG");
    Rivulo::Platform::Logger::ReloadFromEnvironment();
    EXPECT_EQ(Paths(tree), (std::vector<std::string>{limit, "ok"}));
    // One line for each rejected path; being fatal, this check also guards the indexing below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("199999 bytes"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("4097 bytes"), std::string::npos) << lines[1];
}

TEST(HierarchyHelperTest, AChainOfAnyDepthIsWalkedAndTakenApartWithoutRecursion) {
    constexpr int depth = 100000;
    // Deep enough that one stack frame per level would be likely to exhaust the stack.
    auto [root, deepest] = MakeChain(depth);
    size_t walked = 0;
    HierarchyHelper::ForBranch(root, [&](const NodePtr&) { ++walked; });
    EXPECT_EQ(walked, static_cast<size_t>(depth));
    // Only the last node of the chain has no children.
    EXPECT_EQ(HierarchyHelper::ForBranchWhere(root, [](const NodePtr& n) { return !n->HasChildren(); }).ToVector().size(), 1u);
    std::weak_ptr<IHierarchyNode> watch = deepest;
    // Dropped first, so that the chain hangs on the root alone. The weak pointer then expires only
    // if releasing the root frees the nodes down to the last, with no ownership cycle between
    // parents and children.
    deepest.reset();
    root.reset();
    EXPECT_TRUE(watch.expired());
}
