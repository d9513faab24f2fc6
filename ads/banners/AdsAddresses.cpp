/*
 * Builds the advertising addresses from the build's constants and one local option. The list and
 * page addresses go through Join, which asks Server for the option again on each call and keeps
 * nothing between calls. The app key and the refused links come straight from constants and need
 * no server.
 */
#include "ads/banners/AdsAddresses.h"

#include "ads/AdsConfig.h"
#include "lib/utils/SettingsOption.h"

namespace Orvel::UniversalBanner::UWP {

namespace {

std::string Join(const char* path) {
    std::string server = AdsAddresses::Server();
    return server.empty() ? std::string() : server + path;
}

}  // namespace

bool AdsAddresses::IsAdsEnabled() { return Rivulo::Ads::kAdsEnabled; }

std::string AdsAddresses::Server() {
    Orvel::Utils::SettingsOption options;
    std::string server = options.GetOption(std::string(Rivulo::Ads::kAdsServer), "AdsServerAddress");
    // The paths given to Join start with a slash, so "host//" must become "host"; a value made of
    // slashes alone ends up empty and counts as no server.
    while (!server.empty() && server.back() == '/') {
        server.pop_back();
    }
    return server;
}

std::string AdsAddresses::BannerListUrl() { return Join("/rivulo/Banner/BannersW10_v3.xml"); }
std::string AdsAddresses::VideoListUrl() { return Join("/rivulo/Banner/VideoW10_v3.xml"); }
std::string AdsAddresses::VastPageUrl() { return Join("/Rivulo/Banner/Dynamic/Utils/LifeStreetVideoAd.html"); }
std::string AdsAddresses::AdDuplexAppKey() { return Rivulo::Ads::kAdDuplexAppKey; }

std::vector<std::string> AdsAddresses::AdDuplexRefusedLinks() {
    std::vector<std::string> links;
    std::string text = Rivulo::Ads::kAdDuplexRefusedLinks;
    size_t start = 0;
    // Empty pieces are dropped: "a;;b" gives "a" and "b". After the last piece start is size + 1,
    // which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            links.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return links;
}

}  // namespace Orvel::UniversalBanner::UWP
