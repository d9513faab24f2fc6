#pragma once

// Puts the host's backdrop (the desktop behind the window, blurred) behind its item, with an
// opacity. The Linux desktops give an application no such brush: IsHostBackdropSupported() is
// false and the behaviour makes no visual at all, whatever isEnabled says.
//
// Where support is present (only a test forces it, ForceHostBackdropSupportForTesting), the
// visual is a child item of the associated item, named "HostBackdropVisual", stacked below its
// siblings and sized to the item: enabling makes it once (enabling twice keeps the one), disabling
// removes it, enabling again makes a new one; enabling before attaching takes effect on attaching.
// opacity is applied clamped to 0…1. Detaching stops the sizing and leaves the visual in place.
// The associated object must be an item. UI thread only.

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "lib/ui/interactions/Behavior.h"

namespace Orvel::UI::UWP::Interactions {

// The opacity rule: the value as single precision, clamped to 0…1 (NaN gives 0).
float ClampBackdropOpacity(double value);

class HostBackDropBehavior : public Behavior {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double opacity READ Opacity WRITE SetOpacity NOTIFY opacityChanged)
    Q_PROPERTY(bool isEnabled READ IsEnabled WRITE SetIsEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool isHostBackdropSupported READ IsHostBackdropSupported CONSTANT)

public:
    explicit HostBackDropBehavior(QObject* parent = nullptr) : Behavior(parent) {}
    const QMetaObject* AssociatedType() const override { return &QQuickItem::staticMetaObject; }

    static bool IsHostBackdropSupported();
    // The test seam: pretends the platform has host backdrops (nullopt: back to the platform's answer).
    static void ForceHostBackdropSupportForTesting(std::optional<bool> supported);

    double Opacity() const { return opacity_; }
    void SetOpacity(double value);
    bool IsEnabled() const { return enabled_; }
    void SetIsEnabled(bool value);

    void Enable();
    void Disable();
    // The visual carrying the backdrop, or null while disabled or unsupported.
    QQuickItem* DestinationVisual() const { return dest_; }

signals:
    void opacityChanged();
    void isEnabledChanged();

protected:
    void OnAttached() override;
    void OnDetaching() override;

private:
    void SetupDestinationEffect();
    void OnSizeChanged();

    double opacity_ = 1;
    bool enabled_ = false;
    QPointer<QQuickItem> root_;
    QPointer<QQuickItem> dest_;
    QMetaObject::Connection widthHook_, heightHook_;
};

}  // namespace Orvel::UI::UWP::Interactions
