/*
 * Feeds small XML texts and plain values to the promotion rules and compares the results with
 * literals. For items, App wraps attributes and children in an Application element, and Read
 * parses it and passes its root to ReadAppItem. Most other tests are tables that print the failing
 * input. The functions that build addresses from the server setting are not called here, so no
 * test depends on local options.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ads/banners/BannerList.h"
#include "ads/promotion/PromotionRules.h"

namespace {

using namespace AppPromotion::UWP;
using Orvel::UniversalBanner::Base::LoadXmlDocument;

// The bytes are written out by hand so that the expected text does not come from the encoder under
// test.
const std::string kFull = "\xEE\x87\x8F";   // U+E1CF
const std::string kHalf = "\xEF\x83\xA7";   // U+F0E7
const std::string kEmpty = "\xEE\x87\x8E";  // U+E1CE

// The order full, half, empty must match the order in which RatingText appends.
std::string Stars(int full, int half, int empty) {
    std::string s;
    for (int i = 0; i < full; ++i) s += kFull;
    for (int i = 0; i < half; ++i) s += kHalf;
    for (int i = 0; i < empty; ++i) s += kEmpty;
    return s;
}

// The text must be well formed, as the document is used without a check. The item holds its own
// strings and so outlives the document, which ends with this function.
std::optional<AppItemData> Read(const std::string& xml) {
    auto document = LoadXmlDocument(xml);
    return ReadAppItem(document->document_element());
}

// Both parts are inserted unescaped, so a test can pass any markup; attribute values use single
// quotes.
std::string App(const std::string& attributes, const std::string& children) {
    return "<Application " + attributes + ">" + children + "</Application>";
}

// Holds all five required attributes. The empty AffiliateLink shows that presence is enough.
const std::string kAttrs = "Name='SomeApp' AppType='Tool' Publisher='Maker' PFN='maker.someapp' AffiliateLink=''";
// The minimum set of required children, with hex digits in both cases. Tests append optional
// elements to it.
const std::string kChildren =
    "<Description>Long text</Description><Background r='1A' g='2b' b='03'/><Rating value='3.5' max='5'/>";

// SymbolImage sits inside another element to show that it is found below the first level. The
// background has no alpha, so FF is expected in front of 1A2B03, and the platforms add up to 1|8 =
// 9.
TEST(AppItemTest, ReadsAWholeElement) {
    auto item = Read(App(kAttrs, kChildren +
                                     "<SupportedPlatforms><WinPC/><XBox/></SupportedPlatforms><ComingSoon/>"
                                     "<x><SymbolImage symbol='E115' color='80FF0000'/></x>"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Name, "SomeApp");
    EXPECT_EQ(item->BriefDescription, "Tool");
    EXPECT_EQ(item->Description, "Long text");
    EXPECT_EQ(item->BackgroundColor, 0xFF1A2B03u);
    EXPECT_DOUBLE_EQ(item->Rating, 3.5);
    EXPECT_EQ(item->MaxRating, 5);
    EXPECT_EQ(item->SupportedPlatforms, 9u);
    EXPECT_TRUE(item->IsComingSoon);
    EXPECT_EQ(item->SymbolImage, 0xE115);
    EXPECT_EQ(item->SymbolImageColor, 0x80FF0000u);
}

// Each row marked false leaves out or spoils a single part of an otherwise good element, so a
// failure points at one rule. 10FFFF is the highest code point and must still be read, while
// 110000 must not.
TEST(AppItemTest, EdgeCases) {
    struct Case {
        std::string xml;
        bool read;
    };
    const Case cases[] = {
        {App("Name='a' AppType='t' Publisher='p' AffiliateLink=''", kChildren), false},  // no PFN
        {App("Name='a' AppType='t' Publisher='p' PFN='x'", kChildren), false},           // no AffiliateLink
        {App(kAttrs, "<Background r='1' g='2' b='3'/><Rating value='1' max='5'/>"), false},  // no Description
        {App(kAttrs, "<Description/><Background g='2' b='3'/><Rating value='1' max='5'/>"), false},
        {App(kAttrs, "<Description/><Background r='GG' g='2' b='3'/><Rating value='1' max='5'/>"), false},
        {App(kAttrs, "<Description/><Background r='1' g='2' b='3'/><Rating value='1,5' max='5'/>"), false},
        {App(kAttrs, "<Description/><Background r='1' g='2' b='3'/><Rating value='1' max='five'/>"), false},
        {App(kAttrs, "<Description/><Background r='1' g='2' b='3'/><Rating value='NaN' max='5'/>"), false},
        {App(kAttrs, kChildren + "<SymbolImage/>"), false},
        {App(kAttrs, kChildren + "<SymbolImage symbol='D800'/>"), false},      // a surrogate
        {App(kAttrs, kChildren + "<SymbolImage symbol='110000'/>"), false},    // past Unicode
        {App(kAttrs, kChildren + "<SymbolImage symbol='FFFFFFFF'/>"), false},  // negative
        {App(kAttrs, kChildren + "<SymbolImage symbol='E115' color='red'/>"), false},
        {App(kAttrs, kChildren + "<SymbolImage symbol='10FFFF'/>"), true},
        {App(kAttrs, kChildren), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Read(c.xml).has_value(), c.read) << c.xml;
    }
    // An unreadable alpha is the exception among the colour channels: the item stays and is
    // opaque.
    auto zz = Read(App(kAttrs, "<Description/><Background r='1' g='2' b='3' a='zz'/><Rating value='1' max='5'/>"));
    ASSERT_TRUE(zz);
    EXPECT_EQ(zz->BackgroundColor >> 24, 0xFFu);
    // One element name can set two bits: WinMobile is 2|4.
    auto mobile = Read(App(kAttrs, kChildren + "<SupportedPlatforms><WinMobile/></SupportedPlatforms>"));
    EXPECT_EQ(mobile->SupportedPlatforms, 6u);
    EXPECT_EQ(Read(App(kAttrs, kChildren))->SymbolImageColor, 0xFFFFFFFFu);
}

TEST(AppItemTest, RatingsAreClamped) {
    // 2147483647 still fits an int32_t, so this reaches the clamp instead of failing as an
    // unreadable number.
    auto huge = Read(App(kAttrs, "<Description/><Background r='1' g='2' b='3'/><Rating value='99' max='2147483647'/>"));
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->MaxRating, 10);
    EXPECT_DOUBLE_EQ(huge->Rating, 10);
    // The max of -1 becomes 0 first, which leaves 0 to 0 as the range for the rating.
    auto negative = Read(App(kAttrs, "<Description/><Background r='1' g='2' b='3'/><Rating value='-3' max='-1'/>"));
    EXPECT_EQ(negative->MaxRating, 0);
    EXPECT_DOUBLE_EQ(negative->Rating, 0);
}

// Covers the half-star limit (4.4 against 4.5), ratings outside the range, and NaN, which counts
// as 0. A maximum of 2147483647 is cut to 10, so a rating of 3 gives 3 full and 7 empty stars; a
// maximum of -4 becomes 0 and gives no text.
TEST(RatingTextTest, Table) {
    struct Case {
        double rating;
        int32_t max;
        std::string text;
    };
    const Case cases[] = {
        {3.5, 5, Stars(3, 1, 1)},   {4.4, 5, Stars(4, 0, 1)},  {4.0, 5, Stars(4, 0, 1)},
        {4.5, 5, Stars(4, 1, 0)},   {5.0, 5, Stars(5, 0, 0)},  {7.0, 5, Stars(5, 0, 0)},
        {-2, 5, Stars(0, 0, 5)},    {3, 2147483647, Stars(3, 0, 7)},
        {std::numeric_limits<double>::quiet_NaN(), 3, Stars(0, 0, 3)}, {1, -4, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RatingText(c.rating, c.max), c.text) << c.rating << "/" << c.max;
    }
}

TEST(BestScaleTest, Table) {
    // The first entry names std::pair so that the type of the list can be deduced; the others
    // follow it. The pairs 115/116, 140/141 and 300/301 stand on both sides of a limit.
    for (auto [in, out] : {std::pair{140, 125}, {141, 150}, {176, 200}, {301, 400}, {90, 100}, {100, 100},
                           {125, 125}, {150, 150}, {200, 200}, {400, 400}, {115, 100}, {116, 125}, {300, 200}, {-5, 100}}) {
        EXPECT_EQ(GetBestScale(in), out) << in;
    }
}

TEST(LogoUrlTest, TheNameIsOneEncodedSegment) {
    const std::string format = "http://127.0.0.1:8/promotion2/images/{0}/SmallLogo.scale-{1}.png";
    EXPECT_EQ(FormatLogoUrl(format, "SomeApp", 150), "http://127.0.0.1:8/promotion2/images/SomeApp/SmallLogo.scale-150.png");
    // Unencoded, the slashes would add path segments, and '?' and '#' would start a query and a
    // fragment. The dots stay as they are.
    EXPECT_EQ(FormatLogoUrl(format, "../../x?y#z", 100),
              "http://127.0.0.1:8/promotion2/images/..%2F..%2Fx%3Fy%23z/SmallLogo.scale-100.png");
    // Three-byte form: 0xE115 splits into E, 04 and 15, giving EE 84 95. The surrogate after it
    // must give no text.
    EXPECT_EQ(SymbolText(0xE115), "\xEE\x84\x95");
    EXPECT_EQ(SymbolText(0xD800), "");
}

// "de" and "DE-de" show that neither a prefix nor another case matches "de-DE". The fr-FR entry is
// not a direct child of the root and is passed over, en-GB matches but has no url, and both end at
// the default 'A'. No language at all picks the entry without "lang".
TEST(PromoIndexTest, LanguagesAndDefault) {
    auto index = LoadXmlDocument("<PromoApps default='A'><Promo lang='de-DE' url='B'/><Promo url='C'/>"
                                 "<x><Promo lang='fr-FR' url='D'/></x><Promo lang='en-GB'/></PromoApps>");
    struct Case {
        std::optional<std::string> lang;
        std::optional<std::string> url;
    };
    for (const Case& c : {Case{"de-DE", "B"}, Case{"de", "A"}, Case{"en-US", "A"}, Case{"DE-de", "A"},
                          Case{"fr-FR", "A"}, Case{std::nullopt, "C"}, Case{"en-GB", "A"}}) {
        EXPECT_EQ(ChoosePromoListUrl(*index, c.lang), c.url) << c.lang.value_or("(none)");
    }
    auto bare = LoadXmlDocument("<PromoApps/>");
    EXPECT_EQ(ChoosePromoListUrl(*bare, "en-US"), std::nullopt);
    // A document that declares an entity is expected to be refused by the loader itself, before
    // any rule sees it.
    EXPECT_THROW(LoadXmlDocument("<!DOCTYPE x [<!ENTITY e 'x'>]><PromoApps default='&e;'/>"), std::exception);
    auto list = LoadXmlDocument("<r><a><SelectedApplication>Two</SelectedApplication></a></r>");
    EXPECT_EQ(SelectedApplication(*list), "Two");
    EXPECT_EQ(SelectedApplication(*bare), std::nullopt);
}

TEST(StoreLinkTest, Table) {
    AppItemData item;
    item.PackageFamilyNumber = "maker.app";
    EXPECT_EQ(StoreLinkOf(item), "ms-windows-store:PDP?PFN=maker.app");
    EXPECT_TRUE(IsStoreButtonVisible(item));
    for (auto [link, opens] : {std::pair{"https://aff.example/x", true}, {"HTTP://aff.example/", true},
                               {"javascript:alert(1)", false}, {"file:///etc/passwd", false}, {"not a uri", false},
                               {"http://", false}}) {
        item.AffiliateLink = link;
        EXPECT_EQ(StoreLinkOf(item).has_value(), opens) << link;
    }
    // A default item has neither link nor family name, so the button is hidden until the
    // coming-soon flag alone brings it back.
    AppItemData none;
    EXPECT_FALSE(IsStoreButtonVisible(none));
    none.IsComingSoon = true;
    EXPECT_TRUE(IsStoreButtonVisible(none));
}

}  // namespace
