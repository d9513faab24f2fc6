/*
 * Turns events on the associated item into focus requests. Each handler passes its flag to On,
 * which goes on to ApplyFocus when the mode holds that flag; ApplyFocus chooses the target and
 * ApplyControlFocus checks that it can be seen. The signals are connected whatever the mode is, so
 * changing the mode needs no reconnection.
 */
#include "lib/ui/interactions/AutoFocusBehavior.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QQuickWindow>

namespace Orvel::UI::UWP::Interactions {

void AutoFocusBehavior::SetAutoFocusMode(int mode) {
    if (mode_ != mode) {
        mode_ = mode;
        emit changed();
    }
}

void AutoFocusBehavior::SetClientControl(QQuickItem* control) {
    if (client_ != control) {
        client_ = control;
        emit changed();
    }
}

void AutoFocusBehavior::SetCustomProperty(const QString& name) {
    // The name may come before or after attaching; RegisterCustomPropertyChanged is called from
    // both places and connects once it has both the item and the name.
    if (!customProperty_.isEmpty() || name.isEmpty()) {
        return;
    }
    customProperty_ = name;
    RegisterCustomPropertyChanged();
    emit changed();
}

void AutoFocusBehavior::OnAttached() {
    auto* item = AssociatedAs<QQuickItem>();
    connections_ << connect(item, &QQuickItem::visibleChanged, this, [this] { On(VisibleTime); });
    connections_ << connect(item, &QQuickItem::opacityChanged, this, [this] { On(OpacityTime); });
    if (item->window() != nullptr) {
        // Attached while being built: loaded once the building is over.
        QMetaObject::invokeMethod(this, [this] {
            // The behaviour may have been detached before this queued call runs.
            if (AssociatedObject() != nullptr) {
                On(LoadedTime);
            }
        }, Qt::QueuedConnection);
    } else {
        // The handler must disconnect itself, but its connection exists only after connect
        // returns, so both share a holder that is filled in afterwards. Later moves to another
        // window then no longer count as loading.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(item, &QQuickItem::windowChanged, this, [this, once](QQuickWindow* window) {
            if (window != nullptr) {
                disconnect(*once);
                On(LoadedTime);
            }
        });
        connections_ << *once;
    }
    RegisterCustomPropertyChanged();
}

void AutoFocusBehavior::OnDetaching() {
    for (const QMetaObject::Connection& connection : connections_) {
        disconnect(connection);
    }
    connections_.clear();
    disconnect(custom_);
    // An empty connection lets RegisterCustomPropertyChanged connect again at the next attach.
    custom_ = {};
}

void AutoFocusBehavior::RegisterCustomPropertyChanged() {
    QObject* item = AssociatedObject();
    if (item == nullptr || customProperty_.isEmpty() || custom_) {
        return;
    }
    const QMetaObject* type = item->metaObject();
    const int index = type->indexOfProperty(customProperty_.toUtf8().constData());
    // An unknown property, or one without a notify signal, is silently left unwatched.
    if (index < 0 || !type->property(index).hasNotifySignal()) {
        return;
    }
    // The notify signal is known only at run time as a QMetaMethod, and that form of connect needs
    // a QMetaMethod slot too, not a lambda.
    const QMetaMethod slot = staticMetaObject.method(staticMetaObject.indexOfSlot("OnCustomPropertyChanged()"));
    custom_ = connect(item, type->property(index).notifySignal(), this, slot);
}

void AutoFocusBehavior::OnCustomPropertyChanged() { On(CustomPropertyTime); }

void AutoFocusBehavior::On(int flag) {
    // With mode 3, flags 1 and 2 pass, but 4 does not, since 3 & 4 is 0.
    if (Has(flag)) {
        ApplyFocus();
    }
}

void AutoFocusBehavior::ApplyFocus() {
    auto* item = AssociatedAs<QQuickItem>();
    // visibleChanged also fires on hiding and opacityChanged on fading out, so the item's present
    // state decides.
    if (item == nullptr || !item->isVisible() || item->opacity() <= 0) {
        return;
    }
    if (client_ != nullptr) {
        ApplyControlFocus(client_);
    } else if (item->inherits("QQuickControl")) {
        ApplyControlFocus(item);
    }
}

void AutoFocusBehavior::ApplyControlFocus(QQuickItem* control) {
    if (control != nullptr && control->isVisible() && control->opacity() > 0) {
        control->forceActiveFocus(Qt::OtherFocusReason);
    }
}

}  // namespace Orvel::UI::UWP::Interactions
