#include "ads/banners/ui/BannerFactory.h"

#include "ads/banners/ui/NetworkBanners.h"
#include "ads/banners/ui/StaticPictureBanner.h"

namespace Orvel::UniversalBanner::UWP {

namespace Platform = Rivulo::Platform;

Platform::Task<std::shared_ptr<IBanner>> BannerFactory::CreateBannerAsync(BannerInfo info, Size size) {
    switch (info.Type) {
        case BannerType::PubCenter:
            co_return KitBanner::PubCenter(std::move(info), size);
        case BannerType::AdDuplex:
            co_return KitBanner::AdDuplex(std::move(info), size);
        case BannerType::StaticPicture:
            co_return std::make_shared<StaticPictureBanner>(std::move(info), size);
        case BannerType::LifeStreetMedia:
            co_return std::make_shared<WebBannerWrapper>(std::move(info), size, WebBannerKind::LifeStreet);
        case BannerType::HtmlBanner:
            co_return std::make_shared<WebBannerWrapper>(std::move(info), size, WebBannerKind::Html);
        case BannerType::VazErozaveAd:
            co_return std::make_shared<WebBannerWrapper>(std::move(info), size, WebBannerKind::VazErozaveAd);
        case BannerType::MiracleGamesAd:
            co_return KitBanner::MiracleGames(std::move(info), size);
        default:
            co_return nullptr;
    }
}

}  // namespace Orvel::UniversalBanner::UWP
