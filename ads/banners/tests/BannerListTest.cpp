/*
 * Checks how an XML banner list becomes BannerInfo entries, and how entries and their resources
 * are then chosen. The first four tests feed small XML strings to LoadXmlDocument and
 * ParseBannerList, which fail in two ways: XmlException for the document itself,
 * BannerListException for what it contains. The others call the number parsers, SelectResource,
 * BannerResource and PickByShare directly. Each test builds its own input and leaves nothing
 * behind for the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ads/banners/BannerList.h"
#include "ads/banners/BannerManager.h"

namespace Orvel::UniversalBanner::Base {
namespace {

// The inner text defaults to an empty AdditionalInfo because an entry of a known type without that
// element makes the whole list invalid. Tests that need filters must therefore repeat the element
// in front of them.
std::string Entry(const std::string& attributes, const std::string& inner = "<AdditionalInfo/>") {
    return "<Banner " + attributes + ">" + inner + "</Banner>";
}

std::vector<BannerInfo> Parse(const std::string& body) {
    return ParseBannerList(LoadXmlDocument("<Banners>" + body + "</Banners>"));
}

TEST(BannerListTest, TypesSkipUnknownEntriesWithoutTakingAnId) {
    // Six entries leave three. The unknown name, the lower-case adduplex and the missing type are
    // dropped without using up a number, so PubCenter, fifth in the text, gets Id 2. A numeric
    // type is accepted as it stands, and its number is also its printed name.
    auto list = Parse(Entry(R"(type="AdDuplex" share="1" max_refresh_count="2")") +
                      Entry(R"(type="Bogus" share="1" max_refresh_count="2")") +
                      Entry(R"(type="adduplex" share="1" max_refresh_count="2")") +
                      Entry(R"(share="1" max_refresh_count="2")") +
                      Entry(R"(type="PubCenter" share="3" max_refresh_count="0")") +
                      Entry(R"(type="42" share="1" max_refresh_count="0")"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Id, 1);
    EXPECT_EQ(list[0].Type, BannerType::AdDuplex);
    EXPECT_EQ(list[0].MaxRefreshCount, 2);
    EXPECT_EQ(list[1].Id, 2);
    EXPECT_EQ(list[1].Type, BannerType::PubCenter);
    EXPECT_EQ(list[1].Quota, 3);
    EXPECT_EQ(list[2].Type, static_cast<BannerType>(42));
    EXPECT_EQ(BannerTypeName(list[2].Type), "42");
    // What the entry leaves out takes a neutral value: scale 1, all seven device bits (1 + 2 + 4 +
    // ... + 64 = 127), and no region list at all rather than an empty one.
    EXPECT_EQ(list[0].ScaleX, 1.0);
    EXPECT_EQ(list[0].Devices, 127);
    EXPECT_FALSE(list[0].Regions.has_value());
}

TEST(BannerListTest, ABadEntryRejectsTheWholeList) {
    const std::string good = Entry(R"(type="AdDuplex" share="1" max_refresh_count="1")");
    // In order: no share, a share that is no number, a fractional share, no refresh count, a count
    // beyond int32_t, no AdditionalInfo, and a Region without its code.
    const std::vector<std::string> bad = {
        Entry(R"(type="AdDuplex" max_refresh_count="1")"),
        Entry(R"(type="AdDuplex" share="x" max_refresh_count="1")"),
        Entry(R"(type="AdDuplex" share="1.5" max_refresh_count="1")"),
        Entry(R"(type="AdDuplex" share="1")"),
        Entry(R"(type="AdDuplex" share="1" max_refresh_count="99999999999")"),
        Entry(R"(type="AdDuplex" share="1" max_refresh_count="1")", "<Other/>"),
        Entry(R"(type="AdDuplex" share="1" max_refresh_count="1")", "<AdditionalInfo/><Regions><Region/></Regions>"),
    };
    for (const std::string& entry : bad) {
        // The bad entry comes after a good one, so the throw shows that entries already accepted
        // are not handed back as a partial list.
        EXPECT_THROW(Parse(good + entry), BannerListException) << entry;
    }
    // An unknown type is skipped before its other attributes are read.
    EXPECT_EQ(Parse(good + Entry(R"(type="Bogus")", "")).size(), 1u);
}

TEST(BannerListTest, HostileDocumentsAreRefused) {
    EXPECT_THROW(LoadXmlDocument("<Banners><Banner></Banners>"), XmlException);
    // This text is well formed, so the DOCTYPE alone causes the refusal.
    EXPECT_THROW(LoadXmlDocument("<!DOCTYPE Banners [<!ENTITY e \"x\">]><Banners/>"), XmlException);
    EXPECT_THROW(LoadXmlDocument(""), XmlException);
    std::string many;
    for (int i = 0; i < 1001; ++i) {
        many += Entry(R"(type="AdDuplex" share="1" max_refresh_count="1")");
    }
    EXPECT_THROW(Parse(many), BannerListException);
    // The entries are identical, so cutting one entry's length off the end leaves exactly 1000
    // whole ones. That is still accepted, while 1001 is not.
    many.resize(many.size() - Entry(R"(type="AdDuplex" share="1" max_refresh_count="1")").size());
    EXPECT_EQ(Parse(many).size(), 1000u);
}

TEST(BannerListTest, DevicesAndRegionsFilter) {
    struct Case {
        std::string Inner;
        int32_t Mask;
    };
    // Desktop and Mobile together make 6, and excluding them gives 127 - 6 = 121; excluding XBox
    // (32) gives 95. The exclude value ignores case and surrounding blanks, and a value other than
    // true, such as maybe, means include. Element names are case-sensitive and unknown ones add
    // nothing, so only IoT counts in the sixth case. An empty Devices element allows no device,
    // whereas a missing one allows all.
    const std::vector<Case> devices = {
        {"<Devices><Desktop/><Mobile/></Devices>", 6},
        {"<Devices exclude=\"true\"><Desktop/><Mobile/></Devices>", 121},
        {"<Devices exclude=\" TRUE \"><XBox/></Devices>", 95},
        {"<Devices exclude=\"maybe\"><XBox/></Devices>", 32},
        {"<Devices></Devices>", 0},
        {"<Devices><desktop/><Toaster/><IoT/></Devices>", 8},
        {"", 127},
    };
    for (const Case& c : devices) {
        auto list = Parse(Entry(R"(type="AdDuplex" share="1" max_refresh_count="1")", "<AdditionalInfo/>" + c.Inner));
        EXPECT_EQ(list.at(0).Devices, c.Mask) << c.Inner;
    }
    // The filter tests the device bit against the mask: 6 & 2 is 2 and passes, 121 & 2 is 0 and
    // fails, and an empty mask fails for every device.
    EXPECT_TRUE(PassesFilter(6, std::nullopt, false, 2, "DE"));
    EXPECT_FALSE(PassesFilter(121, std::nullopt, false, 2, "DE"));
    EXPECT_FALSE(PassesFilter(0, std::nullopt, false, 2, "DE"));

    // The second Region is nested in another element to show that the search covers all
    // descendants. Codes are stored in lower case and compared without regard to case, so gb
    // matches GB.
    const std::string regions = "<Regions exclude=\"false\"><Region region_code=\"US\"/><x><Region region_code=\"gb\"/></x></Regions>";
    auto include = Parse(Entry(R"(type="AdDuplex" share="1" max_refresh_count="1")", "<AdditionalInfo/>" + regions));
    ASSERT_EQ(include[0].Regions, (std::vector<std::string>{"us", "gb"}));
    EXPECT_TRUE(include[0].IsTargetRegion("GB"));
    EXPECT_TRUE(include[0].IsTargetRegion("us"));
    EXPECT_FALSE(include[0].IsTargetRegion("DE"));
    // Switching the mode on the same entry inverts each answer without a change to the stored
    // codes.
    include[0].IsExcludeRegionsMode = true;
    EXPECT_FALSE(include[0].IsTargetRegion("GB"));
    EXPECT_TRUE(include[0].IsTargetRegion("DE"));
    auto empty = Parse(Entry(R"(type="AdDuplex" share="1" max_refresh_count="1")", "<AdditionalInfo/><Regions/>"));
    // An empty region list places no limit, the opposite of an empty device list.
    EXPECT_TRUE(empty[0].IsTargetRegion("DE"));
    EXPECT_TRUE(empty[0].IsRegionExist("DE"));
}

TEST(BannerListTest, ResourceNumbersTakeAnyNumberStyle) {
    struct Case {
        const char* Text;
        std::optional<int32_t> Int;
        std::optional<double> Double;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An integer may be written with a decimal point or an exponent as long as its value is whole
    // and fits int32_t: 2.0 gives 2, but 1.5 and 3000000000 are only doubles. A sign may trail and
    // parentheses mean negative, so 7- is -7 and (8) is -8. A group separator needs a digit before
    // it.
    const std::vector<Case> cases = {
        {"320", 320, 320.0},          {" +1,000 ", 1000, 1000.0}, {"1e3", 1000, 1000.0},
        {"1.5", std::nullopt, 1.5},   {"2.0", 2, 2.0},            {"NaN", std::nullopt, nan},
        {"-7", -7, -7.0},             {"7-", -7, -7.0},           {"(8)", -8, -8.0},
        {"", std::nullopt, std::nullopt}, {"abc", std::nullopt, std::nullopt}, {"1e", std::nullopt, std::nullopt},
        {",1", std::nullopt, std::nullopt}, {"3000000000", std::nullopt, 3e9}, {".5", std::nullopt, 0.5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseAnyInt(c.Text), c.Int) << c.Text;
        auto d = ParseAnyDouble(c.Text);
        ASSERT_EQ(d.has_value(), c.Double.has_value()) << c.Text;
        if (d) {
            // NaN compares unequal to itself, so it needs its own check.
            if (std::isnan(*c.Double)) {
                EXPECT_TRUE(std::isnan(*d)) << c.Text;
            } else {
                EXPECT_DOUBLE_EQ(*d, *c.Double) << c.Text;
            }
        }
    }
}

BannerInfo WithResources(const std::string& resources, XmlDocument& keep) {
    keep = LoadXmlDocument("<AdditionalInfo>" + resources + "</AdditionalInfo>");
    BannerInfo info;
    // A pugi node is only a handle into its document's tree, so the element is given the document
    // along with the root node.
    info.AdditionalInfo = XmlElement{keep, keep->first_child()};
    return info;
}

TEST(BannerListTest, SelectResourceTakesTheWidestThatFits) {
    XmlDocument doc;
    BannerInfo info = WithResources(R"(<Resource id="A" width="728" height="90"/>)"
                                    R"(<Resource id="B" width="480" height="80"/>)"
                                    R"(<g><Resource id="C" width="320" height="50" scale_x="2" scale_y="2"/></g>)",
                                    doc);
    struct Case {
        Size Available;
        const char* Chosen;
    };
    // Width and height are compared after scaling, and an exact fit counts. C measures 640 x 100,
    // so at 700 x 100 it beats B with 480, while A with 728 is too wide. At 300 nothing fits, and
    // the empty node's attribute reads as an empty string.
    for (const Case& c : std::vector<Case>{{{700, 100}, "C"}, {{600, 100}, "B"}, {{728, 100}, "A"}, {{300, 200}, ""}}) {
        pugi::xml_node node = BannerResource::SelectResource(info, c.Available);
        EXPECT_EQ(std::string(node.attribute("id").value()), c.Chosen) << c.Available.Width;
    }

    // No width: 0, fits anything and sorts last; hostile sizes never fit.
    BannerInfo odd = WithResources(R"(<Resource id="nan" width="10" height="10" scale_x="NaN"/>)"
                                   R"(<Resource id="neg" width="-10" height="10"/>)"
                                   R"(<Resource id="inf" width="10" height="10" scale_y="Infinity"/>)"
                                   R"(<Resource id="none" height="10"/>)"
                                   R"(<Resource id="big" width="5000" height="10"/>)",
                                   doc);
    EXPECT_STREQ(BannerResource::SelectResource(odd, {100, 100}).attribute("id").value(), "none");
    EXPECT_STREQ(BannerResource::SelectResource(odd, {6000, 100}).attribute("id").value(), "big");
    // The finite heights are all 10, so a height of 5 rules out even the entry without a width.
    EXPECT_FALSE(BannerResource::SelectResource(odd, {100, 5}));
}

TEST(BannerListTest, ResourceAttributesAndDefaults) {
    XmlDocument doc;
    // 1.5 is no integer, so the width falls back to 0. In the height the comma is a group
    // separator, which makes 2,0 into 20.
    BannerInfo info = WithResources(R"(<Resource width="1.5" height=" 2,0 " scale_x="x" src="http://h/p"/>)", doc);
    BannerResource resource(info.AdditionalInfo.Node.first_child());
    EXPECT_EQ(resource.Width, 0);
    EXPECT_EQ(resource.Height, 20);
    EXPECT_EQ(resource.ScaleX, 1.0);
    EXPECT_EQ(resource.GetAttribute("src"), "http://h/p");
    EXPECT_THROW(resource.GetAttribute("pfn"), BannerListException);
    std::string text;
    // On failure the getter returns false but still writes the given default, so the output can be
    // used either way.
    EXPECT_FALSE(resource.TryGetString("pfn", "d", text));
    EXPECT_EQ(text, "d");
    int32_t value = 0;
    EXPECT_FALSE(resource.TryGetInt("scale_x", 5, value));
    EXPECT_EQ(value, 5);
}

TEST(BannerListTest, SharesPickInProportion) {
    BannerInfo one;
    one.Id = 1;
    one.Quota = 1;
    BannerInfo three;
    three.Id = 2;
    three.Quota = 3;
    std::vector<const BannerInfo*> entries = {&one, &three};
    using UWP::BannerManager;
    // The shares are laid end to end: 0 belongs to the first entry, 1 to 3 to the second, and 4,
    // the total, lies past the end and yields null.
    EXPECT_EQ(BannerManager::PickByShare(entries, 0), &one);
    for (int r = 1; r <= 3; ++r) {
        EXPECT_EQ(BannerManager::PickByShare(entries, r), &three) << r;
    }
    EXPECT_EQ(BannerManager::PickByShare(entries, 4), nullptr);

    BannerInfo negative;
    // A negative share takes up no room and does not shift the entries after it, so 0 still picks
    // the next one.
    negative.Quota = -5;
    std::vector<const BannerInfo*> withNegative = {&negative, &one};
    EXPECT_EQ(BannerManager::PickByShare(withNegative, 0), &one);

    // The fixed seed makes runs repeatable. About 10000 and 30000 hits are expected; the tolerance
    // of 0.15 is some four standard deviations of the ratio.
    std::mt19937_64 engine(7);
    int counts[2] = {0, 0};
    for (int i = 0; i < 40000; ++i) {
        int64_t r = std::uniform_int_distribution<int64_t>(0, 3)(engine);
        ++counts[BannerManager::PickByShare(entries, r) == &one ? 0 : 1];
    }
    EXPECT_NEAR(static_cast<double>(counts[1]) / counts[0], 3.0, 0.15);
}

}  // namespace
}  // namespace Orvel::UniversalBanner::Base
