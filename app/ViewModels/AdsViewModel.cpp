#include "app/ViewModels/AdsViewModel.h"

#include <QGuiApplication>

namespace Rivulo::ViewModels {

AdsViewModel::AdsViewModel(QObject* parent, std::shared_ptr<const ViewModelServices> services)
    : ViewModelBase(parent, std::move(services)) {}

bool AdsViewModel::IsAdsEnabled() {
#if defined(RIVULO_ADS) && RIVULO_ADS
    return true;
#else
    return false;
#endif
}

QString AdsViewModel::PolicyUrl() const {
#ifdef RIVULO_ADS_SERVER
    return QStringLiteral(RIVULO_ADS_SERVER "/rivulo/Banner/BannersW10_v3.xml");
#else
    return QStringLiteral("/rivulo/Banner/BannersW10_v3.xml");
#endif
}

void AdsViewModel::SetIsBannerVisible(bool value) {
    SetProperty(isBannerVisible_, value, "IsBannerVisible");
    OnPropertyChanged("IsAdsActive");
    ActiveChanged.Raise(*this, ActiveChangedArgs{});
}

void AdsViewModel::OnNavigatedTo(const QVariant&, bool back) {
    QObject::disconnect(orientation_);
    QScreen* screen = screen_ ? screen_.data() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        orientation_ = connect(screen, &QScreen::orientationChanged, this,
                               [this](Qt::ScreenOrientation orientation) { DisplayInformation_OrientationChanged(orientation); });
    }
    if (back) {
        OnPropertyChanged("IsAdsActive");
    }
}

void AdsViewModel::OnNavigatedFrom() { QObject::disconnect(orientation_); }

void AdsViewModel::DisplayInformation_OrientationChanged(Qt::ScreenOrientation orientation) {
    SetIsBannerVisible(orientation == Qt::PortraitOrientation || orientation == Qt::InvertedPortraitOrientation);
}

}  // namespace Rivulo::ViewModels
