#pragma once

// Gives a control focus when its item is loaded, becomes visible, becomes opaque or when a chosen
// property changes, as autoFocusMode says (flags; Deactivate by default). The control is
// clientControl, else the item itself when it is a control. Focus is given only while the item and
// the control are visible and their opacity is above 0. customProperty names a property of the
// item to watch; it can be set once. "Loaded" is the first time the item is in a window after the
// behaviour is attached. UI thread only.

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/interactions/Behavior.h"

namespace Orvel::UI::UWP::Interactions {

class AutoFocusBehavior : public Behavior {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int autoFocusMode READ AutoFocusMode WRITE SetAutoFocusMode NOTIFY changed)
    Q_PROPERTY(QQuickItem* clientControl READ ClientControl WRITE SetClientControl NOTIFY changed)
    Q_PROPERTY(QString customProperty READ CustomProperty WRITE SetCustomProperty NOTIFY changed)

public:
    enum Mode {
        Deactivate = 0,
        LoadedTime = 1,
        VisibleTime = 2,
        OpacityTime = 4,
        CustomPropertyTime = 8,
        Activate = 3,
        FullActivate = 7,
        AllTime = 15,
    };
    Q_ENUM(Mode)

    explicit AutoFocusBehavior(QObject* parent = nullptr) : Behavior(parent) {}
    const QMetaObject* AssociatedType() const override { return &QQuickItem::staticMetaObject; }

    int AutoFocusMode() const { return mode_; }
    void SetAutoFocusMode(int mode);
    QQuickItem* ClientControl() const { return client_; }
    void SetClientControl(QQuickItem* control);
    QString CustomProperty() const { return customProperty_; }
    // Only the first name counts.
    void SetCustomProperty(const QString& name);

signals:
    void changed();

protected:
    void OnAttached() override;
    void OnDetaching() override;

private slots:
    void OnCustomPropertyChanged();

private:
    bool Has(int flag) const { return (mode_ & flag) == flag; }
    void On(int flag);
    void RegisterCustomPropertyChanged();
    void ApplyFocus();
    static void ApplyControlFocus(QQuickItem* control);

    int mode_ = Deactivate;
    QPointer<QQuickItem> client_;
    QString customProperty_;
    QList<QMetaObject::Connection> connections_;
    QMetaObject::Connection custom_;
};

}  // namespace Orvel::UI::UWP::Interactions
