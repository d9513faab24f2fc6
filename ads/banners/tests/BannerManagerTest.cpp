/*
 * Runs BannerManager through whole cycles: load a list, select an entry, have the factory make a
 * banner, then react to its events. A test scripts the HTTP answers and the factory's behaviour,
 * starts an action, pumps the dispatcher until the manager is idle, and compares what the
 * callbacks and reports recorded. Work resumes only while the dispatcher is pumped, so results
 * must not be read before that unless the test is about the pending state. Two tests use a
 * scripted server on a socket in place of the fake HTTP layer.
 */
#include <gtest/gtest.h>

#include "ads/banners/BannerManager.h"
#include "ads/banners/LocalDateTime.h"
#include "ads/banners/tests/BannerTestSupport.h"
#include "lib/utils/uwp/Helper.h"

namespace Orvel::UniversalBanner::Testing {
namespace {

using namespace std::chrono_literals;

// The extra text goes behind AdditionalInfo, where the Devices and Regions filters belong. The one
// resource is 320 x 50.
std::string Banner(const std::string& type, int share, int maxRefresh, const std::string& extra = "") {
    return "<Banner type=\"" + type + "\" share=\"" + std::to_string(share) + "\" max_refresh_count=\"" +
           std::to_string(maxRefresh) + "\"><AdditionalInfo><Resource width=\"320\" height=\"50\"/></AdditionalInfo>" +
           extra + "</Banner>";
}
std::string List(const std::string& banners) { return "<Banners>" + banners + "</Banners>"; }

// Used only with the fake HTTP layer, so nothing has to listen at this address.
const char kUrl[] = "http://127.0.0.1:9/rivulo/Banner/BannersW10_v3.xml";

class BannerManagerTest : public ::testing::Test, public DownloaderFixture {
protected:
    // The region source is shared by the whole process. Fixing it to DE keeps region filters
    // independent of the machine, and TearDown must clear it so that later tests do not inherit
    // it.
    void SetUp() override { Base::GeographicRegion::SetSource([] { return std::string("DE"); }); }
    void TearDown() override { Base::GeographicRegion::SetSource({}); }

    // Builds a manager whose callbacks append to the fixture's lists, so a second manager in the
    // same test adds to the same records. Tests with a scripted server pass a null http, which
    // leaves the request to the real client. A downloaded copy stays fresh for 86400 seconds, one
    // day, so a repeated load needs its force flag to reach the server again.
    std::unique_ptr<BannerManager> Make(std::shared_ptr<IHttpGet> http, std::shared_ptr<FakeFactory> factory = nullptr) {
        factory_ = factory ? factory : std::make_shared<FakeFactory>();
        BannerManager::Callbacks callbacks;
        callbacks.Loaded = [this](IBanner& b) { loaded.push_back(b.Info().Id); };
        callbacks.Unloaded = [this](IBanner& b) { unloaded.push_back(b.Info().Id); };
        callbacks.Resized = [this](IBanner&) { ++resized; };
        callbacks.Clicked = [this](IBanner&, const BannerClickedArgs& e) { clicks.push_back(e.Link.value_or("")); };
        return std::make_unique<BannerManager>(factory_, callbacks, reports.OnError(), reports.OnEvent(), 86400,
                                               Environment(std::move(http)));
    }

    bool Settle(BannerManager& manager) {
        // Both flags are needed, because a list load is followed by a banner load. The result is
        // false if the manager does not become idle, so callers assert it before they look at the
        // records.
        return ui.RunUntil([&] { return !manager.IsListLoading() && !manager.IsBannerLoading(); });
    }

