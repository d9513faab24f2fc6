/*
 * Checks the banner list downloader together with the local time and region helpers. The later
 * tests save, reload and age a cached list, moving a manual clock and fixing the zone through
 * ZoneScope where the stored local time matters. Network cases run against a scripted server on
 * the loopback address, so timeouts and refused connections really occur, and ErrorOf turns a
 * failed download into its error code for comparison.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "ads/banners/LocalDateTime.h"
#include "ads/banners/XMLDocumentDownloader.h"
#include "ads/banners/tests/BannerTestSupport.h"
#include "platform/storage/StorageError.h"
#include "tests/support/ScriptedHttpServer.h"

namespace Orvel::UniversalBanner::Testing {
namespace {

using namespace std::chrono_literals;
using Base::CivilSeconds;

// Sets TZ for the life of the object and then puts the former state back. TZ belongs to the whole
// process, so no other thread should read local time meanwhile; tzset() makes the C library pick
// up each change.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            // Copied, because the setenv() below may invalidate the pointer that getenv()
            // returned. An empty optional means that TZ was unset, which the destructor restores
            // with unsetenv().
            old_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> old_;
};

std::chrono::system_clock::time_point Utc(int y, unsigned m, unsigned d, int h, int min, int s) {
    using namespace std::chrono;
    return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s);
}

TEST(LocalDateTimeTest, TextFormRoundTripsFromYearOne) {
    EXPECT_EQ(Base::FormatCivil(0), "01/01/0001 00:00:00");
    struct Case {
        const char* Text;
        bool Valid;
    };
    // Among the rejected rows, 2023 has no 29 February, months end at 12, fields keep their
    // leading zeros, hours end at 23 and years start at 1.
    for (const Case& c : std::vector<Case>{{"01/01/0001 00:00:00", true},
                                           {"12/31/9999 23:59:59", true},
                                           {"02/29/2024 12:00:00", true},
                                           {"02/29/2023 12:00:00", false},
                                           {"13/01/2020 00:00:00", false},
                                           {"1/1/2020 00:00:00", false},
                                           {"01/01/2020 24:00:00", false},
                                           {"01/01/0000 00:00:00", false},
                                           {"garbage", false},
                                           {"", false}}) {
        auto parsed = Base::ParseCivil(c.Text);
        EXPECT_EQ(parsed.has_value(), c.Valid) << c.Text;
        if (parsed) {
            EXPECT_EQ(Base::FormatCivil(*parsed), c.Text);
        }
    }
    // Month comes first, so this is 2 January: one day of 86400 seconds plus 1.
    EXPECT_EQ(*Base::ParseCivil("01/02/0001 00:00:01"), 86401);
}

TEST(LocalDateTimeTest, LocalTimeFollowsTheZone) {
    const auto instant = Utc(2026, 7, 1, 12, 0, 0);
    {
        ZoneScope zone("UTC0");
        EXPECT_EQ(Base::FormatCivil(Base::ToLocalCivil(instant)), "07/01/2026 12:00:00");
    }
    {
        // The rule is spelled out in the string, so no zone database is needed: five hours behind
        // UTC, four from the second Sunday of March to the first of November. Noon UTC in July
        // gives 08:00, and 03:30 on 1 January falls back to 22:30 of the old year.
        ZoneScope zone("EST5EDT,M3.2.0,M11.1.0");
        EXPECT_EQ(Base::FormatCivil(Base::ToLocalCivil(instant)), "07/01/2026 08:00:00");
        EXPECT_EQ(Base::FormatCivil(Base::ToLocalCivil(Utc(2026, 1, 1, 3, 30, 0))), "12/31/2025 22:30:00");
    }
}

TEST(LocalDateTimeTest, RegionIsTheLocaleTerritory) {
    // The territory follows the underscore, ends at a dot or at sign and comes back in capitals; a
    // name without a usable one gives an empty region.
    EXPECT_EQ(Base::GeographicRegion::FromLocaleName("de_DE.UTF-8"), "DE");
    EXPECT_EQ(Base::GeographicRegion::FromLocaleName("en_gb@euro"), "GB");
    EXPECT_EQ(Base::GeographicRegion::FromLocaleName("C.UTF-8"), "");
    EXPECT_EQ(Base::GeographicRegion::FromLocaleName("POSIX"), "");
    EXPECT_EQ(Base::GeographicRegion::FromLocaleName("x_$$"), "");
}

class DownloaderTest : public ::testing::Test, public DownloaderFixture {
protected:
    XMLDocumentDownloader Make(std::shared_ptr<IHttpGet> http = nullptr) {
        // A list goes stale after 86400 seconds, one day. The name prefixes both the cache file
        // and the settings container.
        return XMLDocumentDownloader(86400, "BannerControl", Environment(std::move(http)));
    }
    void SetWall(std::chrono::system_clock::time_point t) { Clock.SetWallTime(t); }
};

TEST_F(DownloaderTest, FreshnessIsStrictAndDistrustsBadTimes) {
    ZoneScope zone("EST5EDT,M3.2.0,M11.1.0");
    auto downloader = Make();
    EXPECT_TRUE(downloader.IsNeedToUpdate("http://127.0.0.1/list.xml"));  // first run
    EXPECT_EQ(downloader.Settings().LastSaveTime(), "01/01/0001 00:00:00");

    const auto saved = Utc(2026, 3, 1, 12, 0, 0);
    SetWall(saved);
    auto doc = Base::LoadXmlDocument("<Banners/>");
    downloader.SaveLocalXMLDocumentAsync(doc, "http://127.0.0.1/list.xml").Get();
    // 1 March is still winter time in this zone, so 12:00 UTC is stored as 07:00.
    EXPECT_EQ(downloader.Settings().LastSaveTime(), "03/01/2026 07:00:00");
    EXPECT_EQ(downloader.Settings().SavedPolicyUrl(), "http://127.0.0.1/list.xml");

    struct Case {
        std::chrono::seconds Age;
        bool Due;
    };
    // At exactly 86400 seconds the list still counts as fresh; one second more makes it due. A
    // negative age, from a clock set back, is due as well.
    for (const Case& c : std::vector<Case>{{0s, false}, {86399s, false}, {86400s, false}, {86401s, true},
                                           {-1s, true}, {-86400s * 365, true}}) {
        SetWall(saved + c.Age);
        EXPECT_EQ(downloader.IsNeedToUpdate("http://127.0.0.1/list.xml"), c.Due) << c.Age.count();
    }
    // Ten seconds old is fresh, so the different URL, and after it the unreadable times, are the
    // sole cause of the update.
    SetWall(saved + 10s);
    EXPECT_TRUE(downloader.IsNeedToUpdate("http://127.0.0.1/other.xml"));
    for (const char* bad : {"garbage", "", "13/40/2026 99:00:00"}) {
        downloader.Settings().SetLastSaveTime(bad);
        EXPECT_TRUE(downloader.IsNeedToUpdate("http://127.0.0.1/list.xml")) << bad;
    }
}

TEST_F(DownloaderTest, CacheIsMissingUntilSavedAndANullSaveWritesNothing) {
    auto downloader = Make();
    EXPECT_THROW(downloader.GetLocalXMLDocumentAsync().Get(), Rivulo::Platform::FileNotFoundError);
    downloader.SaveLocalXMLDocumentAsync(nullptr, "http://127.0.0.1/list.xml").Get();
    EXPECT_FALSE(std::filesystem::exists(downloader.CacheFile()));
    EXPECT_EQ(downloader.Settings().SavedPolicyUrl(), "");
    EXPECT_EQ(downloader.CacheFile().filename(), "BannerControl_banner.data");
    EXPECT_TRUE(Environment().Settings->HasContainer("BannerControl_BannerSettings"));
}

std::string SampleList() {
    return R"(<?xml version="1.0" encoding="utf-8"?>)"
           R"(<Banners><Banner type="StaticPicture" share="2" max_refresh_count="1"><AdditionalInfo>)"
           R"(<Resource width="320" height="50" src="http://127.0.0.1/p.png" pfn="P" affiliatelink="" note="a &amp; b"/>)"
           R"(</AdditionalInfo><Regions exclude="true"><Region region_code="US"/></Regions></Banner></Banners>)";
}

// Walks both trees in step. Elements are compared by name, by attributes in order and by children;
// other node kinds count only as children. The ASSERT leaves just the current call, so a wrong
// name ends that subtree while its siblings go on.
void ExpectSameTree(pugi::xml_node a, pugi::xml_node b) {
    ASSERT_STREQ(a.name(), b.name());
    auto attrA = a.attributes_begin();
    auto attrB = b.attributes_begin();
    for (; attrA != a.attributes_end() && attrB != b.attributes_end(); ++attrA, ++attrB) {
        EXPECT_STREQ(attrA->name(), attrB->name());
        EXPECT_STREQ(attrA->value(), attrB->value());
    }
    // The loop stops at the shorter list, so both iterators must be at their end, or one side has
    // extra attributes.
    EXPECT_TRUE(attrA == a.attributes_end() && attrB == b.attributes_end());
    // pugixml resolves the path "." to the node itself, so both sides start at their first child.
    pugi::xml_node ca = a.first_element_by_path(".").first_child();
    pugi::xml_node cb = b.first_child();
    for (; ca && cb; ca = ca.next_sibling(), cb = cb.next_sibling()) {
        if (ca.type() == pugi::node_element) {
            ExpectSameTree(ca, cb);
        }
    }
    EXPECT_TRUE(!ca && !cb);
}

TEST_F(DownloaderTest, DownloadedListIsCachedAndReadsBackEqual) {
    ScriptedHttpServer server(Folder.Path(), {{"/list.xml", {{{"raw", SampleList()}}}}});
    auto downloader = Make();
    auto doc = downloader.GetXMLDocumentAsync(server.Url("/list.xml"), {}).Get();
    downloader.SaveLocalXMLDocumentAsync(doc, server.Url("/list.xml")).Get();
    auto back = downloader.GetLocalXMLDocumentAsync().Get();
    ExpectSameTree(doc->document_element(), back->document_element());
    EXPECT_EQ(Base::ParseBannerList(back).at(0).Regions, (std::vector<std::string>{"us"}));
    EXPECT_FALSE(downloader.IsNeedToUpdate(server.Url("/list.xml")));
}

// Catches download failures alone; another exception type passes through and fails the test. If
// nothing is thrown, a failure is recorded and Aborted returned, a value that no caller here
// expects.
Net::HttpError ErrorOf(const std::function<void()>& call, std::string* message = nullptr) {
    try {
        call();
    } catch (const XmlDownloadException& e) {
        if (message) {
            *message = e.what();
        }
        return e.Error();
    }
    ADD_FAILURE() << "no download failure";
    return Net::HttpError::Aborted;
}

TEST_F(DownloaderTest, FailuresCarryTheHttpError) {
    ScriptedHttpServer server(Folder.Path(),
                              {{"/missing.xml", {{{"status", 404}, {"raw", "no"}}}},
                               {"/stall", {{{"stall", "accept"}}}},
                               {"/mid", {{{"stall", "mid_body"}, {"raw", "<Banners>"}}}},
                               {"/huge", {{{"huge", 3 << 20}}}},
                               {"/broken", {{{"raw", "<Banners><Banner>"}}}},
                               {"/leak", {{{"raw", "<x/>"}}}}});
    // The short deadline only where it is what ends the download: under load a megabyte of the
    // huge body can take longer than that.
    XMLDocumentDownloader downloader(86400, "BannerControl", Environment());
    auto hastyEnvironment = Environment();
    hastyEnvironment.Options.TotalTimeout = 300ms;
    XMLDocumentDownloader hasty(86400, "BannerControl", hastyEnvironment);
    // Returns the download as a callable, so that ErrorOf can run it inside its own try block.
    // path is copied since the parameter is gone by the time the callable runs.
    auto get = [&](const std::string& path, XMLDocumentDownloader* with = nullptr) {
        return [&, path, with] { (with ? *with : downloader).GetXMLDocumentAsync(server.Url(path), {}).Get(); };
    };

    std::string message;
    // A 404 is a complete answer, so the transport error is None and the status shows in the
    // message alone.
    EXPECT_EQ(ErrorOf(get("/missing.xml"), &message), Net::HttpError::None);
    EXPECT_EQ(message, "GetXMLDocumentAsync response status code: NotFound");
    // One stall comes right after the connection and the next one inside the body; the total
    // deadline has to end both.
    EXPECT_EQ(ErrorOf(get("/stall", &hasty)), Net::HttpError::Timeout);
    EXPECT_EQ(ErrorOf(get("/mid", &hasty)), Net::HttpError::Timeout);
    EXPECT_EQ(ErrorOf(get("/huge")), Net::HttpError::BodyTooLarge);
    EXPECT_THROW(get("/broken")(), Base::XmlException);

    // A closed port.
    uint16_t closedPort = 0;
    {
        std::filesystem::create_directories(Folder.Path() / "gone");
        ScriptedHttpServer gone(Folder.Path() / "gone", nlohmann::json::object());
        // The port is read while the server still runs; leaving the block destroys the server, so
        // nothing of this test listens there for the request below.
        closedPort = gone.Port();
    }
    EXPECT_EQ(ErrorOf([&] {
                  downloader.GetXMLDocumentAsync("http://127.0.0.1:" + std::to_string(closedPort) + "/l.xml", {}).Get();
              }),
              Net::HttpError::Connect);

    // An external DTD is never fetched.
    server.SetScript({{"/doctype.xml",
                       {{{"raw", "<?xml version=\"1.0\"?><!DOCTYPE Banners SYSTEM \"" + server.Url("/leak") +
                                     "\"><Banners/>"}}}},
                      {"/leak", {{{"raw", "<x/>"}}}}});
    // The document with the DOCTYPE is refused as a whole. /leak is scripted, so a fetch of it
    // would be answered and show up in its request log.
    EXPECT_THROW(get("/doctype.xml")(), Base::XmlException);
    EXPECT_EQ(server.Requests("/doctype.xml").size(), 1u);
    EXPECT_TRUE(server.Requests("/leak").empty());
}

}  // namespace
}  // namespace Orvel::UniversalBanner::Testing
