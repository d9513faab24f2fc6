#pragma once

// A notification: content with an optional close button ("CloseButton", its tool tip the text
// "CloseButtonToolTip" of the map "Orvel.UI.UWP/Resources"). A click on the button asks TryClose;
// unless a handler set Close to false, the control leaves its parent item and raises Closed. A
// control without a parent item stays and raises nothing. NotificationControl.qml is the template.
// UI thread only.

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/controls/TemplatedControl.h"
#include "lib/utils/Event.h"

namespace Orvel::UI::UWP::Controls {

// Asked before a dialog or notification closes; a handler sets Close to false to keep it.
struct TryCloseEventArgs {
    mutable bool Close = true;
};
struct NotificationClosedEventArgs {};

class NotificationControl : public TemplatedControl {
    Q_OBJECT
    QML_NAMED_ELEMENT(NotificationControlCore)
    Q_PROPERTY(bool showCloseButton READ ShowCloseButton WRITE SetShowCloseButton NOTIFY showCloseButtonChanged)

public:
    static constexpr const char* CloseButtonName = "CloseButton";
    static constexpr const char* ResourceMap = "Orvel.UI.UWP/Resources";

    explicit NotificationControl(QQuickItem* parent = nullptr);

    bool ShowCloseButton() const { return showCloseButton_; }
    void SetShowCloseButton(bool value);

    Orvel::Utils::Event<NotificationControl, TryCloseEventArgs> TryClose;
    Orvel::Utils::Event<NotificationControl, NotificationClosedEventArgs> Closed;

    Q_INVOKABLE void onCloseButtonClick();

signals:
    void showCloseButtonChanged();
    void closed();

protected:
    void OnApplyTemplate() override;

private:
    void UpdateCloseButtonVisibility();

    bool showCloseButton_ = true;
    QPointer<QQuickItem> closeButton_;
};

}  // namespace Orvel::UI::UWP::Controls