    // Managers are local to the test bodies and so are destroyed before these members, which their
    // callbacks write to.
    PumpedDispatcher ui;
    std::shared_ptr<FakeFactory> factory_;
    Reports reports;
    std::vector<int32_t> loaded;
    std::vector<int32_t> unloaded;
    std::vector<std::string> clicks;
    int resized = 0;
};

TEST_F(BannerManagerTest, ListLoadShowsABannerAndReportsTryLoad) {
    auto http = std::make_shared<FakeHttp>();
    http->answers = {FakeHttp::Ok(List(Banner("AdDuplex", 1, 3)))};
    auto manager = Make(http);
    manager->Load(kUrl, false);
    ASSERT_TRUE(Settle(*manager));
    EXPECT_EQ(loaded, (std::vector<int32_t>{1}));
    EXPECT_EQ(reports.Events, (std::vector<std::pair<std::string, std::string>>{{"TryLoad", "AdDuplex"}}));
    EXPECT_TRUE(reports.Errors.empty());
    EXPECT_EQ(factory_->sizes.at(0), BannerManager::DefaultLargeBannerSize);
    // Fresh copy: the next load reads the cache, no request.
    manager->Load(kUrl, false);
    ASSERT_TRUE(Settle(*manager));
    EXPECT_EQ(http->calls.size(), 1u);
    // The cached list replaces the banner as well: the same entry is loaded a second time and the
    // first banner is unloaded once.
    EXPECT_EQ(loaded, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(unloaded, (std::vector<int32_t>{1}));
}

TEST_F(BannerManagerTest, DownloadFailuresAreSilentReportedOrAbandon) {
    struct Case {
        const char* Name;
        Net::HttpResponse Answer;
        bool Cached;
        size_t Errors;
        size_t Requests;
        bool Shown;
    };
    Net::HttpResponse notFound;
    notFound.Status = 404;
    // Two requests mean that the load gave nothing and was retried once by force. Offline reports
    // nothing in either attempt. A connection failure ends the attempt without a look at the
    // cache, so it gives two errors even where a copy exists. The other failures report one error
    // and go on with the copy, which makes a retry needless. Without a copy each attempt still
    // reports just one error, so the missing file is not reported on top.
    const std::vector<Case> cases = {
        {"offline, no cache", FakeHttp::Error(Net::HttpError::Resolve), false, 0, 2, false},
        {"offline, cache", FakeHttp::Error(Net::HttpError::Resolve), true, 0, 1, true},
        {"incomplete body, no cache", FakeHttp::Error(Net::HttpError::BodyIncomplete), false, 2, 2, false},
        {"refused connection, cache not read", FakeHttp::Error(Net::HttpError::Connect), true, 2, 2, false},
        {"timeout, cache", FakeHttp::Error(Net::HttpError::Timeout), true, 1, 1, true},
        {"too large, cache", FakeHttp::Error(Net::HttpError::BodyTooLarge), true, 1, 1, true},
        {"status, no cache", notFound, false, 2, 2, false},
        {"not XML, cache", FakeHttp::Ok("<Banners>"), true, 1, 1, true},
        {"rejected list", FakeHttp::Ok(List("<Banner type=\"AdDuplex\"/>")), false, 2, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets its own settings file and starts without a cache file. Otherwise the
        // address and time saved by an earlier case could make its list look fresh and suppress
        // the request.
        SettingsName = std::string(c.Name) + ".json";
        std::filesystem::remove_all(Folder.Path() / "BannerControl_banner.data");
        // Only the file is written, not the saved time and address, so the copy still counts as
        // due and the server is asked first.
        if (c.Cached) {
            Rivulo::Platform::WriteFileTransacted(Folder.Path() / "BannerControl_banner.data",
                                                  std::string_view(List(Banner("PubCenter", 1, 1))));
        }
        auto http = std::make_shared<FakeHttp>();
        http->answers = {c.Answer};
        loaded.clear();
        reports = {};
        auto manager = Make(http);
        manager->Load(kUrl, false);
        ASSERT_TRUE(Settle(*manager));
        EXPECT_EQ(reports.Errors.size(), c.Errors);
        EXPECT_EQ(http->calls.size(), c.Requests);
        EXPECT_EQ(!loaded.empty(), c.Shown);
    }
}

TEST_F(BannerManagerTest, ScriptedServerFailures) {
    // The second body is 3 << 20 = 3145728 bytes, three times the limit of 1 MiB that
    // DownloaderEnvironment sets by default.
    ScriptedHttpServer server(Folder.Path(), {{"/missing.xml", {{{"status", 404}, {"raw", "no"}}}},
                                              {"/huge.xml", {{{"huge", 3 << 20}}}}});
    auto manager = Make(nullptr);
    manager->Load(server.Url("/missing.xml"), false);
    ASSERT_TRUE(Settle(*manager));
    ASSERT_EQ(reports.Errors.size(), 2u);  // the load and its forced retry
    EXPECT_EQ(reports.Errors[0], "GetXMLDocumentAsync response status code: NotFound");
    EXPECT_EQ(server.Requests("/missing.xml").size(), 2u);  // one forced retry

    // A cached list survives a body over the cap.
    Rivulo::Platform::WriteFileTransacted(Folder.Path() / "BannerControl_banner.data",
                                          std::string_view(List(Banner("PubCenter", 1, 1))));
    reports = {};
    manager->Load(server.Url("/huge.xml"), false);
    ASSERT_TRUE(Settle(*manager));
    EXPECT_EQ(reports.Errors.size(), 1u);
    EXPECT_EQ(loaded.size(), 1u);
    // The failed download must leave the cache file as it was, byte for byte.
    EXPECT_EQ(Rivulo::Platform::ReadWholeFile(Folder.Path() / "BannerControl_banner.data"),
              List(Banner("PubCenter", 1, 1)));

    // A closed port abandons the load, retried once.
    uint16_t closedPort = 0;
    {
        // The inner scope starts a server only to obtain a port number. Its end destroys the
        // server, after which nothing accepts connections there. It gets a folder of its own,
        // apart from the first server's.
        std::filesystem::create_directories(Folder.Path() / "gone");
        ScriptedHttpServer gone(Folder.Path() / "gone", nlohmann::json::object());
        closedPort = gone.Port();
    }
    reports = {};
    loaded.clear();
    manager->Load("http://127.0.0.1:" + std::to_string(closedPort) + "/list.xml", false);
    ASSERT_TRUE(Settle(*manager));
    EXPECT_EQ(reports.Errors.size(), 2u);
    // The cache file from the previous step is still there, so an empty list also shows that a
    // refused connection does not fall back to it.
    EXPECT_TRUE(loaded.empty());
}

TEST_F(BannerManagerTest, AnEmptyAddressLoadsNothing) {
    auto http = std::make_shared<FakeHttp>();
    auto manager = Make(http);
    manager->Load("", true);
    // The manager counts as running even though there is nothing to request, and the empty address
    // is not an error.
    EXPECT_TRUE(manager->IsRunning);
    ASSERT_TRUE(Settle(*manager));
    EXPECT_TRUE(http->calls.empty());
    EXPECT_TRUE(reports.Errors.empty());
}

TEST_F(BannerManagerTest, ALoadDuringALoadRunsOnceAfterwardsWithTheNewest) {
    auto http = std::make_shared<FakeHttp>();
    auto manager = Make(http);
    manager->Load(kUrl, false);
    // No answer is queued, so this request stays open until its Source is completed below. That
    // keeps the first load in progress while two more arrive.
    ASSERT_EQ(http->calls.size(), 1u);
    manager->Load("http://127.0.0.1:9/second.xml", false);
    manager->Load("http://127.0.0.1:9/third.xml", true);
    EXPECT_EQ(http->calls.size(), 1u);
    // The answer for the follow-up has to be in place before the first request completes, because
    // completing it sets off the second request.
    http->answers = {FakeHttp::Ok(List(Banner("AdDuplex", 1, 1)))};
    http->calls[0]->Source.TrySetResult(FakeHttp::Ok(List(Banner("PubCenter", 1, 1))));
    // Waiting for the second request as well as for an idle list keeps a moment between the two
    // loads from ending the wait early.
    ASSERT_TRUE(ui.RunUntil([&] { return http->calls.size() == 2 && !manager->IsListLoading(); }));
    ASSERT_TRUE(Settle(*manager));
    EXPECT_EQ(http->calls.size(), 2u);
    // The second address is never requested: a waiting load is overwritten by a newer one, not
    // queued behind it.
    EXPECT_EQ(http->calls[1]->Url, "http://127.0.0.1:9/third.xml");
    EXPECT_EQ(manager->BannerList().at(0).Type, BannerType::AdDuplex);
    EXPECT_EQ(manager->Downloader().Settings().SavedPolicyUrl(), "http://127.0.0.1:9/third.xml");
}

TEST_F(BannerManagerTest, DestroyingTheManagerCancelsTheDownload) {
    auto http = std::make_shared<FakeHttp>();
    auto manager = Make(http);
    manager->Load(kUrl, false);
    ASSERT_EQ(http->calls.size(), 1u);
    manager.reset();
    EXPECT_TRUE(http->calls[0]->Token.IsCancellationRequested());
    // Runs whatever the cancelled download left on the dispatcher. A continuation that still used
    // the destroyed manager, or reported the cancellation as an error, would show up here.
    ui.Drain();
    EXPECT_TRUE(reports.Errors.empty());
    EXPECT_TRUE(loaded.empty());
}

TEST_F(BannerManagerTest, DestroyedWhileTheServerStalls) {
    ScriptedHttpServer server(Folder.Path(), {{"/stall.xml", {{{"stall", "accept"}}}}});
    auto manager = Make(nullptr);
    manager->Load(server.Url("/stall.xml"), false);
    // The manager may go only after the server has seen the request; destroyed earlier, it might
    // never have connected and the test would prove nothing.
    ASSERT_TRUE(server.WaitForLog([](const nlohmann::json& e) { return e.value("path", "") == "/stall.xml"; }, 10s));
    manager.reset();
    // The request is cancelled: the client hangs up, and the continuation finds nothing to touch.
    EXPECT_TRUE(server.WaitForLog([](const nlohmann::json& e) { return e.value("event", "") == "closed"; }, 10s));
    ui.Drain();
    EXPECT_TRUE(reports.Errors.empty());
    EXPECT_TRUE(loaded.empty());
}

class LoadedManager : public BannerManagerTest {
protected:
    // Returns a manager that has finished a forced load of the given list. The check is an EXPECT
    // because gtest's ASSERT macros return without a value and cannot be used in a function that
    // returns one. The fake HTTP layer stays in the fixture so that a test can queue further
    // answers.
    std::unique_ptr<BannerManager> Loaded(const std::string& list, std::shared_ptr<FakeFactory> factory = nullptr) {
        http = std::make_shared<FakeHttp>();
        http->answers = {FakeHttp::Ok(list)};
        auto manager = Make(http, std::move(factory));
        manager->Load(kUrl, true);
        EXPECT_TRUE(Settle(*manager));
        return manager;
    }
    // The banner must exist, since the pointer is dereferenced unchecked. The reference is good
    // only until that banner is replaced.
    FakeBanner& Current(BannerManager& manager) { return static_cast<FakeBanner&>(*manager.CurrentBanner()); }

    std::shared_ptr<FakeHttp> http;
};

TEST_F(LoadedManager, RotationFollowsMaxRefreshCount) {
    // With a maximum of 0 the first refresh already replaces the banner. With 2, two refreshes
    // keep it and the third replaces it, and the new banner counts from 0 again.
    for (int maxRefresh : {0, 2}) {
        SCOPED_TRACE(maxRefresh);
        loaded.clear();
        auto manager = Loaded(List(Banner("AdDuplex", 1, maxRefresh)));
        ASSERT_EQ(loaded.size(), 1u);
        for (int i = 0; i < maxRefresh; ++i) {
            Current(*manager).RaiseRefreshed();
            ASSERT_TRUE(Settle(*manager));
            EXPECT_EQ(loaded.size(), 1u);
        }
        Current(*manager).RaiseRefreshed();
        ASSERT_TRUE(Settle(*manager));
        EXPECT_EQ(loaded.size(), 2u);
        EXPECT_EQ(Current(*manager).RefreshCount(), 0);
    }
}

TEST_F(LoadedManager, FailureAndClickMoveToAnotherEntry) {
    auto manager = Loaded(List(Banner("AdDuplex", 1, 5) + Banner("PubCenter", 1, 5)));
    // With equal shares either entry may come first, so the test remembers which one it was. The
    // failure must then lead to the other entry, and the click, which excludes that one, back to
    // the first.
    int32_t first = loaded.at(0);
    Current(*manager).RaiseFailed();
    ASSERT_TRUE(Settle(*manager));
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_NE(loaded[1], first);
    Current(*manager).RaiseClicked(BannerClickedArgs("http://127.0.0.1/x", BannerClickedArgs::Target::Web));
    ASSERT_TRUE(Settle(*manager));
    EXPECT_EQ(clicks, (std::vector<std::string>{"http://127.0.0.1/x"}));
    EXPECT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[2], first);
    std::vector<std::string> titles;
    for (auto& [title, info] : reports.Events) {
        titles.push_back(title);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"TryLoad", "Failed", "TryLoad", "Clicked", "TryLoad"}));

