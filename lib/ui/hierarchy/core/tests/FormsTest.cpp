#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/ui/hierarchy/core/AcceptorForms.h"
#include "lib/ui/hierarchy/core/ToggleHierarchyComponent.h"
#include "lib/ui/hierarchy/core/tests/FakeViews.h"
#include "lib/utils/Tools.h"

using namespace Orvel::UI::UWP::Hierarchy;
using namespace Orvel::UI::UWP::Hierarchy::Testing;
using namespace Orvel::UI::UWP::Forms;

namespace {

// Counts what reaches the form's hooks.
class CountingForm : public BaseForm {
public:
    std::vector<std::string> log;

protected:
    void OnHierarchyChanged() override {
        log.push_back("hierarchy");
        BaseForm::OnHierarchyChanged();
    }
    void OnItemsAdded(std::span<const NodePtr> items) override {
        log.push_back("added " + Join(items));
    }
    void OnItemsRemoved(std::span<const NodePtr> items) override { log.push_back("removed " + Join(items)); }
    void OnItemsReset() override { log.push_back("reset"); }

private:
    static std::string Join(std::span<const NodePtr> items) {
        std::string text;
        for (const std::string& path : Paths(items)) {
            text += (text.empty() ? "" : ",") + path;
        }
        return text;
    }
};

NodePtr NewNode(const std::string& path, const NodePtr& parent, bool content = true) {
    return Node::CreateNode<Node>(path, content ? std::any(1) : std::any(), parent);
}

}  // namespace

TEST(BaseFormTest, FollowsEveryCollectionOfTheTree) {
    auto tree = Build({"A\\B\\C\\f", "g"});  // the root and three levels of folders' children
    CountingForm form;
    FakeTreeView view;
    form.SetItemsControl(&view);
    form.SetHierarchySource(tree);
    // Root, A, B, C, and the two files' (empty) children.
    EXPECT_EQ(form.FollowedCollections(), 6u);
    EXPECT_EQ(view.source, tree);

    NodePtr f = At(tree, "A\\B\\C\\f");
    auto sub = NewNode("A\\B\\C\\f\\s", f, false);
    sub->Children()->Add(NewNode("A\\B\\C\\f\\s\\t", sub));
    f->Children()->Add(sub);
    EXPECT_EQ(form.log.back(), "added A\\B\\C\\f\\s");
    EXPECT_TRUE(form.Follows(sub->Children().get()));
    EXPECT_EQ(form.FollowedCollections(), 8u);

    At(tree, "A")->Children()->Move(0, 0);
    tree->Move(0, 1);  // moves are not reported
    EXPECT_EQ(form.log.size(), 2u);

    form.SetHierarchySource(nullptr);
    EXPECT_EQ(form.FollowedCollections(), 0u);
    EXPECT_EQ(tree->ObserverCount(), 0u);
    EXPECT_EQ(std::count(form.log.begin(), form.log.end(), "hierarchy"), 2);
    EXPECT_EQ(form.Owner(), nullptr);
}

TEST(BaseFormTest, ResetsAndReplacesLeaveExactlyTheOldSubtrees) {
    auto tree = Build({"A\\x", "A\\y\\z", "B\\w"});
    CountingForm form;
    form.SetHierarchySource(tree);
    NodePtr a = At(tree, "A");
    NodePtr y = At(tree, "A\\y");
    const size_t all = form.FollowedCollections();

    // A reset below the root is a removal of its old items; the rest stays followed.
    a->Children()->Clear();
    EXPECT_EQ(form.log.back(), "removed A\\x,A\\y");
    EXPECT_FALSE(form.Follows(y->Children().get()));
    EXPECT_TRUE(form.Follows(a->Children().get()));
    EXPECT_TRUE(form.Follows(At(tree, "B")->Children().get()));
    EXPECT_EQ(form.FollowedCollections(), all - 3);  // those of x, y and z

    // Replace: the old item leaves, then the new one comes.
    NodePtr b = At(tree, "B");
    auto c = NewNode("C", nullptr, false);
    c->Children()->Add(NewNode("C\\v", c));
    tree->Replace(1, c);
    EXPECT_EQ(form.log[form.log.size() - 2], "removed B");
    EXPECT_EQ(form.log.back(), "added C");
    EXPECT_FALSE(form.Follows(b->Children().get()));
    EXPECT_TRUE(form.Follows(c->Children().get()));
    b->Children()->Clear();
    EXPECT_EQ(form.log.back(), "added C");  // no longer heard

    // A reset of the root: reset, the root itself still followed.
    tree->ResetTo({NewNode("n", nullptr)});
    EXPECT_EQ(form.log[form.log.size() - 2], "reset");
    EXPECT_EQ(form.log.back(), "added n");
    EXPECT_TRUE(form.Follows(tree.get()));
    EXPECT_FALSE(form.Follows(c->Children().get()));
    EXPECT_EQ(form.FollowedCollections(), 2u);
}

class ToggleFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree = Build({"R\\F\\f1", "R\\F\\f2", "R\\F\\S\\f3", "R\\g"});
        form.SetItemsControl(&view);
        owner.Own({&form}, tree);
    }
    CollectionPtr tree;
    FakeTreeView view;  // outlives the form that listens to it
    ToggleForm form;
    FakeOwner owner;
};

TEST_F(ToggleFormTest, CheckingAFolderChecksItsSubtreeAndWorksOutItsAncestors) {
    view.Click(At(tree, "R\\F"), ToggleState::Checked);
    ASSERT_EQ(owner.reports.size(), 1u);
    EXPECT_EQ(Paths(owner.reports[0]),
              (std::vector<std::string>{"R\\F", "R\\F\\f1", "R\\F\\f2", "R\\F\\S", "R\\F\\S\\f3", "R"}));
    EXPECT_EQ(StateOf(tree, "R\\F\\S\\f3"), ToggleState::Checked);
    EXPECT_EQ(StateOf(tree, "R"), ToggleState::Indeterminate);  // g is not checked
    // The view shows the new states, and its own reports of them were not taken for clicks.
    EXPECT_EQ(view.ContainerState(At(tree, "R\\F\\S\\f3").get()), ToggleState::Checked);
    EXPECT_EQ(view.ContainerState(At(tree, "R").get()), ToggleState::Indeterminate);
    EXPECT_EQ(owner.reports.size(), 1u);

    view.Click(At(tree, "R\\g"), ToggleState::Checked);
    EXPECT_EQ(StateOf(tree, "R"), ToggleState::Checked);
    view.Click(At(tree, "R\\F\\f1"), ToggleState::Unchecked);
    EXPECT_EQ(StateOf(tree, "R\\F"), ToggleState::Indeterminate);
    EXPECT_EQ(StateOf(tree, "R"), ToggleState::Indeterminate);
    EXPECT_EQ(Paths(owner.reports.back()), (std::vector<std::string>{"R\\F\\f1", "R\\F", "R"}));
}

TEST_F(ToggleFormTest, ChildrenStatesDecideTheFolder) {
    NodePtr s = At(tree, "R\\F\\S");
    At(tree, "R\\F\\S\\f3")->Toggle()->SetState(ToggleState::Indeterminate);
    EXPECT_EQ(ToggleRules::GetChildrenState(s.get()), ToggleState::Indeterminate);
    EXPECT_EQ(ToggleRules::GetChildrenState(At(tree, "R\\g").get()), ToggleState::Unchecked);  // no children
    EXPECT_EQ(ToggleRules::GetChildrenState(nullptr), ToggleState::Unchecked);
    // Children without toggle components count for nothing.
    auto plain = MakeCollection();
    plain->Add(HierarchyContentNode<>::CreateNode<HierarchyContentNode<>>("p", {}, nullptr));
    Node folder;
    folder.SetChildren(plain);
    folder.Toggle()->SetState(ToggleState::Checked);
    EXPECT_EQ(ToggleRules::GetChildrenState(&folder), ToggleState::Unchecked);
}

TEST_F(ToggleFormTest, FrozenReportsAndApplyChangesChangeNothing) {
    form.SetFreezeToggleState(true);
    view.Click(At(tree, "R\\F"), ToggleState::Checked);
    EXPECT_EQ(StateOf(tree, "R\\F"), ToggleState::Unchecked);
    EXPECT_TRUE(owner.reports.empty());
    form.SetFreezeToggleState(false);

    At(tree, "R\\g")->Toggle()->SetState(ToggleState::Checked);
    std::vector<NodePtr> g{At(tree, "R\\g")};
    form.ApplyChanges(g);  // the view reports the change; the form does not feed it back
    EXPECT_EQ(view.ContainerState(g[0].get()), ToggleState::Checked);
    EXPECT_EQ(StateOf(tree, "R"), ToggleState::Unchecked);
    EXPECT_TRUE(owner.reports.empty());
}

