#pragma once

// The list page's hook on one banner's reports while the page is shown (enabled): the banner's
// failure goes to the view model's OnError silently ("Banner_ErrorHandler"), its usage event to
// analytics at level Notify, category "Banner", action its title, label its info. Turning it off,
// or another banner or view model, removes the handlers it added.
//
// UI thread only.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <cstdint>

#include "ads/banners/ui/BannerControlBase.h"

namespace Rivulo::Views {

class BannerReports : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* banner READ Banner WRITE SetBanner NOTIFY bannerChanged)
    Q_PROPERTY(QObject* viewModel READ ViewModel WRITE SetViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(bool enabled READ Enabled WRITE SetEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool attached READ Attached NOTIFY attachedChanged)

public:
    using QObject::QObject;
    ~BannerReports() override { Detach(); }

    QQuickItem* Banner() const;
    void SetBanner(QQuickItem* value);
    QObject* ViewModel() const { return viewModel_; }
    void SetViewModel(QObject* value);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    bool Attached() const { return attachedTo_ != nullptr; }

signals:
    void bannerChanged();
    void viewModelChanged();
    void enabledChanged();
    void attachedChanged();

private:
    void Update();
    void Detach();

    QPointer<Orvel::UniversalBanner::UWP::BannerControlBase> banner_;
    QPointer<QObject> viewModel_;
    bool enabled_ = false;
    QPointer<Orvel::UniversalBanner::UWP::BannerControlBase> attachedTo_;
    uint64_t errorToken_ = 0;
    uint64_t analyticsToken_ = 0;
};

}  // namespace Rivulo::Views
