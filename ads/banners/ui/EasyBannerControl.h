#pragma once

// The banner control's layout: EasyBannerControl.qml (a resource of this module) with the named
// parts BannerGrid (the outer area, sized to the scaled banner), BannerHolder (holds the banner's
// item at its own size, drawn scaled), CloseGrid and CloseButton. The banner's scale comes from its
// chosen resource; the focus frame keeps its apparent width under that scale.
//
// BannerControl adds the network factory and the hand cursor over the banner and the close area.
// UI thread only; the layout is made when the control is complete in its QML engine.

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "ads/banners/ui/BannerControlBase.h"

namespace Orvel::UniversalBanner::UWP {

struct CloseClickEventArgs {};

class EasyBannerControl : public BannerControlBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool closeButtonVisible READ CloseButtonVisible WRITE SetCloseButtonVisible NOTIFY closeButtonVisibleChanged)
    Q_PROPERTY(double scaleX READ ScaleX NOTIFY scaleChanged)
    Q_PROPERTY(double scaleY READ ScaleY NOTIFY scaleChanged)

public:
    explicit EasyBannerControl(QQuickItem* parent = nullptr);

    bool CloseButtonVisible() const { return closeButtonVisible_; }
    void SetCloseButtonVisible(bool value);
    double ScaleX() const { return scaleX_; }
    double ScaleY() const { return scaleY_; }

    QQuickItem* Part(const char* name) const;
    QQuickItem* CloseGridElement() const { return Part("CloseGrid"); }

    Q_INVOKABLE void OnClose();
    Orvel::Utils::Event<EasyBannerControl, CloseClickEventArgs> CloseClick;

signals:
    void closeButtonVisibleChanged();
    void scaleChanged();
    void closeClicked();

protected:
    void componentComplete() override;
    void OnBannerLoaded(IUiBanner& banner) override;
    void OnBannerResized(IUiBanner& banner) override;
    void OnBannerUnload(IUiBanner& banner) override;
    void UpdateBannerFocus() override;

    void Rescale(double sx, double sy);
    void Resize(IUiBanner& banner);
    void EnableBannerFocus(bool allow);

    double scaleX_ = 1.0;
    double scaleY_ = 1.0;

private:
    bool closeButtonVisible_ = false;
    QPointer<QQuickItem> layout_;
};

class BannerControl : public EasyBannerControl {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit BannerControl(QQuickItem* parent = nullptr);

protected:
    std::shared_ptr<IBannerFactory> GetBannerFactory() override;
    void SubscribeToEventsImpl() override;
    void UnSubscribeFromEventsImpl() override;
};

}  // namespace Orvel::UniversalBanner::UWP
