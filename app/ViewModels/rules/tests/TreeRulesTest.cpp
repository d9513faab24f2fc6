// The file tree's rules: the tree over paths, and the flattening of chosen nodes into items.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/ViewModels/rules/TreeRules.h"

namespace Rivulo::ViewModels::Rules {
namespace {

struct Item {
    std::string path;
};
using ItemPtr = std::shared_ptr<Item>;
using Node = Tree::HierarchyNode<>;

std::vector<ItemPtr> Items(std::initializer_list<const char*> paths) {
    std::vector<ItemPtr> items;
    for (const char* path : paths) {
        items.push_back(std::make_shared<Item>(Item{path}));
    }
    return items;
}

Tree::CollectionPtr Build(const std::vector<ItemPtr>& items) {
    return BuildTree<Node, Item>(std::span<const ItemPtr>(items), [](const Item& item) -> const std::string& { return item.path; });
}

std::vector<std::string> PathsOf(const std::vector<ItemPtr>& items) {
    std::vector<std::string> paths;
    for (const auto& item : items) {
        paths.push_back(item ? item->path : "<none>");
    }
    return paths;
}

std::span<const Tree::NodePtr> Nodes(const Tree::CollectionPtr& collection) { return collection->Items(); }

TEST(TreeRulesTest, FoldersAreMadeOnceInTheOrderMetAndOnlyFilesHoldItems) {
    const auto items = Items({"a\\x.mkv", "b.txt", "a\\y.srt"});
    const auto tree = Build(items);
    ASSERT_EQ(tree->Count(), 2u);
    const auto& a = (*tree)[0];
    EXPECT_EQ(a->NodeName(), "a");
    EXPECT_EQ(ContentAs<Item>(a), nullptr);
    ASSERT_EQ(a->Children()->Count(), 2u);
    EXPECT_EQ((*a->Children())[0]->NodeName(), "x.mkv");
    EXPECT_EQ((*a->Children())[0]->Path(), "a\\x.mkv");
    EXPECT_EQ(ContentAs<Item>((*a->Children())[1]), items[2]);
    EXPECT_EQ((*tree)[1]->NodeName(), "b.txt");
    EXPECT_EQ(ContentAs<Item>((*tree)[1]), items[1]);
    // Only the three leaves carry an item.
    EXPECT_EQ(PathsOf(FlattenTree<Item>(Nodes(tree))), (std::vector<std::string>{"<none>", "a\\x.mkv", "a\\y.srt", "b.txt"}));
}

TEST(TreeRulesTest, OneFileNoneAndNullItems) {
    const auto single = Items({"movie.mkv"});
    const auto one = Build(single);
    ASSERT_EQ(one->Count(), 1u);
    EXPECT_EQ(ContentAs<Item>((*one)[0]), single[0]);

    auto withNull = Items({"a.txt"});
    withNull.push_back(nullptr);
    EXPECT_EQ(Build(withNull)->Count(), 1u);
    EXPECT_EQ(Build({})->Count(), 0u);
    EXPECT_EQ(ContentAs<Item>(nullptr), nullptr);
    // Content of another type counts as none.
    auto other = std::make_shared<Node>();
    other->SetContent(std::any(std::string("not an item")));
    EXPECT_EQ(ContentAs<Item>(other), nullptr);
}

TEST(TreeRulesTest, FlatteningForCommands) {
    const auto items = Items({"a\\x.mkv", "a\\y.srt", "b.txt", "a\\c\\z.txt"});
    const auto tree = Build(items);
    const auto& a = (*tree)[0];
    // A folder's menu passes its children: its files in tree order, the subfolder's after its own.
    EXPECT_EQ(PathsOf(FlattenTreeWithoutNull<Item>(Nodes(a->Children()))),
              (std::vector<std::string>{"a\\x.mkv", "a\\y.srt", "a\\c\\z.txt"}));
    // The folder and one of its files both ticked: the file once, where it was first met.
    const auto& y = (*a->Children())[1];
    std::vector<Tree::NodePtr> ticked{y, a, (*tree)[1]};
    EXPECT_EQ(PathsOf(FlattenTreeWithoutNull<Item>(ticked)),
              (std::vector<std::string>{"a\\y.srt", "a\\x.mkv", "a\\c\\z.txt", "b.txt"}));
    // The same list with none and repeats kept.
    EXPECT_EQ(FlattenTree<Item>(ticked).size(), 7u);
    // The nodes' own items only, not followed into children.
    EXPECT_EQ(PathsOf(ItemsOf<Item>(ticked, false)), (std::vector<std::string>{"a\\y.srt", "<none>", "b.txt"}));
    EXPECT_EQ(PathsOf(ItemsOf<Item>(ticked, true)), (std::vector<std::string>{"a\\y.srt", "b.txt"}));
    EXPECT_TRUE(FlattenTreeWithoutNull<Item>(std::span<const Tree::NodePtr>()).empty());
}

TEST(TreeRulesTest, ManyFilesTickedTwiceComeOnceInTreeOrder) {
    // Enough files that the set of files met grows several times.
    std::vector<ItemPtr> items;
    for (int i = 0; i < 500; ++i) {
        items.push_back(std::make_shared<Item>(Item{"d" + std::to_string(i % 7) + "\\f" + std::to_string(i)}));
    }
    const auto tree = Build(items);
    std::vector<Tree::NodePtr> ticked(tree->Items().begin(), tree->Items().end());
    for (const auto& folder : tree->Items()) {
        ticked.insert(ticked.end(), folder->Children()->Items().begin(), folder->Children()->Items().end());
    }
    const auto flat = FlattenTreeWithoutNull<Item>(ticked);
    ASSERT_EQ(flat.size(), items.size());
    EXPECT_EQ(flat.front(), items[0]);  // d0\f0, the first file of the first folder
    EXPECT_EQ(flat[1], items[7]);
    std::vector<const Item*> seen;
    for (const auto& item : flat) {
        seen.push_back(item.get());
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

}  // namespace
}  // namespace Rivulo::ViewModels::Rules
