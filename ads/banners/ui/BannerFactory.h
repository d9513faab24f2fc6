#pragma once

// Maps an entry's type to its wrapper: the kit banners (PubCenter, AdDuplex, MiracleGames), the
// picture banner and the three web banners; null for Vungle, Undefined and any other value. A
// failure of a wrapper's construction is the failure of CreateBannerAsync.

#include "ads/banners/IBanner.h"

namespace Orvel::UniversalBanner::UWP {

class BannerFactory final : public IBannerFactory {
public:
    Rivulo::Platform::Task<std::shared_ptr<IBanner>> CreateBannerAsync(BannerInfo info, Size size) override;
};

}  // namespace Orvel::UniversalBanner::UWP
