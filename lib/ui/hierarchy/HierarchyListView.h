#pragma once

// The flat views of a hierarchy: HierarchyListView.qml (a ListView) and HierarchyGridView.qml (a
// GridView) over a HierarchyListModel, with ListViewBase in multiple selection; each file holds
// this class as `core`. A selected row is a checked node: the view's selection changes are its
// SelectionChanged, and ApplySelection selects exactly the listed rows whose nodes are Checked, in
// one change, and reports their "toggleState" as changed. ToggleStateHelper runs for each new delegate: its row is selected exactly when its
// node is Checked. UI thread only.

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/controls/ListViewBase.h"
#include "lib/ui/controls/TemplatedControl.h"
#include "lib/ui/hierarchy/HierarchyListModel.h"
#include "lib/ui/hierarchy/core/Views.h"

namespace Orvel::UI::UWP::Views {

class ToggleStateHelper {
public:
    // A row showing a toggle node is selected exactly when the node is Checked; other items keep
    // their selection.
    static void PrepareContainerForItemOverride(Orvel::UI::UWP::Controls::ListViewBase& view, int row,
                                                const NodePtr& item);
};

class HierarchyListViewCore : public Orvel::UI::UWP::Controls::TemplatedObject, public IListSelectionView {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel* model READ Model CONSTANT)

public:
    explicit HierarchyListViewCore(QObject* parent = nullptr);

    HierarchyListModel* Model() const { return model_; }
    Orvel::UI::UWP::Controls::ListViewBase* Base() const { return base_; }

    void SetItemsSource(const CollectionPtr& items) override { model_->SetSource(items); }
    CollectionPtr ItemsSource() const override { return model_->Source(); }
    void ApplySelection(std::span<const NodePtr> items) override;

protected:
    void OnApplyTemplate() override;

private:
    HierarchyListModel* model_;
    QPointer<Orvel::UI::UWP::Controls::ListViewBase> base_;
};

}  // namespace Orvel::UI::UWP::Views