TEST_F(ToggleFormTest, AddedAndRemovedNodesUpdateTheirParentsHereOnly) {
    view.Click(At(tree, "R\\F\\S"), ToggleState::Checked);
    EXPECT_EQ(StateOf(tree, "R\\F"), ToggleState::Indeterminate);
    const size_t reports = owner.reports.size();
    NodePtr f = At(tree, "R\\F");
    f->Children()->Remove(At(tree, "R\\F\\f1").get());
    f->Children()->Remove(At(tree, "R\\F\\f2").get());
    EXPECT_EQ(StateOf(tree, "R\\F"), ToggleState::Checked);
    EXPECT_EQ(view.ContainerState(f.get()), ToggleState::Checked);
    EXPECT_EQ(owner.reports.size(), reports);  // the owner is not told
    auto added = NewNode("R\\F\\f4", f);
    f->Children()->Add(added);
    EXPECT_EQ(StateOf(tree, "R\\F"), ToggleState::Indeterminate);
}

TEST_F(ToggleFormTest, AListSelectionChecksAndAnIndeterminateNodeShowsUnselected) {
    FakeListView list;
    ToggleForm listForm;
    listForm.SetItemsControl(&list);
    owner.Own({&form, &listForm}, tree);
    list.source = MakeCollection();
    for (const char* path : {"R\\F\\f1", "R\\F\\f2", "R\\F\\S\\f3", "R\\g", "R\\F"}) {
        list.source->Add(At(tree, path));
    }
    list.Select({At(tree, "R\\F\\f1"), At(tree, "R\\F\\f2"), At(tree, "R\\g")});
    EXPECT_EQ(StateOf(tree, "R\\F\\f1"), ToggleState::Checked);
    EXPECT_EQ(StateOf(tree, "R\\F"), ToggleState::Indeterminate);
    EXPECT_EQ(StateOf(tree, "R"), ToggleState::Indeterminate);
    EXPECT_FALSE(list.selected.contains(At(tree, "R\\F").get()));
    EXPECT_EQ(view.ContainerState(At(tree, "R\\F").get()), ToggleState::Indeterminate);  // the other form too
    // Each changed node once, the ancestors after the touched ones.
    EXPECT_EQ(Paths(owner.reports.back()), (std::vector<std::string>{"R\\F\\f1", "R\\F\\f2", "R\\g", "R\\F", "R"}));

    list.Select({}, {At(tree, "R\\g")});
    EXPECT_EQ(StateOf(tree, "R\\g"), ToggleState::Unchecked);

    // The tree's change reaches the list: f3 checked completes F, which becomes selected.
    view.Click(At(tree, "R\\F\\S\\f3"), ToggleState::Checked);
    EXPECT_EQ(StateOf(tree, "R\\F"), ToggleState::Checked);
    EXPECT_TRUE(list.selected.contains(At(tree, "R\\F").get()));
    EXPECT_TRUE(list.selected.contains(At(tree, "R\\F\\S\\f3").get()));
    EXPECT_EQ(StateOf(tree, "R\\g"), ToggleState::Unchecked);  // the list's own writes did not loop back
    owner.forms = {&form};  // the list form goes before the owner
}

TEST_F(ToggleFormTest, ForceUpdateReportsEveryToggleNode) {
    form.OnForceUpdate();
    ASSERT_EQ(owner.reports.size(), 1u);
    EXPECT_EQ(owner.reports[0].size(), 7u);
}

TEST(AcceptorFormTest, ListAcceptorDecidesOncePerChange) {
    auto tree = Build({"A\\x", "A\\B\\y", "z"});
    FakeTreeView view;
    AcceptorForm form;
    form.SetAcceptor(std::make_shared<ListAcceptor>());
    form.SetItemsControl(&view);
    EXPECT_EQ(view.host, &form);
    form.SetHierarchySource(tree);
    for (const char* path : {"A\\x", "A\\B\\y", "z"}) {
        EXPECT_TRUE(At(tree, path)->Acceptor()->IsAcceptedOrDefault(&form, false)) << path;
    }
    for (const char* path : {"A", "A\\B"}) {
        EXPECT_FALSE(At(tree, path)->Acceptor()->IsAcceptedOrDefault(&form, true)) << path;
    }
    EXPECT_EQ(view.source, tree);

    // A tree form records what it was asked to look at: nothing changes on a second force update.
    FakeTreeView view2;
    TreeForm tree2;
    tree2.SetAcceptor(std::make_shared<ListAcceptor>());
    tree2.SetItemsControl(&view2);
    tree2.SetHierarchySource(tree);
    ASSERT_EQ(view2.updated.size(), 1u);
    EXPECT_TRUE(view2.updated[0].empty());  // the first run decides all five: the whole view again
    tree2.OnForceUpdate();
    EXPECT_EQ(view2.updated.size(), 1u);

    // A file below a folder: the file and its parent are examined, only the file is new.
    NodePtr a = At(tree, "A");
    a->Children()->Add(NewNode("A\\w", a));
    ASSERT_EQ(view2.updated.size(), 2u);
    EXPECT_EQ(view2.updated[1], (std::vector<std::string>{"A", "A\\w"}));  // its ancestors, then it

    // Other acceptors over the same nodes keep their own decisions.
    AcceptorForm roots;
    roots.SetAcceptor(std::make_shared<RootListAcceptor>());
    roots.SetHierarchySource(tree);
    EXPECT_TRUE(At(tree, "z")->Acceptor()->IsAcceptedOrDefault(&roots, false));
    EXPECT_FALSE(At(tree, "A\\x")->Acceptor()->IsAcceptedOrDefault(&roots, true));
    EXPECT_FALSE(At(tree, "A")->Acceptor()->IsAcceptedOrDefault(&roots, true));
    EXPECT_TRUE(At(tree, "A\\x")->Acceptor()->IsAcceptedOrDefault(&form, false));
}

