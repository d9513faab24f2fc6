#include "lib/ui/controls/SelectionModeChangedBehavior.h"

#include "lib/ui/controls/ListViewBase.h"

namespace Orvel::UI::UWP::Interactions {

void SelectionModeChangedBehavior::OnAttached() {
    auto* view = AssociatedAs<QQuickItem>();
    Controls::ListViewBase* list = Controls::ListViewBase::From(view);
    connection_ = connect(list, &Controls::ListViewBase::selectionModeChanged, this, [this, view] {
        SelectionModeChanged.Raise(*view, {});
        emit selectionModeChanged();
    });
}

void SelectionModeChangedBehavior::OnDetaching() { disconnect(connection_); }

}  // namespace Orvel::UI::UWP::Interactions
