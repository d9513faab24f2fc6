/*
 * Turns the texts and elements of the banner list into typed values and answers whether an entry
 * or a picture variant suits the current device, region and space. The number parsers return
 * nothing for unreadable text, and the attribute readers turn that into a default. Device filters
 * become a bit mask and region filters a list of lower-case codes, which PassesFilter later tests
 * together. SelectResource builds a BannerResource for each variant to get its render size, then
 * takes the first fitting one in order of falling width. Apart from the records passed in, the
 * functions share only constant tables.
 */
#include "ads/banners/BannerInfo.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace Orvel::UniversalBanner::Base {

namespace {

// The position of a name is its BannerType value, and both parsing and printing rely on that, so
// the order must match the enum.
const std::vector<std::string_view> kBannerTypeNames = {
    "PubCenter", "AdDuplex", "StaticPicture", "Vungle", "LifeStreetMedia",
    "HtmlBanner", "VazErozaveAd", "MiracleGamesAd", "Undefined"};

struct DeviceName {
    std::string_view Name;
    int32_t Value;
};
// Each family has its own bit, and 127 is the union of the seven bits from 1 to 64. "None" is 0
// and therefore changes no mask.
constexpr DeviceName kDevices[] = {{"None", 0},        {"Unknown", 1}, {"Desktop", 2},     {"Mobile", 4},
                                   {"IoT", 8},         {"SurfaceHub", 16}, {"XBox", 32}, {"Holographic", 64},
                                   {"All", 127}};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Folds ASCII letters only, whatever the locale. The sizes are compared first because std::equal
// would otherwise read past the end of a shorter b.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return out;
}

}  // namespace

std::string BannerTypeName(BannerType type) {
    auto value = static_cast<int32_t>(type);
    if (value >= 0 && value < static_cast<int32_t>(kBannerTypeNames.size())) {
        return std::string(kBannerTypeNames[value]);
    }
    return std::to_string(value);
}

