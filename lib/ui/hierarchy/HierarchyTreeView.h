#pragma once

// The tri-state tree view. HierarchyTreeView.qml is a ListView over the view's HierarchyTreeModel
// (the listed rows, indented by depth) with HierarchyTreeViewItem.qml as its row; the file holds
// this class as `core` and the rows call into it. Views derive the .qml files.
//
// - The user's check-box change of a row: the row takes the state and ToggleChanged names its node.
// - ApplyToggleStates (the forms' writes): rows mirror their nodes; one ToggleChanged lists the
//   rows that changed. CheckAllToggles / UncheckAllToggles: every listed row, one ToggleChanged.
// - Selection is one row; SelectionChanged gives the old and the new node.
// - Enter on a row raises ItemTapped (accepted); Up on the first row is left unaccepted, so the
//   key goes on to the surrounding controls; Down, Left, Right move, collapse and expand.
// - toggleMode shows or hides every row's check box and raises ToggleModeChanged on a change;
//   selectionMode is read by a row when it is made (rows made before keep theirs).
//
// UI thread only.

#include <QQuickItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/controls/TemplatedControl.h"
#include "lib/ui/hierarchy/HierarchyTreeModel.h"
#include "lib/ui/hierarchy/core/Views.h"

namespace Orvel::UI::UWP::Views::HierarchyView {

class HierarchyTreeViewCore : public Orvel::UI::UWP::Controls::TemplatedObject,
                              public IToggleHierarchyView,
                              public IAcceptorHierarchyView {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool toggleMode READ ToggleMode WRITE SetToggleMode NOTIFY toggleModeChanged)
    Q_PROPERTY(bool selectionMode READ SelectionMode WRITE SetSelectionMode NOTIFY selectionModeChanged)
    Q_PROPERTY(QAbstractItemModel* model READ Model CONSTANT)
    Q_PROPERTY(int selectedRow READ SelectedRow NOTIFY selectedRowChanged)

public:
    explicit HierarchyTreeViewCore(QObject* parent = nullptr);

    HierarchyTreeModel* Model() const { return model_; }
    bool ToggleMode() const { return toggleMode_; }
    void SetToggleMode(bool mode);
    bool SelectionMode() const { return selectionMode_; }
    void SetSelectionMode(bool mode);
    int SelectedRow() const { return model_->SelectedRow(); }

    // The ListView that shows the rows (the template's root).
    QQuickItem* View() const { return TemplateRoot(); }

    void SetItemsSource(const CollectionPtr& items) override;
    CollectionPtr ItemsSource() const override { return model_->Source(); }
    bool HasContainer(const IHierarchyNode* item) const override { return model_->RowOf(item) >= 0; }
    std::optional<ToggleState> ContainerState(const IHierarchyNode* item) const override;
    void ApplyToggleStates(std::span<const NodePtr> items) override;
    std::vector<NodePtr> HierarchyItems() const override;
    std::vector<NodePtr> HierarchyCheckedItems() const override;
    std::vector<NodePtr> HierarchyIndeterminateItems() const override;

    const IAcceptorHost* AcceptorHost() const override { return model_->AcceptorHost(); }
    void SetAcceptorHost(const IAcceptorHost* host) override { model_->SetAcceptorHost(host); }
    void UpdateHierarchy() override { model_->UpdateAcceptance(); }
    void UpdateHierarchy(std::span<const NodePtr> nodes) override { model_->UpdateAcceptance(nodes); }

    void CheckAllToggles() { SetAll(ToggleState::Checked); }
    void UncheckAllToggles() { SetAll(ToggleState::Unchecked); }

    // The row of the node (-1: not listed), and its delegate while realised.
    int FindContainerFromItem(const IHierarchyNode* item) const { return model_->RowOf(item); }
    QQuickItem* RealisedContainer(int row) const;

    // From the rows.
    Q_INVOKABLE void toggle(int row, int state);
    Q_INVOKABLE void setExpanded(int row, bool expanded);
    Q_INVOKABLE void select(int row);
    Q_INVOKABLE void tap(int row);
    Q_INVOKABLE bool keyPressed(int key, int row);
    Q_INVOKABLE void checkAllToggles() { CheckAllToggles(); }
    Q_INVOKABLE void uncheckAllToggles() { UncheckAllToggles(); }
    Q_INVOKABLE int findContainerFromItem(const QVariant& item) const;

signals:
    void toggleModeChanged();
    void selectionModeChanged();
    void selectedRowChanged();
    void itemTapped(int row, const QVariant& item);

private:
    void SetAll(ToggleState state);
    void Report(const HierarchyTreeModel::StateChanges& changes);
    std::vector<NodePtr> RowsWhere(bool (*keep)(const HierarchyTreeModel::Row&)) const;

    HierarchyTreeModel* model_;
    bool toggleMode_ = true;
    bool selectionMode_ = true;
};

}  // namespace Orvel::UI::UWP::Views::HierarchyView
