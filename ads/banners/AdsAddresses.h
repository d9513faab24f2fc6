#pragma once

// Where the advertising lists live: the server is the local option "AdsServerAddress" (the build's
// RIVULO_ADS_SERVER by default), and each address is the server followed by its path. Without a
// server every address is empty, and an empty address loads nothing.

#include <string>
#include <vector>

namespace Orvel::UniversalBanner::UWP {

class AdsAddresses {
public:
    static bool IsAdsEnabled();
    // Without a trailing slash; "" when none is configured.
    static std::string Server();
    static std::string BannerListUrl();  // "/rivulo/Banner/BannersW10_v3.xml"
    static std::string VideoListUrl();   // "/rivulo/Banner/VideoW10_v3.xml"
    static std::string VastPageUrl();    // "/Rivulo/Banner/Dynamic/Utils/LifeStreetVideoAd.html"
    static std::string AdDuplexAppKey();
    static std::vector<std::string> AdDuplexRefusedLinks();
};

}  // namespace Orvel::UniversalBanner::UWP
