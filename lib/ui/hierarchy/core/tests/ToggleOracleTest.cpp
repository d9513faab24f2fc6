/*
 * Drives a tree form and a list form over one shared hierarchy with a thousand random user
 * actions, and compares the outcome with an independent calculation. Each step saves every node's
 * state, performs one click or one list selection, then checks the folders, both views and the
 * owner's report against the model. The forms must be attached to their views and handed to the
 * owner before the first step, since the owner supplies the tree and collects the reports.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/ui/hierarchy/core/AcceptorForms.h"
#include "lib/ui/hierarchy/core/tests/FakeViews.h"

using namespace Orvel::UI::UWP::Hierarchy;
using namespace Orvel::UI::UWP::Hierarchy::Testing;
using namespace Orvel::UI::UWP::Forms;

namespace {

// A folder agrees with its children: the state they all have, Indeterminate when they differ;
// worked out from the leaves up, without the forms' rules.
ToggleState Expected(const NodePtr& node) {
    // A leaf has nothing to be worked out from, so its own state is the ground truth.
    if (!node->HasChildren()) {
        return node->Toggle()->State();
    }
    std::set<ToggleState> states;
    for (const NodePtr& child : *node->Children()) {
        states.insert(Expected(child));
    }
    // Equal children collapse to one entry in the set. Checked and Unchecked children give two
    // entries and so Indeterminate; a single Indeterminate child gives Indeterminate through the
    // first branch.
    return states.size() == 1 ? *states.begin() : ToggleState::Indeterminate;
}

}  // namespace

// Random clicks in the tree and random selections in the list, over a random tree: after each,
// every folder equals the recomputation, both views show the model, and the owner heard every
// changed node exactly once.
TEST(ToggleOracleTest, EveryChangeLeavesTheTreeConsistent) {
    // The fixed seed repeats the same tree and the same actions on every run, so a step number in
    // a failure message can be reproduced.
    std::mt19937 random(20261219);
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i) {
        std::string path;
        const int depth = 1 + static_cast<int>(random() % 4);
        for (int d = 0; d < depth; ++d) {
            path += "d" + std::to_string(random() % 3) + "\\";
        }
        // The running index keeps the 300 paths distinct, and the "f" prefix keeps a file from
        // sharing a name with a "d" folder. Every path therefore ends in a leaf.
        paths.push_back(path + "f" + std::to_string(i));
    }
    auto tree = Build(paths);
    std::vector<NodePtr> all = HierarchyHelper::ForBranchWhere(tree).ToVector();
    std::vector<NodePtr> files;
    for (const NodePtr& node : all) {
        if (!node->HasChildren()) {
            files.push_back(node);
        }
    }

    FakeTreeView treeView;
    FakeListView listView;
    TreeForm treeForm;
    treeForm.SetItemsControl(&treeView);
    ListForm listForm;
    listForm.SetAcceptor(std::make_shared<ListAcceptor>());
    listForm.SetItemsControl(&listView);
    FakeOwner owner;
    owner.Own({&treeForm, &listForm}, tree);
    ASSERT_EQ(listView.source->Count(), files.size());

    for (int step = 0; step < 1000; ++step) {
        // States are saved before the action so that the nodes it really changed can be found
        // afterwards.
        std::map<const IHierarchyNode*, ToggleState> before;
        for (const NodePtr& node : all) {
            before[node.get()] = node->Toggle()->State();
        }
        const size_t reportsBefore = owner.reports.size();
        const int kind = static_cast<int>(random() % 4);
        if (kind < 2) {
            const NodePtr& node = all[random() % all.size()];
            ToggleState state = random() % 2 ? ToggleState::Checked : ToggleState::Unchecked;
            // Only leaves are ever set to Indeterminate by a click, in about one of five leaf
            // clicks; folders get Checked or Unchecked.
            if (!node->HasChildren() && random() % 5 == 0) {
                state = ToggleState::Indeterminate;
            }
            treeView.Click(node, state);
        } else {
            std::vector<NodePtr> added;
            std::vector<NodePtr> removed;
            const int count = 1 + static_cast<int>(random() % 6);
            std::set<const IHierarchyNode*> picked;
            for (int k = 0; k < count; ++k) {
                const NodePtr& file = files[random() % files.size()];
                // A file drawn twice is skipped, so it can't be in both lists or twice in one. The
                // first draw always succeeds, so at least one file changes.
                if (!picked.insert(file.get()).second) {
                    continue;
                }
                (listView.selected.contains(file.get()) ? removed : added).push_back(file);
            }
            listView.Select(added, removed);
        }

        for (const NodePtr& node : all) {
            if (node->HasChildren()) {
                ASSERT_EQ(node->Toggle()->State(), Expected(node)) << "step " << step << " " << node->Path();
            }
            ASSERT_EQ(treeView.ContainerState(node.get()), node->Toggle()->State()) << "step " << step;
        }
        for (const NodePtr& file : files) {
            // The list has only two ways to show a file, so an Indeterminate file must appear
            // unselected.
            ASSERT_EQ(listView.selected.contains(file.get()), file->Toggle()->State() == ToggleState::Checked)
                << "step " << step << " " << file->Path();
        }
        // One report is due per action, even if the click sets a state the node already had.
        ASSERT_EQ(owner.reports.size(), reportsBefore + 1) << "step " << step;
        std::set<const IHierarchyNode*> reported;
        for (const NodePtr& node : owner.reports.back()) {
            ASSERT_TRUE(reported.insert(node.get()).second) << "reported twice at step " << step << ": " << node->Path();
        }
        // The check runs one way: a changed node must be in the report, but a reported node need
        // not have changed.
        for (const NodePtr& node : all) {
            if (before[node.get()] != node->Toggle()->State()) {
                ASSERT_TRUE(reported.contains(node.get())) << "not reported at step " << step << ": " << node->Path();
            }
        }
    }
}
