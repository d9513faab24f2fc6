/*
 * Stands in for real controls so that forms can be tested without a running UI. State flows from
 * the nodes into a view through ApplyToggleStates or ApplySelection, and back out to listeners
 * through OnToggleChanged or SelectionChanged. A view raises its event for programmatic updates as
 * well as for simulated user input, so a listening form has to tell its own writes from clicks.
 * The owner hands one hierarchy to its forms and records what they report. Views, forms and owner
 * are linked by raw pointers, which makes their order of destruction matter.
 */
#pragma once

// Views and an owner for the forms' tests: every node of the source is listed (all containers
// realised); the tests play the user through Click / Select.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/ui/hierarchy/core/BaseForm.h"
#include "lib/ui/hierarchy/core/HierarchyHelper.h"
#include "lib/ui/hierarchy/core/ToggleForm.h"
#include "lib/ui/hierarchy/core/Views.h"

namespace Orvel::UI::UWP::Hierarchy::Testing {

using Forms::BaseForm;
using Views::HierarchyView::IAcceptorHierarchyView;
using Views::HierarchyView::IToggleHierarchyView;

using Node = HierarchyNode<HierarchySeparator>;

inline std::vector<std::string> Paths(std::span<const NodePtr> nodes) {
    std::vector<std::string> paths;
    for (const NodePtr& node : nodes) {
        // A null entry becomes text, so a comparison prints a readable mismatch instead of
        // crashing.
        paths.push_back(node != nullptr ? node->Path() : "<null>");
    }
    return paths;
}

inline std::vector<std::string> Paths(const CollectionPtr& nodes) {
    // Null and empty collections give the same empty list; a test that must tell them apart has to
    // check the pointer.
    return nodes != nullptr ? Paths(std::span<const NodePtr>(nodes->Items())) : std::vector<std::string>{};
}

inline CollectionPtr Build(const std::vector<std::string>& paths) {
    // Each string is both the item and its path: {"A\\x", "z"} gives A and z at the top level,
    // with A\x below A.
    return HierarchyHelper::CreateHierarchy<Node>(paths, [](const std::string& path) { return path; });
}

inline NodePtr At(const CollectionPtr& hierarchy, std::string_view path) {
    NodePtr node = HierarchyHelper::FindHierarchyNode<Node>(hierarchy, path);
    // The failure is not fatal, so the null node is still returned and the test runs on.
    EXPECT_NE(node, nullptr) << path;
    return node;
}

inline ToggleState StateOf(const CollectionPtr& hierarchy, std::string_view path) {
    NodePtr node = At(hierarchy, path);
    // A missing node reads as Unchecked, but At has already marked the test as failed.
    return node != nullptr ? node->Toggle()->State() : ToggleState::Unchecked;
}

// A chain of nodes, each the only child of the one before, made node by node (no path limit).
struct Chain {
    CollectionPtr root;
    // A strong reference: the last node stays alive after the root is gone until this is reset.
    NodePtr deepest;
};
inline Chain MakeChain(int depth) {
    Chain chain{MakeCollection(), nullptr};
    CollectionPtr level = chain.root;
    NodePtr parent;
    for (int i = 0; i < depth; ++i) {
        // The parent is null on the first pass, which puts n0 at the top level. Paths are just
        // "n0", "n1" and so on, so they stay short at any depth.
        auto node = Node::CreateNode<Node>("n" + std::to_string(i), {}, parent);
        level->Add(node);
        level = node->Children();
        parent = node;
    }
    chain.deepest = parent;
    return chain;
}

class FakeTreeView : public IToggleHierarchyView, public IAcceptorHierarchyView {
public:
    void SetItemsSource(const CollectionPtr& items) override {
        source = items;
        ++sourceSets;
        states.clear();
        if (items != nullptr) {
            HierarchyHelper::ForBranch(items, [&](const NodePtr& node) {
                // Containers are a snapshot taken here. A node added to the tree later has none
                // until the source is set again or the node is clicked.
                states[node.get()] = node->Toggle() != nullptr ? node->Toggle()->State() : ToggleState::Unchecked;
            });
        }
    }
    CollectionPtr ItemsSource() const override { return source; }
    bool HasContainer(const IHierarchyNode* item) const override { return states.contains(item); }
    std::optional<ToggleState> ContainerState(const IHierarchyNode* item) const override {
        auto it = states.find(item);
        return it != states.end() ? std::optional(it->second) : std::nullopt;
    }
    void ApplyToggleStates(std::span<const NodePtr> items) override {
        ++applies;
        std::vector<NodePtr> u, c, i;
        for (const NodePtr& node : items) {
            auto it = states.find(node.get());
            // Nodes without a container and nodes already shown in the right state are skipped, so
            // the event carries real changes only.
            if (it == states.end() || node->Toggle() == nullptr || it->second == node->Toggle()->State()) {
                continue;
            }
            // The shown state is stored before the event goes out, so a handler that applies the
            // same nodes again finds no difference and the exchange ends.
            it->second = node->Toggle()->State();
            (it->second == ToggleState::Checked ? c : it->second == ToggleState::Unchecked ? u : i).push_back(node);
        }
        if (!u.empty() || !c.empty() || !i.empty()) {
            OnToggleChanged(std::move(u), std::move(c), std::move(i));
        }
    }
    std::vector<NodePtr> HierarchyItems() const override { return {}; }
    std::vector<NodePtr> HierarchyCheckedItems() const override { return {}; }
    std::vector<NodePtr> HierarchyIndeterminateItems() const override { return {}; }
    const IAcceptorHost* AcceptorHost() const override { return host; }
    void SetAcceptorHost(const IAcceptorHost* h) override { host = h; }
    // A refresh of the whole view is recorded as an empty list, a partial one as the paths it was
    // given.
    void UpdateHierarchy() override { updated.push_back({}); }
    void UpdateHierarchy(std::span<const NodePtr> nodes) override { updated.push_back(Paths(nodes)); }

