/*
 * Strict text readers return nullopt unless the whole text is a number, which lets ReadAppItem
 * drop an element at its first unusable required part. The AppItemData it fills goes on to
 * StoreLinkOf and IsStoreButtonVisible, while RatingText and SymbolText turn rating and symbol
 * values into UTF-8 through the shared AppendUtf8. Addresses take a separate path: PromotionServer
 * reads the setting, OnServer appends a fixed path, and FormatLogoUrl fills the placeholders of
 * the logo formats. No state is kept here between calls; the server option is read again each time
 * an address is asked for.
 */
#include "ads/promotion/PromotionRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "ads/AdsConfig.h"
#include "ads/banners/BannerList.h"
#include "lib/utils/SafeOperations.h"
#include "lib/utils/SettingsOption.h"

namespace AppPromotion::UWP {

namespace {

using Orvel::UniversalBanner::Base::FirstDescendant;

// The result is a view into the caller's buffer, so it must not outlive that text. Text of blanks
// only becomes empty.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Hexadecimal digits only (an optional "0x"), at most `digits` of them.
std::optional<uint32_t> ReadHex(std::string_view text, size_t digits) {
    text = Trim(text);
    // std::from_chars does not accept a "0x" itself. A bare "0x" is left alone and then fails at
    // the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    // The length is checked after the prefix is gone, so "0x1A" passes a limit of 2. With a limit
    // of 8 or less the value always fits 32 bits.
    if (text.empty() || text.size() > digits) {
        return std::nullopt;
    }
    uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // Parsing stops at the first foreign character without an error, so the end must be compared
    // too: "1G" would otherwise read as 1.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<int32_t> ReadInt(std::string_view text) {
    text = Trim(text);
    // std::from_chars takes a leading minus but no plus, so "+5" needs this step.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// std::from_chars ignores the locale: the decimal mark is a point everywhere, and "1,5" is refused
// because reading stops at the comma. It does accept "nan" and "inf", hence the extra finite
// check.
std::optional<double> ReadDouble(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Keeps a missing attribute (nullopt) apart from an empty one (""). ReadAppItem needs this, since
// AffiliateLink='' is valid and selects the store page.
std::optional<std::string> Attribute(const pugi::xml_node& node, const char* name) {
    pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) {
        return std::nullopt;
    }
    return std::string(attribute.value());
}

// The caller must pass a Unicode scalar value; nothing is checked here. U+E1CF takes the
// three-byte branch: 0xE0|0xE, 0x80|0x07 and 0x80|0x0F give EE 87 8F.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The surrogates D800 to DFFF are excluded because they have no valid UTF-8 form. The signed
// parameter lets a negative symbol arrive as such and be refused.
bool IsScalarValue(int64_t c) { return c >= 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

struct PlatformName {
    const char* name;
    uint32_t value;
};
// The values are bit masks, and some names combine others: WinMobile is 2|4 and WinDevices is
// 1|2|4.
constexpr PlatformName kPlatforms[] = {{"None", 0},      {"WinPC", 1},      {"WinPhone", 2}, {"WinTablet", 4},
                                       {"WinMobile", 6}, {"WinDevices", 7}, {"XBox", 8}};

}  // namespace

std::optional<AppItemData> ReadAppItem(const pugi::xml_node& application) {
    AppItemData item;
    auto name = Attribute(application, "Name");
    auto type = Attribute(application, "AppType");
    auto publisher = Attribute(application, "Publisher");
    auto pfn = Attribute(application, "PFN");
    auto link = Attribute(application, "AffiliateLink");
    // Only presence counts; empty values pass.
    if (!name || !type || !publisher || !pfn || !link) {
        return std::nullopt;
    }
    item.Name = *name;
    item.AppType = *type;
    item.BriefDescription = *type;
    item.Publisher = *publisher;
    item.PackageFamilyNumber = *pfn;
    item.AffiliateLink = *link;

    pugi::xml_node description = FirstDescendant(application, "Description");
    if (!description) {
        return std::nullopt;
    }
    item.Description = description.text().get();

    pugi::xml_node background = FirstDescendant(application, "Background");
    if (!background) {
        return std::nullopt;
    }
    // A missing attribute reads as "" and so gives nullopt as well. One digit is enough: "1" means
    // 0x01, not 0x11.
    auto r = ReadHex(background.attribute("r").value(), 2);
    auto g = ReadHex(background.attribute("g").value(), 2);
    auto b = ReadHex(background.attribute("b").value(), 2);
    if (!background.attribute("r") || !background.attribute("g") || !background.attribute("b") || !r || !g || !b) {
        return std::nullopt;
    }
    // Alpha is the lenient channel: missing or unreadable, it becomes opaque instead of skipping
    // the item.
    const uint32_t a = ReadHex(background.attribute("a").value(), 2).value_or(0xFF);
    item.BackgroundColor = (a << 24) | (*r << 16) | (*g << 8) | *b;

    pugi::xml_node rating = FirstDescendant(application, "Rating");
    if (!rating) {
        return std::nullopt;
    }
    auto value = ReadDouble(rating.attribute("value").value());
    auto max = ReadInt(rating.attribute("max").value());
    if (!value || !max) {
        return std::nullopt;
    }
    // The maximum is clamped first because it is the upper bound for the rating. With value 99 and
    // max 2147483647 both end at 10; a negative max becomes 0, which keeps the bounds of the
    // second clamp in order.
    item.MaxRating = std::clamp(*max, 0, MaxMaxRating);
    item.Rating = std::clamp(*value, 0.0, static_cast<double>(item.MaxRating));

    if (pugi::xml_node platforms = FirstDescendant(application, "SupportedPlatforms")) {
        for (const PlatformName& platform : kPlatforms) {
            // The presence of a direct child sets its bits, whatever it contains. WinPC and XBox
            // together give 1|8 = 9.
            if (platforms.child(platform.name)) {
                item.SupportedPlatforms |= platform.value;
            }
        }
    }
    item.IsComingSoon = static_cast<bool>(FirstDescendant(application, "ComingSoon"));

    if (pugi::xml_node symbol = FirstDescendant(application, "SymbolImage")) {
        auto code = ReadHex(symbol.attribute("symbol").value(), 8);
        // The symbol is optional, but once the element exists it must be valid. The cast turns
        // FFFFFFFF into -1, which IsScalarValue refuses.
        if (!symbol.attribute("symbol") || !code || !IsScalarValue(static_cast<int32_t>(*code))) {
            return std::nullopt;
        }
        item.SymbolImage = static_cast<int32_t>(*code);
        if (symbol.attribute("color")) {
            const std::string_view color = Trim(symbol.attribute("color").value());
            // ReadHex would accept fewer digits, so the length is tested here: a six-digit colour
            // without alpha skips the item.
            auto argb = color.size() == 8 ? ReadHex(color, 8) : std::nullopt;
            if (!argb) {
                return std::nullopt;
            }
            item.SymbolImageColor = *argb;
        }
    }
    return item;
}

std::string RatingText(double rating, int32_t maxRating) {
    maxRating = std::clamp(maxRating, 0, MaxMaxRating);
    // This must come before the clamp, which would let NaN through to the integer conversion
    // below. Infinity counts as 0 too, not as a full rating.
    if (!std::isfinite(rating)) {
        rating = 0;
    }
    rating = std::clamp(rating, 0.0, static_cast<double>(maxRating));
    const int full = static_cast<int>(std::floor(rating));
    // A fraction above 0.49 shows one half star and never rounds up to a full one: 4.4 gives 4
    // full, 4.5 and 4.9 give 4 full and 1 half. The empty stars then fill up to maxRating.
    const int half = rating - full > 0.49 ? 1 : 0;
    const int empty = std::max(0, maxRating - half - full);
    std::string text;
    for (int i = 0; i < full; ++i) {
        AppendUtf8(text, 0xE1CF);
    }
    for (int i = 0; i < half; ++i) {
        AppendUtf8(text, 0xF0E7);
    }
    for (int i = 0; i < empty; ++i) {
        AppendUtf8(text, 0xE1CE);
    }
    return text;
}

// The five supported scales return at once; other values go to a neighbour by strict limits,
// tested from the largest down, so their order matters. 140 gives 125, 141 gives 150, and 300
// still gives 200.
int GetBestScale(int scale) {
    switch (scale) {
        case 100:
        case 125:
        case 150:
        case 200:
        case 400:
            return scale;
        default:
            break;
    }
    if (scale > 300) {
        return 400;
    }
    if (scale > 175) {
        return 200;
    }
    if (scale > 140) {
        return 150;
    }
    if (scale > 115) {
        return 125;
    }
    return 100;
}

std::string FormatLogoUrl(std::string_view format, std::string_view name, int scale) {
    const std::string segment = Orvel::UI::PercentEncode(name);
    const std::string number = std::to_string(scale);
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        // The length test comes before the look ahead, so a '{' near the end is copied as it
        // stands, as are braces around anything but 0 or 1. Inserted text is not scanned again.
        if (format[i] == '{' && i + 2 < format.size() && format[i + 2] == '}' && (format[i + 1] == '0' || format[i + 1] == '1')) {
            out += format[i + 1] == '0' ? segment : number;
            // Skips the digit and the closing brace together with the loop's own increment.
            i += 2;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::string SymbolText(int32_t symbol) {
    std::string text;
    // 0 stands for "use the logo image" in AppItemData, so it gives no text rather than a NUL
    // character.
    if (IsScalarValue(symbol) && symbol != 0) {
        AppendUtf8(text, static_cast<uint32_t>(symbol));
    }
    return text;
}

std::optional<std::string> ChoosePromoListUrl(const pugi::xml_document& index, const std::optional<std::string>& lang) {
    pugi::xml_node root = index.document_element();
    if (!root) {
        return std::nullopt;
    }
    std::optional<std::string> defaultUrl = Attribute(root, "default");
    for (pugi::xml_node promo = root.child("Promo"); promo; promo = promo.next_sibling("Promo")) {
        pugi::xml_attribute promoLang = promo.attribute("lang");
        const bool matches = lang ? (promoLang && *lang == promoLang.value()) : !promoLang;
        // The first match ends the search even when it has no "url"; the root's default then
        // answers, and later entries for the same language are not tried.
        if (matches) {
            auto url = Attribute(promo, "url");
            return url ? url : defaultUrl;
        }
    }
    return defaultUrl;
}

std::optional<std::string> SelectedApplication(const pugi::xml_document& list) {
    pugi::xml_node selected = FirstDescendant(list.document_element(), "SelectedApplication");
    if (!selected) {
        return std::nullopt;
    }
    // An element without text gives "", which differs from the nullopt of a missing one.
    return std::string(selected.text().get());
}

std::optional<std::string> StoreLinkOf(const AppItemData& item) {
    if (item.AffiliateLink.empty()) {
        return "ms-windows-store:PDP?PFN=" + item.PackageFamilyNumber;
    }
    const std::string_view link = item.AffiliateLink;
    auto starts = [&](const char* prefix) {
        const size_t n = std::strlen(prefix);
        if (link.size() <= n) {
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            char c = link[i];
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            if (c != prefix[i]) {
                return false;
            }
        }
        return true;
    };
    // Other schemes such as "file:" give nullopt and do not fall back to the store page. An
    // accepted link is returned with its original case.
    if (!starts("http://") && !starts("https://")) {
        return std::nullopt;
    }
    return item.AffiliateLink;
}

bool IsStoreButtonVisible(const AppItemData& item) {
    // A coming-soon item shows the button even without a link or family name.
    return item.IsComingSoon || !item.AffiliateLink.empty() || !item.PackageFamilyNumber.empty();
}

std::string PromotionServer() {
    Orvel::Utils::SettingsOption options;
    std::string server = options.GetOption(std::string(Rivulo::Ads::kPromotionServer), "PromotionServerAddress");
    // The paths added by OnServer begin with '/', so trailing slashes are removed to avoid a
    // double one.
    while (!server.empty() && server.back() == '/') {
        server.pop_back();
    }
    return server;
}

namespace {
std::string OnServer(const char* path) {
    const std::string server = PromotionServer();
    // Without a server the result is "" and not a bare path, so a caller can test for it.
    return server.empty() ? std::string() : server + path;
}
}  // namespace

std::string PromotionIndexUrl() { return OnServer("/promotion2/PromoApps.xml"); }
std::string SmallLogoUrlFormat() { return OnServer("/promotion2/images/{0}/SmallLogo.scale-{1}.png"); }
std::string WideLogoUrlFormat() { return OnServer("/promotion2/images/{0}/WideLogo.scale-{1}.png"); }

}  // namespace AppPromotion::UWP
