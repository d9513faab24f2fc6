/*
 * Turns orientation changes of the chosen or primary screen into banner visibility while the page
 * is shown. OnNavigatedTo subscribes, each change passes through SetIsBannerVisible, which
 * notifies the properties and raises ActiveChanged, and OnNavigatedFrom ends the subscription.
 */
#include "app/ViewModels/AdsViewModel.h"

#include <QGuiApplication>

#include "ads/banners/AdsAddresses.h"

namespace Rivulo::ViewModels {

AdsViewModel::AdsViewModel(QObject* parent, std::shared_ptr<const ViewModelServices> services)
    : ViewModelBase(parent, std::move(services)) {}

bool AdsViewModel::IsAdsEnabled() { return Orvel::UniversalBanner::UWP::AdsAddresses::IsAdsEnabled(); }

QString AdsViewModel::PolicyUrl() const {
    return QString::fromStdString(Orvel::UniversalBanner::UWP::AdsAddresses::BannerListUrl());
}

void AdsViewModel::SetIsBannerVisible(bool value) {
    SetProperty(isBannerVisible_, value, "IsBannerVisible");
    // IsAdsActive is computed from the flag and has no setter, so bindings to it learn of the
    // change only from here.
    OnPropertyChanged("IsAdsActive");
    ActiveChanged.Raise(*this, Orvel::UniversalBanner::UWP::ActiveChangedEventArgs{});
}

void AdsViewModel::OnNavigatedTo(const QVariant&, bool back) {
    // Drops the previous connection first, since a second arrival without a leave would otherwise
    // handle each rotation twice.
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
