/*
 * Ties the selected rows of a ListViewBase to the check marks of toggle nodes, in both directions.
 * Selection changes leave as node lists through SelectionChanged; marks come in through
 * ApplySelection, or through ToggleStateHelper when a container is prepared. Until OnApplyTemplate
 * has found the base view, ApplySelection does nothing.
 */
#include "lib/ui/hierarchy/HierarchyListView.h"

namespace Orvel::UI::UWP::Views {

using Orvel::UI::UWP::Controls::ListViewBase;

void ToggleStateHelper::PrepareContainerForItemOverride(ListViewBase& view, int row, const NodePtr& item) {
    if (item != nullptr && item->Toggle() != nullptr) {
        view.SetSelected(row, item->Toggle()->State() == ToggleState::Checked);
    }
}

HierarchyListViewCore::HierarchyListViewCore(QObject* parent)
    : TemplatedObject(parent), model_(new HierarchyListModel(this)) {}

void HierarchyListViewCore::OnApplyTemplate() {
    base_ = ListViewBase::From(TemplateRoot());
    if (base_ == nullptr) {
        return;
    }
    connect(base_, &ListViewBase::selectionChanged, this, [this](const QVariantList& removed, const QVariantList& added) {
        SelectionChanged.RaiseWith(*this, [&] {
            return SelectionChangedEventArgs{Hierarchy::NodesOf(removed), Hierarchy::NodesOf(added)};
        });
    });
    connect(base_, &ListViewBase::containerPrepared, this, [this](QQuickItem*, int row) {
        ToggleStateHelper::PrepareContainerForItemOverride(*base_, row, model_->NodeAt(row));
    });
}

void HierarchyListViewCore::ApplySelection(std::span<const NodePtr> items) {
    if (base_ == nullptr) {
        return;
    }
    std::vector<int> select;
    std::vector<int> deselect;
    for (const NodePtr& node : items) {
        if (node == nullptr || node->Toggle() == nullptr) {
            continue;
        }
        const int row = model_->RowOf(node.get());
        // Any state other than Checked, Indeterminate included, deselects the row. Nodes without a
        // row are passed over.
        if (row >= 0) {
            (node->Toggle()->State() == ToggleState::Checked ? select : deselect).push_back(row);
        }
    }
    // Both lists go in one call, so the view can treat them as a single selection change.
    base_->SetRowsSelected(select, deselect);
    // Rows already made show the marks too (their "toggleState"), not only their selection.
    model_->RefreshRows(items);
}

}  // namespace Orvel::UI::UWP::Views