std::optional<int32_t> ParseDecimalInt(std::string_view text) {
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
        // Stopping here keeps a text of any length from overflowing the 64-bit value. The bound
        // lies above the 32-bit range, so 2147483648 gets through and can still become the valid
        // minimum once negated; the exact range is tested below.
        if (value > int64_t{1} << 32) {
            return std::nullopt;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

// Names are compared as they stand, without trimming, while a number may have white space around
// it. A number is not checked against the names, so "42" yields 42 even when the list has nine
// names.
std::optional<int32_t> ParseEnumValue(std::string_view text, const std::vector<std::string_view>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
        if (text == names[i]) {
            return static_cast<int32_t>(i);
        }
    }
    return ParseDecimalInt(text);
}

std::optional<BannerType> ParseBannerType(std::string_view text) {
    auto value = ParseEnumValue(text, kBannerTypeNames);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<BannerType>(*value);
}

// Strips the sign or the parentheses first, then copies the rest into a plain form without
// separators that from_chars can read. A character left over at the end makes the whole text
// unreadable.
std::optional<double> ParseAnyDouble(std::string_view text) {
    text = Trim(text);
    bool negative = false;
    auto takeSign = [&](bool leading) {
        if (text.empty()) {
            return false;
        }
        char c = leading ? text.front() : text.back();
        if (c != '+' && c != '-') {
            return false;
        }
        negative = c == '-';
        leading ? text.remove_prefix(1) : text.remove_suffix(1);
        text = Trim(text);
        return true;
    };
    // Parentheses mean a negative number, so "(5)" gives -5. No sign is looked for inside them,
    // and "(-5)" fails at the digit scan.
    if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
        negative = true;
        text = Trim(text.substr(1, text.size() - 2));
    } else if (!takeSign(true)) {
        // A trailing sign is tried only when there was no leading one: "5-" gives -5, but "-5-"
        // keeps its last sign and is refused as leftover text.
        takeSign(false);
    }
    if (text == "NaN") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (text == "Infinity" || text == "\xE2\x88\x9E") {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    // Digits with thousands separators, an optional fraction and exponent.
    std::string plain;
    size_t i = 0;
    bool digits = false;
    // A comma counts only after a digit, and the size of the groups is not checked: "1,200" gives
    // 1200 and "1,23" gives 123, while ",5" is refused.
    for (; i < text.size() && ((text[i] >= '0' && text[i] <= '9') || (text[i] == ',' && digits)); ++i) {
        if (text[i] != ',') {
            plain += text[i];
            digits = true;
        }
    }
    if (i < text.size() && text[i] == '.') {
        plain += text[i++];
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            plain += text[i];
            digits = true;
        }
    }
    if (!digits) {
        return std::nullopt;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            plain += text[i++];
        }
        size_t start = i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            plain += text[i];
        }
        // An exponent mark needs at least one digit after it, so "1e" and "1e+" are refused.
        if (i == start) {
            return std::nullopt;
        }
    }
    if (i != text.size()) {
        return std::nullopt;
    }
    double value = 0;
    auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // from_chars leaves value untouched when the result is out of range, so it is chosen here by
    // the sign of the exponent: "1e999" becomes infinity and "1e-999" becomes 0.
    if (error == std::errc::result_out_of_range) {
        value = plain.find("e-") != std::string::npos ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (error != std::errc() || end != plain.data() + plain.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Goes through the double parser, which loses nothing because a double holds each 32-bit integer
// exactly. "1,200", "3.0" and "1e3" are accepted; "3.5", infinity and NaN are not. The range test
// must come before the cast, which is undefined for values that do not fit.
std::optional<int32_t> ParseAnyInt(std::string_view text) {
    auto value = ParseAnyDouble(text);
    if (!value || !std::isfinite(*value) || std::trunc(*value) != *value ||
        *value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(*value);
}

// No list, or an empty one, counts as containing every region. An empty code inside a list matches
// nothing, not even an empty region.
bool IsRegionExist(const std::optional<std::vector<std::string>>& regions, std::string_view code) {
    if (!regions || regions->empty()) {
        return true;
    }
    return std::any_of(regions->begin(), regions->end(),
                       [&](const std::string& r) { return !r.empty() && EqualsIgnoreCase(r, code); });
}

bool IsTargetRegion(const std::optional<std::vector<std::string>>& regions, bool exclude, std::string_view code) {
    // This has to be decided before the exclude mode is applied: IsRegionExist answers true for an
    // empty list, and inverting that would shut out every region.
    if (!regions || regions->empty()) {
        return true;
    }
    bool exists = IsRegionExist(regions, code);
    return exclude ? !exists : exists;
}

bool PassesFilter(int32_t devices, const std::optional<std::vector<std::string>>& regions, bool exclude,
                  int32_t device, std::string_view region) {
    // The device's bit must be present in the mask: device 4 passes mask 6, but against mask 2 the
    // bit 4 is left over and the entry is refused.
    return (device & ~devices) == 0 && IsTargetRegion(regions, exclude, region);
}

bool BannerInfo::IsTargetRegion(std::string_view regionCode) const {
    return Base::IsTargetRegion(Regions, IsExcludeRegionsMode, regionCode);
}

bool BannerInfo::IsRegionExist(std::string_view regionCode) const { return Base::IsRegionExist(Regions, regionCode); }

// Only "true", in either case and with white space around it, selects the exclude mode; a missing
// attribute or another text such as "1" means include.
bool BannerFilterParseHelper::ParseFilterMode(pugi::xml_node element) {
    pugi::xml_attribute attribute = element.attribute("exclude");
    if (!attribute) {
        return false;
    }
    return EqualsIgnoreCase(Trim(attribute.value()), "true");
}

int32_t BannerFilterParseHelper::ParseSupportedDevice(pugi::xml_node devices) {
    if (!devices) {
        return 127;
    }
    bool exclude = ParseFilterMode(devices);
    // Excluding starts from all devices and removes bits, including starts from none and adds
    // them. With "Mobile" as the one child the mask is 123 or 4. An element without known children
    // thus gives 127 when excluding and 0 when including.
    int32_t mask = exclude ? 127 : 0;
    // Only direct children are read, and names outside the table are ignored.
    for (pugi::xml_node child = devices.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        for (const DeviceName& d : kDevices) {
            if (d.Name == child.name()) {
                mask = exclude ? (mask & ~d.Value) : (mask | d.Value);
            }
        }
    }
    return mask;
}

// Codes are stored in lower case. An element that is present but holds no "Region" gives an empty
// list, which IsTargetRegion treats like a missing one, even in exclude mode.
std::optional<std::vector<std::string>> BannerFilterParseHelper::ParseSupportedRegions(pugi::xml_node regions,
                                                                                     bool& exclude) {
    exclude = false;
    if (!regions) {
        return std::nullopt;
    }
    exclude = ParseFilterMode(regions);
    std::vector<std::string> codes;
    // Every descendant "Region", in document order.
    struct Walker : pugi::xml_tree_walker {
        std::vector<std::string>* Codes;
        bool Missing = false;
        bool for_each(pugi::xml_node& node) override {
            if (node.type() == pugi::node_element && std::string_view(node.name()) == "Region") {
                pugi::xml_attribute code = node.attribute("region_code");
                if (!code) {
                    Missing = true;
                    // Returning false ends the traversal; the flag tells the code after it that
                    // the walk stopped because of a missing code.
                    return false;
                }
                Codes->push_back(Lower(code.value()));
            }
            return true;
        }
    } walker;
    walker.Codes = &codes;
    regions.traverse(walker);
    if (walker.Missing) {
        throw BannerListException("A Region element has no region_code");
    }
    return codes;
}

std::string BannerResourceBase::GetAttribute(const char* name) const {
    pugi::xml_attribute attribute = Resource.attribute(name);
    if (!attribute) {
        throw BannerListException(std::string("The resource has no attribute \"") + name + "\"");
    }
    return attribute.value();
}

// The three TryGet readers assign value in each case; the result says whether it came from the
// attribute or from the default. A present but empty attribute counts as found here.
bool BannerResourceBase::TryGetString(const char* name, const std::string& defaultValue, std::string& value) const {
    pugi::xml_attribute attribute = Resource.attribute(name);
    value = attribute ? std::string(attribute.value()) : defaultValue;
    return static_cast<bool>(attribute);
}

// Text that cannot be read as an integer is treated like a missing attribute: the default is
// stored and the result is false.
bool BannerResourceBase::TryGetInt(const char* name, int32_t defaultValue, int32_t& value) const {
    pugi::xml_attribute attribute = Resource.attribute(name);
    auto parsed = attribute ? ParseAnyInt(attribute.value()) : std::nullopt;
    value = parsed.value_or(defaultValue);
    return parsed.has_value();
}

bool BannerResourceBase::TryGetDouble(const char* name, double defaultValue, double& value) const {
    pugi::xml_attribute attribute = Resource.attribute(name);
    auto parsed = attribute ? ParseAnyDouble(attribute.value()) : std::nullopt;
    value = parsed.value_or(defaultValue);
    return parsed.has_value();
}

// A missing or unreadable size becomes 0 and a missing scale 1. The sizes pass through integers
// because Width and Height are doubles, so "320.5" is unreadable here and also ends as 0.
void BannerResource::Parse() {
    int32_t width = 0;
    int32_t height = 0;
    TryGetInt("width", 0, width);
    TryGetInt("height", 0, height);
    Width = width;
    Height = height;
    TryGetDouble("scale_x", 1.0, ScaleX);
    TryGetDouble("scale_y", 1.0, ScaleY);
}

bool BannerResource::IsSizeEnough(Size available) const {
    double w = RenderWidth();
    double h = RenderHeight();
    // These cases need their own test because the comparison below would let a negative size
    // through, and an infinite one too if the available space were infinite.
    if (!std::isfinite(w) || !std::isfinite(h) || w < 0 || h < 0) {
        return false;
    }
    return w <= available.Width && h <= available.Height;
}

// Collects the variants, sorts them by render width from wide to narrow and returns the first that
// fits. With widths 728, 320 and 160 and 400 available, the one of 320 is chosen, provided its
// height fits too.
pugi::xml_node BannerResource::SelectResource(const BannerInfo& info, Size available) {
    struct Candidate {
        pugi::xml_node Node;
        double Key;
        bool Valid;
    };
    std::vector<Candidate> candidates;
    struct Walker : pugi::xml_tree_walker {
        std::vector<Candidate>* Out;
        bool for_each(pugi::xml_node& node) override {
            if (node.type() == pugi::node_element && std::string_view(node.name()) == "Resource") {
                BannerResource resource(node);
                double key = resource.RenderWidth();
                bool valid = std::isfinite(key) && key >= 0;
                // A NaN key would break the ordering that the sort requires, so an invalid width
                // is stored as 0 and marked, and the mark puts it last.
                Out->push_back({node, valid ? key : 0.0, valid});
            }
            return true;
        }
    } walker;
    walker.Out = &candidates;
    if (!info.AdditionalInfo) {
        return {};
    }
    pugi::xml_node root = info.AdditionalInfo.Node;
    root.traverse(walker);
    // The stable sort keeps document order among equal widths, so the earlier variant wins.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.Valid != b.Valid) {
            return a.Valid;
        }
        return a.Key > b.Key;
    });
    // The widest candidate may still be too tall, so the search goes on to narrower ones.
    for (const Candidate& c : candidates) {
        if (BannerResource(c.Node).IsSizeEnough(available)) {
            return c.Node;
        }
    }
    return {};
}

}  // namespace Orvel::UniversalBanner::Base