    // The user clicks the node's check box into the state.
    void Click(const NodePtr& node, ToggleState state) {
        // Only the displayed state changes; the node's own toggle is left for the listening form
        // to update.
        states[node.get()] = state;
        std::vector<NodePtr> list{node};
        if (state == ToggleState::Unchecked) {
            OnToggleChanged(list, {}, {});
        } else if (state == ToggleState::Checked) {
            OnToggleChanged({}, list, {});
        } else {
            OnToggleChanged({}, {}, list);
        }
    }
    void Select(const NodePtr& removed, const NodePtr& added) {
        Views::SelectionChangedEventArgs e;
        // Either argument may be null, for a first selection or a plain deselection.
        if (removed) e.RemovedItems.push_back(removed);
        if (added) e.AddedItems.push_back(added);
        SelectionChanged.Raise(*this, e);
    }

    CollectionPtr source;
    std::map<const IHierarchyNode*, ToggleState> states;
    const IAcceptorHost* host = nullptr;
    std::vector<std::vector<std::string>> updated;
    int applies = 0;
    int sourceSets = 0;
};

class FakeListView : public Views::IListSelectionView {
public:
    void SetItemsSource(const CollectionPtr& items) override {
        source = items;
        // The old selection is dropped silently, without a SelectionChanged event.
        selected.clear();
    }
    CollectionPtr ItemsSource() const override { return source; }
    void ApplySelection(std::span<const NodePtr> items) override {
        Views::SelectionChangedEventArgs e;
        for (const NodePtr& node : items) {
            // The list is flat: only direct items of the source can be selected, not their
            // descendants.
            if (source == nullptr || !source->Contains(node.get()) || node->Toggle() == nullptr) {
                continue;
            }
            // A list has no third state, so Indeterminate counts as not selected.
            const bool want = node->Toggle()->State() == ToggleState::Checked;
            if (want != selected.contains(node.get())) {
                (want ? e.AddedItems : e.RemovedItems).push_back(node);
                // The casts to void give both branches one type, since insert and erase return
                // different ones.
                want ? void(selected.insert(node.get())) : void(selected.erase(node.get()));
            }
        }
        if (!e.AddedItems.empty() || !e.RemovedItems.empty()) {
            SelectionChanged.Raise(*this, e);
        }
    }
    // The user changes the selection.
    void Select(std::vector<NodePtr> added, std::vector<NodePtr> removed = {}) {
        // The set is updated before the vectors are moved into the event arguments, which take the
        // removed items first.
        for (const NodePtr& node : added) selected.insert(node.get());
        for (const NodePtr& node : removed) selected.erase(node.get());
        SelectionChanged.Raise(*this, Views::SelectionChangedEventArgs{std::move(removed), std::move(added)});
    }

    CollectionPtr source;
    std::set<const IHierarchyNode*> selected;
};

class FakeOwner : public Forms::IToggleHierarchyControl {
public:
    // Detaches the forms still listed, so each must outlive the owner or be taken out of the list
    // beforehand.
    ~FakeOwner() override {
        for (BaseForm* form : forms) {
            form->SetOwner(nullptr);
        }
    }
    void OnToggleStateChanged(std::span<const NodePtr> toggles) override {
        // The span owns nothing, so its node pointers are copied; each call becomes one entry.
        reports.emplace_back(toggles.begin(), toggles.end());
    }
    std::vector<BaseForm*> FormList() const override { return forms; }
    CollectionPtr HierarchySource() const override { return source; }

    void Own(std::vector<BaseForm*> list, CollectionPtr hierarchy) {
        forms = std::move(list);
        source = std::move(hierarchy);
        // Three separate passes: every form has its owner before any receives the hierarchy, and
        // every form has the hierarchy before any is told it is loaded.
        for (BaseForm* form : forms) {
            form->SetOwner(this);
        }
        for (BaseForm* form : forms) {
            form->SetHierarchySource(source);
        }
        for (BaseForm* form : forms) {
            form->OnLoaded();
        }
    }

    std::vector<BaseForm*> forms;
    CollectionPtr source;
    std::vector<std::vector<NodePtr>> reports;
};

}  // namespace Orvel::UI::UWP::Hierarchy::Testing
