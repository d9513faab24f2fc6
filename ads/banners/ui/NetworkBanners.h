#pragma once

// The wrappers of the ad networks' banners and of the web-page banners.
//
// PubCenterBanner, AdDuplexBanner, MiracleGamesBanner: the kits do not exist on this system. Each
// picks its resource (InvalidBannerSizeException when none fits), reads its required attributes
// (a missing one fails), then fails "<kit> is not available on this system": the rotation reports
// it and shows the next entry.
//
// HtmlBannerWrapper, LifeStreetBanner, VazErozaveBannerWrapper: a control from WebBannerControls
// ("web banners are not available" while none is registered) set up from the resource ("src" and
// "forced_link" must be http or https); its BannerLoaded is Refreshed, ErrorOccurred is Failed and
// BannerClicked is Clicked with the clicked address and target Web.

#include <memory>
#include <string>

#include "ads/banners/ui/UiBanner.h"
#include "ads/banners/ui/WebBannerControls.h"

namespace Orvel::UniversalBanner::UWP {

// A kit wrapper: never constructed to the end here.
class KitBanner final : public BannerWrapperBase {
public:
    void Unload() override {}

    static std::shared_ptr<IBanner> PubCenter(BannerInfo info, Size size);
    static std::shared_ptr<IBanner> AdDuplex(BannerInfo info, Size size);
    static std::shared_ptr<IBanner> MiracleGames(BannerInfo info, Size size);

private:
    KitBanner(BannerInfo info, Size size, std::initializer_list<const char*> required, const char* kit);
};

// The AdDuplex wrapper's test of a loaded ad's link against the refused store links (lower case).
bool IsRefusedAdDuplexLink(const std::optional<std::string>& link);

class WebBannerWrapper final : public BannerWrapperBase {
public:
    WebBannerWrapper(BannerInfo info, Size size, WebBannerKind kind);
    ~WebBannerWrapper() override;

    void SetIsAutoOpenEnable(bool value) override;
    void Unload() override;

    IWebBannerControl* WebControl() const noexcept { return web_.get(); }

private:
    WebBannerKind kind_;
    std::unique_ptr<IWebBannerControl> web_;
    std::vector<uint64_t> tokens_;
};

}  // namespace Orvel::UniversalBanner::UWP
