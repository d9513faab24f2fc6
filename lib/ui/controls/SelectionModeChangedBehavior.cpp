/*
 * Both behaviours listen to the selection mode signal of the ListViewBase found for their item,
 * one passing it on as events and the other running actions, and both drop the connection on
 * detaching.
 */
#include "lib/ui/controls/SelectionModeChangedBehavior.h"

#include "lib/ui/controls/ListViewBase.h"

namespace Orvel::UI::UWP::Interactions {

void SelectionModeChangedBehavior::OnAttached() {
    auto* view = AssociatedAs<QQuickItem>();
    Controls::ListViewBase* list = Controls::ListViewBase::From(view);
    connection_ = connect(list, &Controls::ListViewBase::selectionModeChanged, this, [this, view] {
        // Subscribers of the C++ event run before the handlers of the Qt signal.
        SelectionModeChanged.Raise(*view, {});
        emit selectionModeChanged();
    });
}

void SelectionModeChangedBehavior::OnDetaching() { disconnect(connection_); }

ActionCollection* PropertyChangedTriggerBehavior::Actions() {
    // Created on first access with this object as parent, which frees it; until then actions_
    // stays null.
    if (actions_ == nullptr) {
        actions_ = new ActionCollection(this);
    }
    return actions_;
}

void PropertyChangedTriggerBehavior::OnAttached() {
    Controls::ListViewBase* list = Controls::ListViewBase::From(AssociatedAs<QQuickItem>());
    connection_ = connect(list, &Controls::ListViewBase::selectionModeChanged, this,
                          &PropertyChangedTriggerBehavior::OnPropertyChanged);
}

void PropertyChangedTriggerBehavior::OnDetaching() { disconnect(connection_); }

void PropertyChangedTriggerBehavior::OnPropertyChanged() {
    Interaction::ExecuteActions(this, actions_, QVariant::fromValue(AssociatedObject()));
}

}  // namespace Orvel::UI::UWP::Interactions
