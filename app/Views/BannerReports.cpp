#include "app/Views/BannerReports.h"

#include "ads/analytics/AppAnalytics.h"
#include "ads/banners/ui/BannerControlBase.h"
#include "app/ViewModels/ViewModelBase.h"

namespace Rivulo::Views {

using Orvel::UniversalBanner::UWP::AnalyticsEventArgs;
using Orvel::UniversalBanner::UWP::BannerControlBase;
using Orvel::UniversalBanner::UWP::ErrorEventArgs;

QQuickItem* BannerReports::Banner() const { return banner_.data(); }

void BannerReports::SetBanner(QQuickItem* value) {
    auto* banner = qobject_cast<BannerControlBase*>(value);
    if (banner == banner_) {
        return;
    }
    banner_ = banner;
    Update();
    emit bannerChanged();
}

void BannerReports::SetViewModel(QObject* value) {
    if (value == viewModel_) {
        return;
    }
    viewModel_ = value;
    Detach();  // the handlers hold the view model they were made with
    Update();
    emit viewModelChanged();
}

void BannerReports::SetEnabled(bool value) {
    if (value == enabled_) {
        return;
    }
    enabled_ = value;
    Update();
    emit enabledChanged();
}

void BannerReports::Update() {
    if (attachedTo_ && (!enabled_ || attachedTo_ != banner_)) {
        Detach();
    }
    if (!enabled_ || !banner_ || attachedTo_) {
        return;
    }
    QPointer<ViewModels::ViewModelBase> viewModel = qobject_cast<ViewModels::ViewModelBase*>(viewModel_);
    errorToken_ = banner_->ErrorHandler.Add([viewModel](const ErrorEventArgs& e) {
        if (viewModel) {
            viewModel->OnError(e.Ex, true, "Banner_ErrorHandler");
        }
    });
    analyticsToken_ = banner_->AnalyticsHandler.Add([](const AnalyticsEventArgs& e) {
        Orvel::Analytics::AppAnalytics::TrackEvent(Orvel::Analytics::EventLevel::Notify, "Banner", e.Title, e.Info);
    });
    attachedTo_ = banner_;
    emit attachedChanged();
}

void BannerReports::Detach() {
    if (!attachedTo_) {
        return;
    }
    attachedTo_->ErrorHandler.Remove(errorToken_);
    attachedTo_->AnalyticsHandler.Remove(analyticsToken_);
    attachedTo_ = nullptr;
    emit attachedChanged();
}

}  // namespace Rivulo::Views