    // One entry: the exclusion leaves nothing and the selection falls back to it.
    loaded.clear();
    auto single = Loaded(List(Banner("AdDuplex", 1, 5)));
    Current(*single).RaiseFailed();
    ASSERT_TRUE(Settle(*single));
    // SelectBanner itself returns nothing when the only entry is excluded; falling back to it is
    // the work of the banner load.
    EXPECT_EQ(loaded, (std::vector<int32_t>{1, 1}));
}

TEST_F(LoadedManager, FailingEntriesAreSkippedInTurn) {
    auto factory = std::make_shared<FakeFactory>();
    // Three entries fail in different ways: the factory throws, returns null, or makes a banner
    // that is too small. Only StaticPicture can succeed, whatever order the draw takes.
    factory->modes[BannerType::PubCenter] = FakeFactory::Mode::Throw;
    factory->modes[BannerType::Vungle] = FakeFactory::Mode::Null;
    factory->modes[BannerType::AdDuplex] = FakeFactory::Mode::TooSmall;
    auto manager = Loaded(List(Banner("PubCenter", 1, 1) + Banner("Vungle", 1, 1) + Banner("AdDuplex", 1, 1) +
                               Banner("StaticPicture", 1, 1)),
                          factory);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(manager->CurrentBanner()->Info().Type, BannerType::StaticPicture);
    // Only the kit that is not available is reported; no entry is asked for twice in a row.
    for (size_t i = 1; i < factory->requests.size(); ++i) {
        EXPECT_NE(factory->requests[i], factory->requests[i - 1]);
    }
    // With four entries, four requests are the most that may be needed. The number of errors is
    // left open, since StaticPicture may be drawn before the entry whose kit is missing.
    EXPECT_LE(factory->requests.size(), 4u);
    for (const std::string& e : reports.Errors) {
        EXPECT_EQ(e, "kit is not available on this system");
    }
}

TEST_F(LoadedManager, AStaleExcludeIdExcludesNothing) {
    auto manager = Loaded(List(Banner("AdDuplex", 1, 1)));
    // No entry has the id 99, so the draw keeps all entries. Excluding 1 removes the only one and
    // the result is empty.
    auto chosen = manager->SelectBanner(99);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->Id, 1);
    EXPECT_FALSE(manager->SelectBanner(1).has_value());
}

