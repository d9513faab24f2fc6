#pragma once

// The promotion's rules without Qt: one "Application" element of the downloaded list read into an
// AppItemData (or nothing: the element is skipped), the star text of a rating, the logo scale of a
// display, the list address an index gives for a language, what the store button opens, and where
// the promotion server is.
//
// Hostile lists: a logo name is one percent-encoded path segment; MaxRating is clamped to 0…10 and
// Rating to 0…MaxRating; a symbol that is no Unicode scalar value skips the item; an affiliate link
// opens only when it is http(s). Plain functions, any thread.

#include <pugixml.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace AppPromotion::UWP {

struct AppItemData {
    std::string Name;
    std::string AppType;
    std::string BriefDescription;
    std::string Publisher;
    std::string PackageFamilyNumber;
    std::string AffiliateLink;
    std::string Description;
    uint32_t BackgroundColor = 0;  // 0xAARRGGBB
    double Rating = 0;
    int32_t MaxRating = 0;
    uint32_t SupportedPlatforms = 0;  // Bit1 WinPC, Bit2 WinPhone, Bit4 WinTablet, Bit8 XBox
    bool IsComingSoon = false;
    int32_t SymbolImage = 0;  // 0: the logo image
    uint32_t SymbolImageColor = 0xFFFFFFFF;
};

inline constexpr int32_t MaxMaxRating = 10;

// Nothing when a required part is missing or a number does not read.
std::optional<AppItemData> ReadAppItem(const pugi::xml_node& application);

// Full, half and empty stars (U+E1CF, U+F0E7, U+E1CE), UTF-8.
std::string RatingText(double rating, int32_t maxRating);
int GetBestScale(int scale);
// The format with {0} = the name as one percent-encoded path segment and {1} = the scale.
std::string FormatLogoUrl(std::string_view format, std::string_view name, int scale);
// The UTF-8 text of the symbol's one character.
std::string SymbolText(int32_t symbol);

// The list address of the index for the language (Promo children of the root, compared exactly;
// nullopt language: only a Promo without "lang"); the root's "default" otherwise; nullopt for none.
std::optional<std::string> ChoosePromoListUrl(const pugi::xml_document& index, const std::optional<std::string>& lang);
// The text of the list's first "SelectedApplication", if any.
std::optional<std::string> SelectedApplication(const pugi::xml_document& list);

// What the store button of an item opens: the store page of its family name without an affiliate
// link, else the link (nullopt when it is not an http or https address).
std::optional<std::string> StoreLinkOf(const AppItemData& item);
bool IsStoreButtonVisible(const AppItemData& item);

// The promotion server: the local option "PromotionServerAddress", else the build's
// RIVULO_PROMOTION_SERVER; "" for none. The index and the two logo formats on it ("" without one).
std::string PromotionServer();
std::string PromotionIndexUrl();
std::string SmallLogoUrlFormat();
std::string WideLogoUrlFormat();

}  // namespace AppPromotion::UWP
