#pragma once

// The switch of a page's advertising banners: IsAdsActive is true while advertising is enabled
// for the build (RIVULO_ADS) and the banners are visible, which they stop being while the device
// is held in a landscape orientation. PolicyUrl is the banner list on the advertising server.
// The banner controls find it as their IAdsViewModel and follow its ActiveChanged.
//
// UI thread only. The screen whose orientation counts is the primary one unless set.

#include <QPointer>
#include <QScreen>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "ads/banners/ui/IAdsViewModel.h"
#include "app/ViewModels/ViewModelBase.h"
#include "lib/utils/Event.h"

namespace Rivulo::ViewModels {

class AdsViewModel : public ViewModelBase, public Orvel::UniversalBanner::UWP::IAdsViewModel {
    Q_OBJECT
    Q_INTERFACES(Orvel::UniversalBanner::UWP::IAdsViewModel)
    QML_ELEMENT
    QML_UNCREATABLE("owned by a page's view model")
    Q_PROPERTY(bool isBannerVisible READ IsBannerVisible WRITE SetIsBannerVisible NOTIFY isBannerVisibleChanged)
    Q_PROPERTY(bool isAdsActive READ IsAdsActive NOTIFY isAdsActiveChanged)
    Q_PROPERTY(QString policyUrl READ PolicyUrl CONSTANT)

public:
    explicit AdsViewModel(QObject* parent = nullptr, std::shared_ptr<const ViewModelServices> services = nullptr);

    bool IsBannerVisible() const { return isBannerVisible_; }
    void SetIsBannerVisible(bool value);
    bool IsAdsActive() const { return IsAdsEnabled() && isBannerVisible_; }
    QString PolicyUrl() const;
    // Advertising switched on for this build.
    static bool IsAdsEnabled();

    void SetScreen(QScreen* screen) { screen_ = screen; }
    void OnNavigatedTo(const QVariant& data, bool back) override;
    void OnNavigatedFrom() override;
    void DisplayInformation_OrientationChanged(Qt::ScreenOrientation orientation);

signals:
    void isBannerVisibleChanged();
    void isAdsActiveChanged();

private:
    bool isBannerVisible_ = true;
    QPointer<QScreen> screen_;
    QMetaObject::Connection orientation_;
};

}  // namespace Rivulo::ViewModels