TEST_F(LoadedManager, SelectionDrawsByShareAndFilters) {
    auto manager = Loaded(List(Banner("AdDuplex", 1, 1) + Banner("PubCenter", 3, 1) +
                               Banner("HtmlBanner", 5, 1, "<Devices><XBox/></Devices>") +
                               Banner("Vungle", 5, 1, "<Regions><Region region_code=\"de\"/></Regions>") +
                               Banner("LifeStreetMedia", 5, 1, "<Regions exclude=\"true\"><Region region_code=\"DE\"/></Regions>")));
    // Remaining: AdDuplex 1, PubCenter 3, Vungle 5 (region DE matches).
    std::vector<int64_t> bounds;
    // The remaining shares add up to 1 + 3 + 5 = 9. Forcing each draw from 0 to 8 in turn covers
    // the range: 0 gives AdDuplex, 1 to 3 PubCenter, 4 to 8 Vungle.
    for (int64_t r = 0; r < 9; ++r) {
        manager->SetRandomSource([&bounds, r](int64_t bound) {
            bounds.push_back(bound);
            return r;
        });
        auto chosen = manager->SelectBanner(0);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->Type, r == 0 ? BannerType::AdDuplex : r < 4 ? BannerType::PubCenter : BannerType::Vungle) << r;
    }
    // Nine draws, each with the bound 9: one random number per selection, and the filtered entries
    // are left out of the total.
    EXPECT_EQ(bounds, std::vector<int64_t>(9, 9));
}