TEST(ListFormTest, ShowsAcceptedFilesInNaturalOrder) {
    auto tree = Build({"b10", "b9", "a\\c2", "a\\c10"});
    FakeListView list;
    ListForm form;
    form.SetAcceptor(std::make_shared<ListAcceptor>());
    form.SetItemsControl(&list);
    form.SetHierarchySource(tree);
    EXPECT_EQ(Paths(list.source), (std::vector<std::string>{"a\\c2", "a\\c10", "b9", "b10"}));

    // A file added later is appended.
    NodePtr a = At(tree, "a");
    a->Children()->Add(NewNode("a\\c1", a));
    EXPECT_EQ(Paths(list.source), (std::vector<std::string>{"a\\c2", "a\\c10", "b9", "b10", "a\\c1"}));

    // A file that gains children stops being a file once decided again.
    NodePtr b9 = At(tree, "b9");
    b9->Children()->Add(NewNode("b9\\inner", b9));
    EXPECT_EQ(Paths(list.source), (std::vector<std::string>{"a\\c2", "a\\c10", "b10", "a\\c1", "b9\\inner"}));

    // Removing a folder removes its files.
    tree->Remove(a.get());
    EXPECT_EQ(Paths(list.source), (std::vector<std::string>{"b10", "b9\\inner"}));

    // A folder cleared leaves the rest listed; a reset of the root empties the list.
    b9->Children()->Clear();
    EXPECT_EQ(Paths(list.source), (std::vector<std::string>{"b10", "b9"}));
    tree->Clear();
    EXPECT_TRUE(list.source->Empty());
}

TEST(ListFormTest, ASortOnKeysGivesTheNaturalOrder) {
    auto tree = Build({"x\\File2", "x\\file10", "x\\file1", "x\\file02", "x\\file2", "a", "x\\é", "x\\E", "x\\_1"});
    std::vector<NodePtr> nodes = HierarchyHelper::ForBranchWhere(tree).ToVector();
    std::vector<NodePtr> expected = nodes;
    std::stable_sort(expected.begin(), expected.end(), [](const NodePtr& l, const NodePtr& r) {
        return Orvel::Utils::Tools::AlphaNumericCompare(l->Path(), r->Path()) < 0;
    });
    ListForm::SortByPath(nodes);
    EXPECT_EQ(Paths(nodes), Paths(expected));
}

TEST(TreeFormTest, FoldersComeFirstAtEveryLevel) {
    // [f1, x, F2, y] with F2 = [z, G], G a folder.
    auto tree = Build({"f1", "x", "F2\\z", "F2\\G\\g", "y"});
    FakeTreeView view;
    TreeForm form;
    form.SetItemsControl(&view);
    form.SetHierarchySource(tree);
    EXPECT_EQ(Paths(tree), (std::vector<std::string>{"F2", "f1", "x", "y"}));
    EXPECT_EQ(Paths(At(tree, "F2")->Children()), (std::vector<std::string>{"F2\\G", "F2\\z"}));

    auto two = Build({"F1\\a", "a", "F2\\b"});
    TreeForm::SortFolders(two);
    EXPECT_EQ(Paths(two), (std::vector<std::string>{"F1", "F2", "a"}));

    // A folder with no children sorts as a file.
    auto empty = Build({"e", "F\\q"});
    At(empty, "F")->Children()->Clear();
    TreeForm::SortFolders(empty);
    EXPECT_EQ(Paths(empty), (std::vector<std::string>{"e", "F"}));
}

