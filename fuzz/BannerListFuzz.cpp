// The advertising lists: any bytes as a banner list or a video-ad list. The parse refuses what it
// must (BannerListException, XmlException) and nothing else escapes; every accepted entry has an
// Id in sequence, an AdditionalInfo element of its own document, and a device mask within 127;
// the resource choice over each entry's resources returns one that fits, for a few sizes, or none.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ads/banners/BannerList.h"
#include "ads/videoads/VideoBannerInfo.h"

namespace Base = Orvel::UniversalBanner::Base;

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Base::XmlDocument document;
    try {
        document = Base::LoadXmlDocument(text);
    } catch (const Base::XmlException&) {
        return 0;
    }
    try {
        auto list = Base::ParseBannerList(document);
        Check(list.size() <= Base::MaxEntries);
        for (size_t i = 0; i < list.size(); ++i) {
            const Base::BannerInfo& info = list[i];
            Check(info.Id == static_cast<int32_t>(i + 1));
            Check(info.AdditionalInfo.Document == document && static_cast<bool>(info.AdditionalInfo));
            Check(info.Devices >= 0 && info.Devices <= 127);
            for (Base::Size size : {Base::Size{728, 90}, Base::Size{320, 50}, Base::Size{0, 0}, Base::Size{1e9f, 1e9f}}) {
                pugi::xml_node chosen = Base::BannerResource::SelectResource(info, size);
                if (chosen) {
                    Base::BannerResource resource(chosen);
                    Check(resource.IsSizeEnough(size));
                    Check(std::isfinite(resource.RenderWidth()) && resource.RenderWidth() >= 0);
                }
            }
            info.IsTargetRegion("DE");
        }
    } catch (const Base::BannerListException&) {
    }
    try {
        auto videos = Base::ParseAdList(document);
        for (size_t i = 0; i < videos.size(); ++i) {
            Check(videos[i].Id == static_cast<int32_t>(i + 1));
            Check(static_cast<bool>(videos[i].AdditionalInfo));
        }
    } catch (const Base::BannerListException&) {
    }
    return 0;
}
