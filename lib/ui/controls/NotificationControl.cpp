/*
 * Finds the template's close button, keeps its visibility in step with a flag, and turns its click
 * into a request that handlers can refuse. Applying a template hands the stored flag to the new
 * button, so a value set earlier still takes effect. A click then runs through TryClose, leaving
 * the parent item and Closed, in that order.
 */
#include "lib/ui/controls/NotificationControl.h"

#include "lib/utils/ui/ResourceLoader.h"

namespace Orvel::UI::UWP::Controls {

NotificationControl::NotificationControl(QQuickItem* parent) : TemplatedControl(parent) {}

void NotificationControl::SetShowCloseButton(bool value) {
    if (showCloseButton_ != value) {
        showCloseButton_ = value;
        UpdateCloseButtonVisibility();
        emit showCloseButtonChanged();
    }
}

void NotificationControl::UpdateCloseButtonVisibility() {
    if (closeButton_ != nullptr) {
        closeButton_->setVisible(showCloseButton_);
    }
}

void NotificationControl::OnApplyTemplate() {
    closeButton_ = GetTemplateChild<QQuickItem>(QString::fromLatin1(CloseButtonName));
    if (closeButton_ == nullptr) {
        return;
    }
    UpdateCloseButtonVisibility();
    // Looked up at run time, as the template part is known only as a QQuickItem; one without
    // clicked() stays unconnected.
    const int clicked = closeButton_->metaObject()->indexOfSignal("clicked()");
    if (clicked >= 0) {
        connect(closeButton_, closeButton_->metaObject()->method(clicked), this,
                metaObject()->method(metaObject()->indexOfMethod("onCloseButtonClick()")));
    }
    const Orvel::UI::ResourceLoader loader(QString::fromLatin1(ResourceMap));
    closeButton_->setProperty("toolTipText", loader.GetString(QStringLiteral("CloseButtonToolTip")));
}

void NotificationControl::onCloseButtonClick() {
    // Close is mutable, so a handler can clear it although args is const.
    const TryCloseEventArgs args;
    TryClose.Raise(*this, args);
    if (!args.Close || parentItem() == nullptr) {
        return;
    }
    setParentItem(nullptr);
    Closed.Raise(*this, NotificationClosedEventArgs{});
    emit closed();
}

}  // namespace Orvel::UI::UWP::Controls
