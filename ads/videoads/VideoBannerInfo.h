#pragma once

// The video-ad list: VideoBannerType, one entry (VideoBannerInfo) and ParseAdList. Every "Banner"
// element in document order is a candidate; an unknown "type" skips it (no Id taken); a missing
// "type" or "priority", a non-numeric "priority", a missing "AdditionalInfo", a "Region" without
// "region_code" or more than 1000 entries fail the whole parse. "Devices" and "Regions" are read as
// in the banner list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/banners/BannerList.h"

namespace Orvel::UniversalBanner::Base {

enum class VideoBannerType : int32_t {
    PubCenter = 0,
    Vungle = 1,
    PubCenterDisplay = 2,
    AdDuplex = 3,
    LifeStreetVastBanner = 4,
    MiracleGamesVideoAd = 5,
    Undefined = 6,
};

std::optional<VideoBannerType> ParseVideoBannerType(std::string_view text);

struct VideoBannerInfo {
    int32_t Id = 0;
    VideoBannerType Type = VideoBannerType::Undefined;
    int32_t Priority = 0;
    XmlElement AdditionalInfo;
    int32_t Devices = 127;
    std::optional<std::vector<std::string>> Regions;
    bool IsExcludeRegionsMode = false;

    bool IsRegionExist(std::string_view region) const { return Base::IsRegionExist(Regions, region); }
    bool IsTargetRegion(std::string_view region) const {
        return Base::IsTargetRegion(Regions, IsExcludeRegionsMode, region);
    }
};

std::vector<VideoBannerInfo> ParseAdList(const XmlDocument& document);

}  // namespace Orvel::UniversalBanner::Base