TEST_F(LoadedManager, AFruitlessLoadIsNotRepeatedForTheSameListAndSize) {
    auto manager = Loaded(List(Banner("AdDuplex", 1, 1, "<Devices><XBox/></Devices>") +
                               Banner("PubCenter", 1, 1, "<Devices><Mobile/></Devices>")));
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(reports.Errors.size(), 2u);  // two attempts, both with nothing to select
    // This is the size of the load that just failed, so the outcome could not differ and no
    // further attempt is made.
    manager->UpdateBannerSize(BannerManager::DefaultLargeBannerSize);
    manager->UpdateBannerSize(BannerManager::DefaultLargeBannerSize);
    ASSERT_TRUE(Settle(*manager));
    EXPECT_EQ(reports.Errors.size(), 2u);
    // A different size may let another resource fit, so it permits one new round, which adds two
    // errors: 2 + 2 = 4. Repeating that size adds none.
    manager->UpdateBannerSize({400, 60});
    ASSERT_TRUE(Settle(*manager));
    EXPECT_EQ(reports.Errors.size(), 4u);
    manager->UpdateBannerSize({400, 60});
    ASSERT_TRUE(Settle(*manager));
    EXPECT_EQ(reports.Errors.size(), 4u);
}

TEST_F(LoadedManager, MeasurePassesAndOverlappingBannerLoads) {
    auto factory = std::make_shared<FakeFactory>();
    auto manager = Loaded(List(Banner("AdDuplex", 1, 1)), factory);
    ASSERT_EQ(loaded.size(), 1u);
    // Used only up to the reload below, which replaces this banner.
    FakeBanner& banner = Current(*manager);
    // A size equal to the banner's own causes neither an update nor a Resized callback, so
    // repeated layout passes cost nothing.
    manager->UpdateBannerSize({320, 50});  // the banner's own size
    EXPECT_EQ(banner.updates, 0);
    EXPECT_EQ(resized, 0);
    manager->UpdateBannerSize({700, 90});
    EXPECT_EQ(banner.updates, 1);
    EXPECT_EQ(resized, 1);
    EXPECT_EQ(manager->BannerSize(), (Size{700, 90}));

    // Holding the factory keeps the first banner load pending. The second call then completes at
    // once without another factory request, so overlapping loads cannot produce two banners.
    factory->modes[BannerType::AdDuplex] = FakeFactory::Mode::Hold;
    auto first = manager->LoadBannerAsync(0);
    EXPECT_TRUE(manager->IsBannerLoading());
    auto second = manager->LoadBannerAsync(0);
    EXPECT_TRUE(second.IsCompleted());
    EXPECT_EQ(factory->held.size(), 1u);
    factory->Release(0);
    ASSERT_TRUE(ui.RunUntil([&] { return first.IsCompleted(); }));
    EXPECT_EQ(loaded.size(), 2u);

    manager->Pause();
    EXPECT_FALSE(manager->IsRunning);
    EXPECT_FALSE(manager->CurrentBanner());
    // One unload came from the reload above and one from the pause. A paused manager also
    // completes a banner load at once without showing anything.
    EXPECT_EQ(unloaded.size(), 2u);
    auto paused = manager->LoadBannerAsync(0);
    EXPECT_TRUE(paused.IsCompleted());
    EXPECT_EQ(loaded.size(), 2u);
}

}  // namespace
}  // namespace Orvel::UniversalBanner::Testing

