#pragma once

// The banner list's records: BannerType, BannerInfo (one accepted list entry), the filter parsing of
// "Devices" and "Regions", and BannerResource (one "Resource" variant of an entry) with the choice
// of the largest variant that fits. An entry keeps its "AdditionalInfo" element together with a
// shared reference to the document it lives in, so a shown banner outlives a list change.
//
// Numbers in "Resource" attributes follow the invariant culture's "any" number style: white space,
// a leading or trailing sign, parentheses, thousands separators, a fraction and an exponent; an
// integer with a non-zero fraction is unparsable. A render size that is negative or not finite never
// fits and sorts after every other.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace Orvel::UniversalBanner::Base {

enum class BannerType : int32_t {
    PubCenter = 0,
    AdDuplex = 1,
    StaticPicture = 2,
    Vungle = 3,
    LifeStreetMedia = 4,
    HtmlBanner = 5,
    VazErozaveAd = 6,
    MiracleGamesAd = 7,
    Undefined = 8,
};

// The member name; the decimal value for a value that names no member.
std::string BannerTypeName(BannerType type);

// A member name (case-sensitive) or a decimal number; nothing otherwise.
std::optional<int32_t> ParseEnumValue(std::string_view text, const std::vector<std::string_view>& names);
std::optional<BannerType> ParseBannerType(std::string_view text);

// A decimal 32-bit integer with optional white space and a leading sign (the list's "share",
// "max_refresh_count" and "priority").
std::optional<int32_t> ParseDecimalInt(std::string_view text);
// The "any" number style above.
std::optional<double> ParseAnyDouble(std::string_view text);
std::optional<int32_t> ParseAnyInt(std::string_view text);

// An element and the document that owns it.
struct XmlElement {
    std::shared_ptr<const pugi::xml_document> Document;
    pugi::xml_node Node;

    explicit operator bool() const noexcept { return static_cast<bool>(Node); }
};

// Two 32-bit floats, as the control's layout offers them.
struct Size {
    float Width = 0;
    float Height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

struct BannerInfo {
    int32_t Id = 0;
    BannerType Type = BannerType::Undefined;
    int32_t Quota = 0;
    int32_t MaxRefreshCount = 0;
    double ScaleX = 1.0;
    double ScaleY = 1.0;
    XmlElement AdditionalInfo;
    int32_t Devices = 127;
    std::optional<std::vector<std::string>> Regions;
    bool IsExcludeRegionsMode = false;

    bool IsTargetRegion(std::string_view regionCode) const;
    bool IsRegionExist(std::string_view regionCode) const;
};

// Shared by the banner and the video-ad lists.
bool IsTargetRegion(const std::optional<std::vector<std::string>>& regions, bool exclude, std::string_view code);
bool IsRegionExist(const std::optional<std::vector<std::string>>& regions, std::string_view code);
// The filter test for device family `device` (one bit) and region code `region`.
bool PassesFilter(int32_t devices, const std::optional<std::vector<std::string>>& regions, bool exclude,
                  int32_t device, std::string_view region);

// Thrown for a list that is rejected as a whole.
class BannerListException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BannerFilterParseHelper {
public:
    static int32_t ParseSupportedDevice(pugi::xml_node devices);
    // Nothing (and exclude = false) for a missing element; BannerListException for a "Region" without
    // "region_code".
    static std::optional<std::vector<std::string>> ParseSupportedRegions(pugi::xml_node regions, bool& exclude);
    static bool ParseFilterMode(pugi::xml_node element);
};

class BannerResourceBase {
public:
    explicit BannerResourceBase(pugi::xml_node resource) : Resource(resource) {}

    // The attribute's text; BannerListException naming it when it is missing.
    std::string GetAttribute(const char* name) const;
    bool TryGetString(const char* name, const std::string& defaultValue, std::string& value) const;
    bool TryGetInt(const char* name, int32_t defaultValue, int32_t& value) const;
    bool TryGetDouble(const char* name, double defaultValue, double& value) const;

    pugi::xml_node Resource;
};

class BannerResource : public BannerResourceBase {
public:
    explicit BannerResource(pugi::xml_node resource) : BannerResourceBase(resource) { Parse(); }

    void Parse();
    bool IsSizeEnough(Size available) const;
    // Width × ScaleX; negative or non-finite sizes never fit.
    double RenderWidth() const { return Width * ScaleX; }
    double RenderHeight() const { return Height * ScaleY; }

    // The widest "Resource" under info.AdditionalInfo that fits, or a null node.
    static pugi::xml_node SelectResource(const BannerInfo& info, Size available);

    double Width = 0;
    double Height = 0;
    double ScaleX = 1.0;
    double ScaleY = 1.0;
};

}  // namespace Orvel::UniversalBanner::Base