TEST(SeparatorFormTest, TheLeftSelectionShowsItsChildrenOnTheRight) {
    auto tree = Build({"F\\a", "F\\b", "file"});
    FakeTreeView leftView;
    FakeListView rightList;
    SeparatorForm separator;
    TreeForm left;
    left.SetItemsControl(&leftView);
    ListForm right;
    right.SetItemsControl(&rightList);
    separator.SetLeftForm(&left);
    separator.SetRightForm(&right);
    FakeOwner owner;
    owner.Own({&separator}, tree);
    EXPECT_EQ(left.Owner(), &owner);
    EXPECT_EQ(right.HierarchySource(), tree);

    leftView.Select(nullptr, At(tree, "F"));
    EXPECT_EQ(right.HierarchySource(), At(tree, "F")->Children());
    EXPECT_EQ(Paths(rightList.source), (std::vector<std::string>{"F\\a", "F\\b"}));
    leftView.Select(At(tree, "F"), At(tree, "file"));
    EXPECT_EQ(right.HierarchySource(), At(tree, "file")->Children());  // the file's empty children
    EXPECT_TRUE(rightList.source->Empty());

    // While the right side's hierarchy is swapped, its reports change no state.
    right.SetFreezeToggleState(true);
    rightList.Select({At(tree, "F\\a")});
    EXPECT_EQ(StateOf(tree, "F\\a"), ToggleState::Unchecked);
    right.SetFreezeToggleState(false);

    // Check marks pass to both sides.
    std::vector<NodePtr> checked{At(tree, "F")};
    separator.UpdateToggles({}, checked, {});
    EXPECT_EQ(StateOf(tree, "F\\b"), ToggleState::Checked);
    EXPECT_EQ(leftView.ContainerState(At(tree, "F\\b").get()), ToggleState::Checked);
}

TEST(ToggleComponentTest, ChecksThroughTheFormsAndListsLazily) {
    auto tree = Build({"R\\a", "R\\b", "c"});
    FakeTreeView view;
    ToggleForm form;
    form.SetItemsControl(&view);
    FakeOwner owner;
    owner.Own({&form}, tree);
    ToggleHierarchyComponent component;
    component.SetComponentOwner(&owner);

    auto checked = component.CheckedItems();
    EXPECT_TRUE(checked.ToVector().empty());
    component.CheckItem(At(tree, "R\\a"));
    EXPECT_EQ(Paths(checked.ToVector()), (std::vector<std::string>{"R\\a"}));
    EXPECT_EQ(Paths(component.IndeterminateItems().ToVector()), (std::vector<std::string>{"R"}));
    EXPECT_EQ(view.ContainerState(At(tree, "R").get()), ToggleState::Indeterminate);

    // A node without a toggle component: nothing changes, no form is called.
    const size_t reports = owner.reports.size();
    component.CheckItem(HierarchyContentNode<>::CreateNode<HierarchyContentNode<>>("q", {}, nullptr));
    component.CheckItem(nullptr);
    EXPECT_EQ(owner.reports.size(), reports);

    component.CheckedAllToggles();
    EXPECT_EQ(Paths(component.CheckedItems().ToVector()), (std::vector<std::string>{"R", "R\\a", "R\\b", "c"}));
    EXPECT_EQ(view.ContainerState(At(tree, "R\\b").get()), ToggleState::Checked);
    component.UncheckedAllToggles();
    EXPECT_EQ(component.UncheckedItems().ToVector().size(), 4u);

    component.SetComponentOwner(nullptr);
    EXPECT_TRUE(component.CheckedItems().ToVector().empty());
    component.CheckItem(At(tree, "c"));  // only the node's own state
    EXPECT_EQ(StateOf(tree, "c"), ToggleState::Checked);
    EXPECT_EQ(StateOf(tree, "R"), ToggleState::Unchecked);
}

TEST(FormsDepthTest, AChainOfAnyDepthIsCheckedAndLeft) {
    constexpr int depth = 100000;
    auto [root, deepest] = MakeChain(depth);
    {
        ToggleForm form;
        FakeOwner owner;
        owner.Own({&form}, root);
        EXPECT_EQ(form.FollowedCollections(), static_cast<size_t>(depth) + 1);
        std::vector<NodePtr> top{(*root)[0]};
        form.UpdateToggles({}, top, {});
        EXPECT_EQ(deepest->Toggle()->State(), ToggleState::Checked);
        std::vector<NodePtr> last{deepest};
        form.UpdateToggles(last, {}, {});
        ASSERT_EQ(owner.reports.back().size(), static_cast<size_t>(depth));
        EXPECT_EQ((*root)[0]->Toggle()->State(), ToggleState::Unchecked);  // one child, now unchecked
        root->Clear();
        EXPECT_EQ(form.FollowedCollections(), 1u);
    }
    deepest.reset();
}
