/*
 * Parses list text into a shared document, searches it by element name and turns its "Banner"
 * elements into BannerInfo records. LoadXmlDocument gives callers a document that has a root
 * element and no document type. ParseBannerList then walks that document, and each record it
 * returns holds a reference to it, because a pugixml node is only a handle into its document.
 * Problems with the XML itself raise XmlException, and problems with the list's content raise
 * BannerListException.
 */
#include "ads/banners/BannerList.h"

#include <sstream>

namespace Orvel::UniversalBanner::Base {

XmlDocument LoadXmlDocument(std::string_view text) {
    auto document = std::make_shared<pugi::xml_document>();
    // By default pugixml skips a document type declaration without a trace. parse_doctype keeps it
    // as a node, which is what lets the loop below find and refuse it.
    pugi::xml_parse_result result =
        document->load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_auto);
    if (!result) {
        throw XmlException(std::string("Not well-formed XML: ") + result.description() + " at offset " +
                           std::to_string(result.offset));
    }
    bool root = false;
    for (pugi::xml_node node = document->first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_doctype) {
            throw XmlException("A document type declaration is not accepted");
        }
        root = root || node.type() == pugi::node_element;
    }
    if (!root) {
        throw XmlException("The document has no root element");
    }
    return document;
}

std::string XmlDocumentText(const pugi::xml_document& document) {
    std::ostringstream out;
    document.save(out, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

pugi::xml_node FirstDescendant(pugi::xml_node node, const char* name) {
    return node.find_node([name](pugi::xml_node n) {
        return n.type() == pugi::node_element && std::string_view(n.name()) == name;
    });
}

std::vector<pugi::xml_node> Descendants(pugi::xml_node node, const char* name) {
    struct Walker : pugi::xml_tree_walker {
        const char* Name;
        std::vector<pugi::xml_node> Found;
        bool for_each(pugi::xml_node& n) override {
            if (n.type() == pugi::node_element && std::string_view(n.name()) == Name) {
                Found.push_back(n);
            }
            return true;
        }
    } walker;
    walker.Name = name;
    node.traverse(walker);
    return std::move(walker.Found);
}

namespace {

// An attribute with unreadable text is treated like a missing one, and both reject the list.
int32_t RequiredInt(pugi::xml_node banner, const char* name) {
    pugi::xml_attribute attribute = banner.attribute(name);
    auto value = attribute ? ParseDecimalInt(attribute.value()) : std::nullopt;
    if (!value) {
        throw BannerListException(std::string("A Banner has no integer \"") + name + "\"");
    }
    return *value;
}

}  // namespace

EntryFilters ParseEntryFilters(pugi::xml_node banner) {
    EntryFilters filters;
    filters.Devices = BannerFilterParseHelper::ParseSupportedDevice(FirstDescendant(banner, "Devices"));
    filters.Regions = BannerFilterParseHelper::ParseSupportedRegions(FirstDescendant(banner, "Regions"),
                                                                     filters.IsExcludeRegionsMode);
    return filters;
}

std::vector<BannerInfo> ParseBannerList(const XmlDocument& document) {
    if (!document) {
        throw BannerListException("There is no banner list");
    }
    std::vector<BannerInfo> list;
    int32_t id = 0;
    // Descendants looks at any depth, so a "Banner" need not be a direct child of the root.
    for (pugi::xml_node banner : Descendants(*document, "Banner")) {
        pugi::xml_attribute typeText = banner.attribute("type");
        auto type = typeText ? ParseBannerType(typeText.value()) : std::nullopt;
        if (!type) {
            continue;
        }
        // The test comes after the type check, so skipped entries do not count: the 1000th
        // accepted entry is still taken and the next one throws.
        if (list.size() == MaxEntries) {
            throw BannerListException("The banner list has more than 1000 entries");
        }
        BannerInfo info;
        info.Type = *type;
        info.Quota = RequiredInt(banner, "share");
        info.MaxRefreshCount = RequiredInt(banner, "max_refresh_count");
        ReadEntryParts(info, document, banner);
        // Ids run from 1 without gaps over the accepted entries. BannerManager relies on this: it
        // indexes a table by Id and uses 0 for "exclude nothing".
        info.Id = ++id;
        list.push_back(std::move(info));
    }
    return list;
}

}  // namespace Orvel::UniversalBanner::Base
