#pragma once

// The banner list as XML: the safe parse of a downloaded or cached text (no DOCTYPE, so no DTD or
// entity is ever read), its text form for the cache, and ParseBannerList, which turns the "Banner"
// elements into records.
//
// ParseBannerList: every "Banner" element in document order; an unknown "type" skips the entry
// (no Id taken); a missing or non-integer "share" or "max_refresh_count", a missing
// "AdditionalInfo", a "Region" without "region_code" or more than MaxEntries accepted entries
// reject the whole list (BannerListException).

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "ads/banners/BannerInfo.h"

namespace Orvel::UniversalBanner::Base {

using XmlDocument = std::shared_ptr<const pugi::xml_document>;

// Not well-formed XML, or a document with a DOCTYPE.
class XmlException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr size_t MaxEntries = 1000;

XmlDocument LoadXmlDocument(std::string_view text);
// Indented, without an XML declaration.
std::string XmlDocumentText(const pugi::xml_document& document);

// The first descendant element of that name (depth first, document order), or a null node.
pugi::xml_node FirstDescendant(pugi::xml_node node, const char* name);
// Every descendant element of that name, in document order.
std::vector<pugi::xml_node> Descendants(pugi::xml_node node, const char* name);

// The filters of one "Banner" element: its first descendant "Devices" and "Regions".
struct EntryFilters {
    int32_t Devices = 127;
    std::optional<std::vector<std::string>> Regions;
    bool IsExcludeRegionsMode = false;
};
EntryFilters ParseEntryFilters(pugi::xml_node banner);

// What an entry of either list takes from its "Banner" element besides its own attributes: the
// first "AdditionalInfo" (required: BannerListException without one) and the filters.
template <typename Entry>
void ReadEntryParts(Entry& entry, const XmlDocument& document, pugi::xml_node banner) {
    pugi::xml_node additional = FirstDescendant(banner, "AdditionalInfo");
    if (!additional) {
        throw BannerListException("A Banner has no AdditionalInfo");
    }
    entry.AdditionalInfo = XmlElement{document, additional};
    EntryFilters filters = ParseEntryFilters(banner);
    entry.Devices = filters.Devices;
    entry.Regions = std::move(filters.Regions);
    entry.IsExcludeRegionsMode = filters.IsExcludeRegionsMode;
}

std::vector<BannerInfo> ParseBannerList(const XmlDocument& document);

}  // namespace Orvel::UniversalBanner::Base
