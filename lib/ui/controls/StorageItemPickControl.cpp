/*
 * Turns clicks on up to three template buttons into two events and keeps two visual state groups
 * and the buttons' corners in step with the control's fields. OnApplyTemplate hands the template's
 * parts to the button setters, which all go through HookButton, and then sets both state groups.
 * Window input passes through eventFilter, which only notes whether the last pointer was a finger;
 * hoverEnterEvent reads that note to decide whether the pointer counts as over.
 */
#include "lib/ui/controls/StorageItemPickControl.h"

#include <QHoverEvent>
#include <QInputDevice>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QQuickWindow>

#include "lib/ui/controls/VisualStateManager.h"

namespace Orvel::UI::UWP::Controls {

// Corners on the side that meets the modify button are square: a radius of 4 all round gives {0,
// 4, 4, 0}.
CornerRadius ResetButtonCorners(const CornerRadius& control) { return {0, control.TopRight, control.BottomRight, 0}; }

CornerRadius ModifyButtonCorners(const CornerRadius& control) { return {control.TopLeft, 0, 0, control.BottomLeft}; }

StorageItemPickControl::StorageItemPickControl(QQuickItem* parent) : TemplatedControl(parent) {
    // Items get no hover events by default; without this the hover handlers below would not run.
    setAcceptHoverEvents(true);
}

void StorageItemPickControl::SetStorageItemPath(const QString& path) {
    if (storageItemPath_ == path) {
        return;
    }
    storageItemPath_ = path;
    UpdateStorageItemStates(false);
    emit storageItemPathChanged();
}

void StorageItemPickControl::SetCornerRadius(const CornerRadius& radius) {
    if (cornerRadius_ == radius) {
        return;
    }
    cornerRadius_ = radius;
    UpdateCornerRadius();
    emit cornerRadiusChanged();
}

// Replaces a button and its click connection as a pair. Setting the same button again returns
// early, so a click is not connected twice; the old button is disconnected before the new one
// takes the slot. A null button just empties the slot.
void StorageItemPickControl::HookButton(QPointer<QQuickItem>& slot, QMetaObject::Connection& hook, QQuickItem* button,
                                        const char* handler) {
    if (slot == button) {
        return;
    }
    disconnect(hook);
    hook = {};
    slot = button;
    if (button != nullptr) {
        // Found by signature at run time, so a part needs no particular C++ button type; one
        // without clicked() is still kept but raises nothing.
        const int clicked = button->metaObject()->indexOfSignal("clicked()");
        if (clicked >= 0) {
            hook = connect(button, button->metaObject()->method(clicked), this,
                           metaObject()->method(metaObject()->indexOfMethod(handler)));
        }
    }
    // The new button has not been given its radii yet.
    UpdateCornerRadius();
    emit buttonsChanged();
}

void StorageItemPickControl::SetPickStorageItemButton(QQuickItem* button) {
    HookButton(pickButton_, pickHook_, button, "onPickClick()");
}

void StorageItemPickControl::SetModifyStorageItemButton(QQuickItem* button) {
    HookButton(modifyButton_, modifyHook_, button, "onPickClick()");
}

void StorageItemPickControl::SetResetStorageItemButton(QQuickItem* button) {
    HookButton(resetButton_, resetHook_, button, "onResetClick()");
}

void StorageItemPickControl::onPickClick() {
    PickClick.Raise(*this, StorageItemClickEventArgs{});
    emit pickClick();
}

void StorageItemPickControl::onResetClick() {
    ResetClick.Raise(*this, StorageItemClickEventArgs{});
    emit resetClick();
}

void StorageItemPickControl::OnApplyTemplate() {
    SetPickStorageItemButton(GetTemplateChild<QQuickItem>(QString::fromLatin1(PickButtonName)));
    SetResetStorageItemButton(GetTemplateChild<QQuickItem>(QString::fromLatin1(ResetButtonName)));
    SetModifyStorageItemButton(GetTemplateChild<QQuickItem>(QString::fromLatin1(ModifyButtonName)));
    UpdateCornerRadius();
    UpdateStates(false);
}

void StorageItemPickControl::hoverEnterEvent(QHoverEvent* event) {
    TemplatedControl::hoverEnterEvent(event);
    // The window turns touch points into hover from the core pointer, so the device is the one of
    // the last pointer event the window saw.
    const QPointingDevice* device = event->pointingDevice();
    // Either sign of touch is enough: the noted last input, or the event's own device, which may
    // be null.
    const bool touch = lastInputWasTouch_ || (device != nullptr && device->type() == QInputDevice::DeviceType::TouchScreen);
    if (!touch) {
        SetPointerOver(true);
    }
    UpdateCommonStates(false);
}

void StorageItemPickControl::hoverLeaveEvent(QHoverEvent* event) {
    TemplatedControl::hoverLeaveEvent(event);
    SetPointerOver(false);
    UpdateCommonStates(false);
}

void StorageItemPickControl::itemChange(ItemChange change, const ItemChangeData& value) {
    TemplatedControl::itemChange(change, value);
    if (change == ItemSceneChange) {
        // The filter follows the control from window to window; value.window is null when the item
        // leaves its scene, and then the old filter is only removed.
        if (watchedWindow_ != nullptr) {
            watchedWindow_->removeEventFilter(this);
        }
        watchedWindow_ = value.window;
        if (watchedWindow_ != nullptr) {
            watchedWindow_->installEventFilter(this);
        }
    }
    if (change == ItemEnabledHasChanged && IsTemplateApplied()) {
        UpdateCommonStates(false);
    }
}

bool StorageItemPickControl::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        lastInputWasTouch_ = true;
        break;
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A mouse event that Qt or the system made out of a touch reports a source other than
        // MouseEventNotSynthesized, so it still counts as touch.
        lastInputWasTouch_ = mouse->source() != Qt::MouseEventNotSynthesized ||
                             mouse->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen;
        break;
    }
    case QEvent::TabletMove:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        lastInputWasTouch_ = false;
        break;
    default:
        break;
    }
    return TemplatedControl::eventFilter(watched, event);
}

void StorageItemPickControl::SetPointerOver(bool over) {
    if (isPointerOver_ != over) {
        isPointerOver_ = over;
        emit isPointerOverChanged();
    }
}

void StorageItemPickControl::UpdateCornerRadius() {
    if (resetButton_ != nullptr) {
        resetButton_->setProperty("cornerRadius", QVariant::fromValue(ResetButtonCorners(cornerRadius_)));
    }
    if (modifyButton_ != nullptr) {
        modifyButton_->setProperty("cornerRadius", QVariant::fromValue(ModifyButtonCorners(cornerRadius_)));
    }
}

void StorageItemPickControl::UpdateCommonStates(bool useTransitions) {
    // Disabled wins over hover, so a disabled control under the pointer does not show PointerOver.
    const char* state = !isEnabled() ? "Disabled" : isPointerOver_ ? "PointerOver" : "Normal";
    VisualStateManager::GoToState(this, QString::fromLatin1(state), useTransitions);
}

void StorageItemPickControl::UpdateStorageItemStates(bool useTransitions) {
    VisualStateManager::GoToState(this, storageItemPath_.isEmpty() ? QStringLiteral("Default") : QStringLiteral("Picked"),
                                  useTransitions);
}

void StorageItemPickControl::UpdateStates(bool useTransitions) {
    UpdateCommonStates(useTransitions);
    UpdateStorageItemStates(useTransitions);
}

}  // namespace Orvel::UI::UWP::Controls
