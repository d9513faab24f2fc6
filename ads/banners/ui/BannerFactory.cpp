/*
 * Turns a banner entry into its wrapper in one switch over the entry's type; the wrapper's
 * constructor does the remaining work of choosing a resource and setting up a control.
 */
#include "ads/banners/ui/BannerFactory.h"

#include "ads/banners/ui/NetworkBanners.h"
#include "ads/banners/ui/StaticPictureBanner.h"

namespace Orvel::UniversalBanner::UWP {

namespace Platform = Rivulo::Platform;

// The body awaits nothing, so once started it runs through without suspending. The entry is moved
// from only after the switch has read its type, and in a single branch.
Platform::Task<std::shared_ptr<IBanner>> BannerFactory::CreateBannerAsync(BannerInfo info, Size size) {
    switch (info.Type) {
        case BannerType::PubCenter:
            co_return std::make_shared<PubCenterBanner>(std::move(info), size);
        case BannerType::AdDuplex:
            co_return std::make_shared<AdDuplexBanner>(std::move(info), size);
        case BannerType::StaticPicture:
            co_return std::make_shared<StaticPictureBanner>(std::move(info), size);
        case BannerType::LifeStreetMedia:
            co_return std::make_shared<LifeStreetBanner>(std::move(info), size);
        case BannerType::HtmlBanner:
            co_return std::make_shared<HtmlBannerWrapper>(std::move(info), size);
        case BannerType::VazErozaveAd:
            co_return std::make_shared<VazErozaveBannerWrapper>(std::move(info), size);
        case BannerType::MiracleGamesAd:
            co_return std::make_shared<MiracleGamesBanner>(std::move(info), size);
        default:
            // A null result is an ordinary answer for a type without a wrapper, not an exception,
            // so the caller has to test the pointer before use.
            co_return nullptr;
    }
}

}  // namespace Orvel::UniversalBanner::UWP
