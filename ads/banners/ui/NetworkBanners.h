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
class KitBanner : public BannerWrapperBase {
public:
    void Unload() override {}

protected:
    KitBanner(BannerInfo info, Size size, std::initializer_list<const char*> required, const char* kit);
};

class PubCenterBanner final : public KitBanner {
public:
    PubCenterBanner(BannerInfo info, Size size);
};
class AdDuplexBanner final : public KitBanner {
public:
    AdDuplexBanner(BannerInfo info, Size size);
};
class MiracleGamesBanner final : public KitBanner {
public:
    MiracleGamesBanner(BannerInfo info, Size size);
};

// The AdDuplex wrapper's test of a loaded ad's link against the refused store links (lower case).
bool IsRefusedAdDuplexLink(const std::optional<std::string>& link);

class WebBannerWrapper : public BannerWrapperBase {
public:
    ~WebBannerWrapper() override;

    void SetIsAutoOpenEnable(bool value) override;
    void Unload() override;

    IWebBannerControl* WebControl() const noexcept { return web_.get(); }

protected:
    WebBannerWrapper(BannerInfo info, Size size, WebBannerKind kind);

private:
    WebBannerKind kind_;
    std::unique_ptr<IWebBannerControl> web_;
    std::vector<uint64_t> tokens_;
};

class HtmlBannerWrapper final : public WebBannerWrapper {
public:
    HtmlBannerWrapper(BannerInfo info, Size size) : WebBannerWrapper(std::move(info), size, WebBannerKind::Html) {}
};
class LifeStreetBanner final : public WebBannerWrapper {
public:
    LifeStreetBanner(BannerInfo info, Size size) : WebBannerWrapper(std::move(info), size, WebBannerKind::LifeStreet) {}
};
class VazErozaveBannerWrapper final : public WebBannerWrapper {
public:
    VazErozaveBannerWrapper(BannerInfo info, Size size)
        : WebBannerWrapper(std::move(info), size, WebBannerKind::VazErozaveAd) {}
};

}  // namespace Orvel::UniversalBanner::UWP
