/*
 * Turns the XML list into entries in document order, telling entries to skip from errors that
 * reject the whole list by throwing.
 */
#include "ads/videoads/VideoBannerInfo.h"

namespace Orvel::UniversalBanner::Base {

std::optional<VideoBannerType> ParseVideoBannerType(std::string_view text) {
    // The position of a name is cast to the enum, so the order here must match VideoBannerType.
    // Numeric text is accepted too: "17" becomes the unnamed value 17.
    static const std::vector<std::string_view> names = {"PubCenter",           "Vungle",
                                                        "PubCenterDisplay",    "AdDuplex",
                                                        "LifeStreetVastBanner", "MiracleGamesVideoAd",
                                                        "Undefined"};
    auto value = ParseEnumValue(text, names);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<VideoBannerType>(*value);
}

std::vector<VideoBannerInfo> ParseAdList(const XmlDocument& document) {
    if (!document) {
        throw BannerListException("There is no video-ad list");
    }
    std::vector<VideoBannerInfo> list;
    int32_t id = 0;
    for (pugi::xml_node banner : Descendants(*document, "Banner")) {
        pugi::xml_attribute typeText = banner.attribute("type");
        if (!typeText) {
            throw BannerListException("A video Banner has no type");
        }
        auto type = ParseVideoBannerType(typeText.value());
        if (!type) {
            continue;
        }
        // Checked after the type, so skipped entries do not count: the 1001st entry with an
        // accepted type throws.
        if (list.size() == MaxEntries) {
            throw BannerListException("The video-ad list has more than 1000 entries");
        }
        pugi::xml_attribute priorityText = banner.attribute("priority");
        auto priority = priorityText ? ParseDecimalInt(priorityText.value()) : std::nullopt;
        if (!priority) {
            throw BannerListException("A video Banner has no integer \"priority\"");
        }
        VideoBannerInfo info;
        info.Type = *type;
        info.Priority = *priority;
        ReadEntryParts(info, document, banner);
        // Numbered only once the entry has been read, so with an unknown type in second place the
        // third Banner gets Id 2.
        info.Id = ++id;
        list.push_back(std::move(info));
    }
    return list;
}

}  // namespace Orvel::UniversalBanner::Base
