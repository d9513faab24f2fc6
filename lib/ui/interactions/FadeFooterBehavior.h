#pragma once

// Fades a list's footer in over the last footer height of scrolling: opacity
// (h - (extent - (viewport + offset))) / h clamped to [0, 1] (FooterOpacity, TextInputKeys.h),
// kept current by the list's contentY, contentHeight, height and the footer's height, with no code
// per frame. The list is the item itself when it is a Flickable (ListView, GridView), else its
// first Flickable descendant; footerElement defaults to the list's footerItem. Set-up is tried on
// attach, on the item's window and on its resizes until it succeeds; detaching leaves the footer
// fully opaque. UI thread only.

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/interactions/Behavior.h"

namespace Orvel::UI::UWP::Interactions {

class FadeFooterBehavior : public Behavior {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* footerElement READ FooterElement WRITE SetFooterElement NOTIFY footerElementChanged)

public:
    explicit FadeFooterBehavior(QObject* parent = nullptr) : Behavior(parent) {}
    const QMetaObject* AssociatedType() const override { return &QQuickItem::staticMetaObject; }

    QQuickItem* FooterElement() const { return footer_; }
    void SetFooterElement(QQuickItem* footer);

    bool Initialize();
    void Uninitialize();

public slots:
    void UpdateOpacity();

public:

signals:
    void footerElementChanged();

protected:
    void OnAttached() override;
    void OnDetaching() override;

private:
    void Disconnect(QList<QMetaObject::Connection>& connections);

    QPointer<QQuickItem> list_;
    QPointer<QQuickItem> footer_;
    bool initialized_ = false;
    QList<QMetaObject::Connection> retries_;
    QList<QMetaObject::Connection> watches_;
};

}  // namespace Orvel::UI::UWP::Interactions
