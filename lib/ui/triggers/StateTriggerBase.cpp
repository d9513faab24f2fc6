/*
 * Stores trigger states, reports their changes and finds the window a trigger follows. Derived
 * triggers pass each result to SetActiveImpl, which updates the QML property first and then tells
 * the listeners in code.
 */
#include "lib/ui/triggers/StateTriggerBase.h"

namespace Orvel::UI::UWP::CustomTriggers {

void StateTriggerBase::SetActive(bool value) {
    if (stateActive_ != value) {
        stateActive_ = value;
        emit isActiveChanged();
    }
}

void CustomStateTriggerBase::SetActiveImpl(bool value) {
    if (value == isActive_) {
        return;
    }
    SetActive(value);
    // Must be stored before the event is raised, because listeners such as CompositeTrigger read
    // IsActive() from their handler.
    isActive_ = value;
    CustomStateTriggerBase* none = nullptr;
    ActiveStateChanged.Raise(none, ActiveStateChangedEventArgs{});
}

// Runs once QML has finished creating the trigger. The nearest item or window among the parents
// wins; with neither, OnWindow is not called.
void CustomStateTriggerBase::componentComplete() {
    for (QObject* o = parent(); o != nullptr; o = o->parent()) {
        if (auto* item = qobject_cast<QQuickItem*>(o)) {
            Track(item);
            return;
        }
        if (auto* window = qobject_cast<QQuickWindow*>(o)) {
            window_ = window;
            OnWindow(window);
            return;
        }
    }
}

void CustomStateTriggerBase::Track(QQuickItem* item) {
    windowItem_ = item;
    connect(item, &QQuickItem::windowChanged, this, [this](QQuickWindow* window) {
        // Leaving a window signals null, which keeps the last one. Coming back to the same window
        // is ignored, as a second OnWindow would connect its signals twice.
        if (window != nullptr && window != window_) {
            window_ = window;
            OnWindow(window);
        }
    });
    if (QQuickWindow* window = item->window()) {
        window_ = window;
        OnWindow(window);
    }
}

}  // namespace Orvel::UI::UWP::CustomTriggers