namespace Orvel::UniversalBanner::Testing {
namespace {

TEST_F(LoadedManager, AnExcludedEntryLeavesTheDraw) {
    auto manager = Loaded(List(Banner("AdDuplex", 1, 1) + Banner("PubCenter", 3, 1) + Banner("Vungle", 5, 1)));
    for (int64_t r = 0; r < 6; ++r) {
        int64_t bound = 0;
        manager->SetRandomSource([&bound, r](int64_t b) {
            bound = b;
            return r;
        });
        // Id 2 is PubCenter with share 3, so the bound falls from 9 to 1 + 5 = 6. The ranges close
        // up: 0 picks Id 1, and 1 to 5 pick Id 3.
        auto chosen = manager->SelectBanner(2);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(bound, 6);
        EXPECT_EQ(chosen->Id, r == 0 ? 1 : 3) << r;
    }
}

TEST_F(LoadedManager, AListReplacedWhileTheFactoryWorksIsLoadedAfterwards) {
    auto factory = std::make_shared<FakeFactory>();
    auto manager = Loaded(List(Banner("AdDuplex", 1, 1)), factory);
    ASSERT_EQ(loaded.size(), 1u);
    factory->modes[BannerType::AdDuplex] = FakeFactory::Mode::Hold;
    // The single entry fails and is chosen again as the fallback, so the factory now holds a
    // request that belongs to the old list.
    Current(*manager).RaiseFailed();  // a banner load waits for the factory
    ASSERT_EQ(factory->held.size(), 1u);
    http->answers = {FakeHttp::Ok(List(Banner("PubCenter", 1, 1)))};
    // Forced, because the copy saved a moment ago is still fresh and would be used in place of the
    // new answer.
    manager->Load(kUrl, true);
    // Waits for the list alone; Settle would also wait for the banner load, which cannot finish
    // before the factory is released.
    ASSERT_TRUE(ui.RunUntil([&] { return !manager->IsListLoading(); }));
    factory->Release(0);
    ASSERT_TRUE(Settle(*manager));
    ASSERT_TRUE(manager->CurrentBanner());
    // The held banner belongs to a list that is no longer current, so the manager must end up with
    // one from the new list.
    EXPECT_EQ(manager->CurrentBanner()->Info().Type, BannerType::PubCenter);
}

}  // namespace
}  // namespace Orvel::UniversalBanner::Testing
