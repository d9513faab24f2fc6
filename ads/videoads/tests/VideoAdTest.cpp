/*
 * Checks the list parser and the manager with its real adapters against scripted kits, fake HTTP
 * answers and a clock moved by hand. Loaded builds a manager and pumps the dispatcher until its
 * load has ended; the tests then start a play, raise kit events themselves and pump until the play
 * completes. Recorder collects what the analytics relay receives, so most checks compare the order
 * of reported titles.
 */
#include <gtest/gtest.h>

#include "ads/banners/LocalDateTime.h"
#include "ads/banners/tests/BannerTestSupport.h"
#include "ads/videoads/VideoAdManager.h"
#include "lib/utils/uwp/Helper.h"

namespace Orvel::UniversalBanner::Testing {
namespace {

using namespace std::chrono_literals;
using Base::VideoBannerType;

// Kits that do what the test tells them, and count what they were asked.
class ScriptedInterstitial : public IInterstitialAdKit {
public:
    // Logs a request as type, application and unit, such as "1:a:second", then runs the script
    // inside the call. Events raised there reach the adapter before RequestAd returns.
    void RequestAd(int adType, const std::string& app, const std::string& unit) override {
        requests.push_back(std::to_string(adType) + ":" + app + ":" + unit);
        if (onRequest) {
            onRequest(*this);
        }
    }
    void Show() override { ++shows; }
    std::function<void(ScriptedInterstitial&)> onRequest;
    std::vector<std::string> requests;
    int shows = 0;
};

class ScriptedVungle : public IVungleAdKit {
public:
    // The task is complete at once, which means only that the play has started; its end has to
    // come from OnAdEnd or the time limit.
    Rivulo::Platform::Task<void> PlayAdAsync() override {
        ++plays;
        return Rivulo::Platform::CompletedTask();
    }
    int plays = 0;
};

class ScriptedVast : public IVastBanner {
public:
    explicit ScriptedVast(VastBannerSettings s) : settings(std::move(s)) {}
    void Show() override { ++shows; }
    void Close() override { ++closes; }
    VastBannerSettings settings;
    int shows = 0;
    int closes = 0;
};

// The relay's callbacks hold a raw this, so a Recorder must outlive the relays it hands out and
// stay at its address.
struct Recorder {
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::string> errors;
    std::shared_ptr<Analytics> Relay() {
        return std::make_shared<Analytics>(
            [this](const Analytics::ErrorEventArgs& e) {
                // An exception_ptr gives its text only by being rethrown.
                try {
                    std::rethrow_exception(e.Ex);
                } catch (const std::exception& ex) {
                    errors.push_back(ex.what());
                }
            },
            [this](const Analytics::AnalyticsEventArgs& e) { events.emplace_back(e.Title, e.Info); });
    }
};

// The extra text is placed beside AdditionalInfo, not inside it, which is where Devices and
// Regions belong.
std::string Entry(const std::string& type, int priority, const std::string& resource, const std::string& extra = "") {
    return "<Banner type=\"" + type + "\" priority=\"" + std::to_string(priority) + "\"><AdditionalInfo><Resource " +
           resource + "/></AdditionalInfo>" + extra + "</Banner>";
}
const std::string kPub = R"(ApplicationId="app" UnitId="unit")";

// Five entries go in and four come out: "Nope" is dropped without using up an Id, while Undefined
// and the number 17 are kept.
TEST(VideoAdListTest, ParseKeepsUndefinedAndSkipsUnknownNames) {
    auto list = Base::ParseAdList(Base::LoadXmlDocument(
        "<List>" + Entry("AdDuplex", 2, "") + Entry("Nope", 1, "") + Entry("Undefined", 1, "") + Entry("17", 1, "") +
        Entry("PubCenter", 0, "", "<Devices><XBox/></Devices><Regions exclude=\"true\"><Region region_code=\"US\"/></Regions>") +
        "</List>"));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].Id, 1);
    EXPECT_EQ(list[1].Type, VideoBannerType::Undefined);
    EXPECT_EQ(list[1].Id, 2);
    EXPECT_EQ(static_cast<int>(list[2].Type), 17);
    // XBox alone yields 32, in place of the default 127 used when an entry names no devices.
    EXPECT_EQ(list[3].Devices, 32);
    EXPECT_TRUE(list[3].IsExcludeRegionsMode);
    // The list excludes "US" and the question is asked with "us", so region codes are compared
    // without regard to case.
    EXPECT_FALSE(list[3].IsTargetRegion("us"));
    // One broken entry per rule: no type, no priority, a priority that is not a number, and no
    // AdditionalInfo.
    for (const std::string& bad : {std::string("<Banner priority=\"1\"><AdditionalInfo/></Banner>"),
                                   std::string("<Banner type=\"AdDuplex\"><AdditionalInfo/></Banner>"),
                                   std::string("<Banner type=\"AdDuplex\" priority=\"x\"><AdditionalInfo/></Banner>"),
                                   std::string("<Banner type=\"AdDuplex\" priority=\"1\"/>")}) {
        EXPECT_THROW(Base::ParseAdList(Base::LoadXmlDocument("<List>" + bad + "</List>")), Base::BannerListException) << bad;
    }
}

class VideoAdManagerTest : public ::testing::Test, public DownloaderFixture {
protected:
    // The region source is static and shared by the process, so TearDown has to put it back. Kits
    // start out unavailable, and only three factories are replaced with scripted ones.
    void SetUp() override {
        Base::GeographicRegion::SetSource([] { return std::string("US"); });
        kits = VideoAdKits::Unavailable();
        kits.PubCenter = [this] {
            auto kit = std::make_shared<ScriptedInterstitial>();
            // Reads pubCenterBehaviour at the time of the request, so a test may set or change it
            // after the kit was made.
            kit->onRequest = [this](ScriptedInterstitial& k) {
                if (pubCenterBehaviour) {
                    pubCenterBehaviour(k);
                }
            };
            interstitials.push_back(kit);
            return kit;
        };
        kits.Vungle = [this](const std::string&) {
            vungle = std::make_shared<ScriptedVungle>();
            return vungle;
        };
        kits.Vast = [this](const VastBannerSettings& s) {
            auto banner = std::make_shared<ScriptedVast>(s);
            vasts.push_back(banner);
            return banner;
        };
    }
    void TearDown() override { Base::GeographicRegion::SetSource({}); }

    // Each manager gets its own FakeHttp, kept in https so that a test can count its requests.
    // Loads are forced by default, which skips the freshness check and with it any list cached by
    // an earlier manager.
    std::unique_ptr<VideoAdManager> Loaded(const std::string& list, std::string vastPage = "http://127.0.0.1:9/Rivulo/Banner/Dynamic/Utils/LifeStreetVideoAd.html",
                                           bool force = true) {
        auto http = std::make_shared<FakeHttp>();
        http->answers = {FakeHttp::Ok("<List>" + list + "</List>")};
        https.push_back(http);
        auto manager = std::make_unique<VideoAdManager>(recorder.Relay(), "key", Environment(http), kits, vastPage);
        manager->Load("http://127.0.0.1:9/rivulo/Banner/VideoW10_v3.xml", force);
        EXPECT_TRUE(ui.RunUntil([&] { return !manager->IsLoading(); }));
        return manager;
    }
    // True means that the play ended, not that an ad was shown.
    bool Play(VideoAdManager& manager) {
        auto task = manager.PlayAdAsync();
        return ui.RunUntil([&] { return task.IsCompleted(); });
    }
    std::vector<std::string> Titles(const std::string& info) const {
        std::vector<std::string> out;
        for (auto& [t, i] : recorder.events) {
            if (i == info) {
                out.push_back(t);
            }
        }
        return out;
    }

    PumpedDispatcher ui;
    VideoAdKits kits;
    Recorder recorder;
    std::vector<std::shared_ptr<FakeHttp>> https;
    std::vector<std::shared_ptr<ScriptedInterstitial>> interstitials;
    std::function<void(ScriptedInterstitial&)> pubCenterBehaviour;
    std::shared_ptr<ScriptedVungle> vungle;
    std::vector<std::shared_ptr<ScriptedVast>> vasts;
};

TEST_F(VideoAdManagerTest, PrioritiesOrderTheTriesStably) {
    // Priorities 2, 1, 1: tried second, third, first. Every play is cancelled, so all three are tried.
    pubCenterBehaviour = [](ScriptedInterstitial& k) { k.Cancelled.Raise(k, {}); };
    auto manager = Loaded(Entry("PubCenter", 2, R"(ApplicationId="a" UnitId="first")") +
                          Entry("PubCenterDisplay", 1, R"(ApplicationId="a" UnitId="second")") +
                          Entry("PubCenter", 1, R"(ApplicationId="a" UnitId="third")"));
    ASSERT_TRUE(manager->IsAdInfoLoaded());
    ASSERT_TRUE(Play(*manager));
    std::vector<std::string> requests;
    // The requests are grouped by kit in order of creation, not by time. Kit 0 was replaced during
    // the load and has none, kit 1 belongs to the display adapter, and kit 2 served both PubCenter
    // entries.
    for (auto& kit : interstitials) {
        requests.insert(requests.end(), kit->requests.begin(), kit->requests.end());
    }
    // The later PubCenter entry's Initialize wins for both of its entries.
    EXPECT_EQ(requests, (std::vector<std::string>{"1:a:second", "0:a:third", "0:a:third"}));
    // The cancel is raised inside RequestAd, and "PlayAd" is reported only after that returns,
    // hence the reversed pairs.
    EXPECT_EQ(Titles("PubcenterVideo"),
              (std::vector<std::string>{"Canceled", "PlayAd", "Canceled", "PlayAd", "Canceled", "PlayAd"}));
}

TEST_F(VideoAdManagerTest, ACancelledAdLetsTheNextPlayAndACompletedOneStops) {
    int calls = 0;
    // The first request is cancelled, which gives false and moves the manager on. The second loads
    // and completes, and its further events find the play already settled.
    pubCenterBehaviour = [&calls](ScriptedInterstitial& k) {
        if (calls++ == 0) {
            k.Cancelled.Raise(k, {});
        } else {
            k.AdReady.Raise(k, {});
            k.Completed.Raise(k, {});
            k.Completed.Raise(k, {});  // a second end is ignored
            k.ErrorOccurred.Raise(k, {});
        }
    };
    auto manager = Loaded(Entry("PubCenter", 0, kPub) + Entry("PubCenterDisplay", 1, kPub) + Entry("AdDuplex", 2, R"(InterstitialAd="x")"));
    ASSERT_TRUE(Play(*manager));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Titles("PubcenterVideo"), (std::vector<std::string>{"Canceled", "PlayAd", "AdReady", "Completed", "PlayAd"}));
    // The third entry is never reached, since the second one answered true.
    EXPECT_TRUE(Titles("AdDuplexVideo").empty());
    int shows = 0;
    for (auto& k : interstitials) {
        shows += k->shows;
    }
    // Only the second kit raised AdReady, and that handler is the only place that calls Show.
    EXPECT_EQ(shows, 1);
}

TEST_F(VideoAdManagerTest, FiltersRemoveEntriesAndEmptyListsStayOff) {
    auto manager = Loaded(Entry("PubCenter", 0, kPub, "<Devices><XBox/></Devices>") +
                          Entry("PubCenterDisplay", 0, kPub, "<Regions exclude=\"true\"><Region region_code=\"us\"/></Regions>") +
                          Entry("AdDuplex", 0, R"(InterstitialAd="x")", "<Regions><Region region_code=\"us\"/></Regions>") +
                          Entry("Undefined", 0, ""));
    // The XBox entry and the one excluding "us" are filtered out. Undefined passes the filter and
    // stays in the list, though it has no adapter; AdDuplex alone makes the load count.
    ASSERT_EQ(manager->InfoList().size(), 2u);
    EXPECT_EQ(manager->InfoList()[0].Type, VideoBannerType::AdDuplex);
    EXPECT_TRUE(manager->IsAdInfoLoaded());

    // An empty list is no failure: nothing is reported and no reload starts, but there is nothing
    // to play either.
    auto empty = Loaded("");
    EXPECT_FALSE(empty->IsAdInfoLoaded());
    EXPECT_TRUE(recorder.errors.empty());
    auto onlyUndefined = Loaded(Entry("Undefined", 0, ""));
    EXPECT_FALSE(onlyUndefined->IsAdInfoLoaded());
    ASSERT_TRUE(Play(*onlyUndefined));
}

// Every entry is tried, because none of the unavailable kits shows anything. Their answers come
// inside the starting call, so each outcome title stands before "PlayAd".
TEST_F(VideoAdManagerTest, UnavailableKitsEndThePlayAsTheirNoAdCallbacks) {
    kits = VideoAdKits::Unavailable();
    auto manager = Loaded(Entry("PubCenter", 0, kPub) + Entry("AdDuplex", 1, R"(InterstitialAd="x")") +
                          Entry("MiracleGamesVideoAd", 2, R"(InterstitialAd="m" AppKey="k")") +
                          Entry("Vungle", 3, R"(ApplicationId="v")") +
                          Entry("LifeStreetVastBanner", 4, R"(AppId="a" AdKey="k" SlotName="s" Width="640" Height="480")"));
    ASSERT_TRUE(manager->IsAdInfoLoaded());
    ASSERT_TRUE(Play(*manager));
    EXPECT_EQ(Titles("PubcenterVideo"), (std::vector<std::string>{"Error", "PlayAd"}));
    EXPECT_EQ(Titles("AdDuplexVideo"), (std::vector<std::string>{"NoAd", "PlayAd"}));
    EXPECT_EQ(Titles("MiracleGamesVideoAd"), (std::vector<std::string>{"NoAd", "PlayAd"}));
    EXPECT_TRUE(Titles("VungleVideo").empty());    // never playable
    EXPECT_TRUE(Titles("VastLifeStreet").empty());  // no web view host
    // This comes from the failed setup, which is reported without ending the play; the NoAd event
    // ends it.
    EXPECT_EQ(recorder.errors, (std::vector<std::string>{"MiracleGames is not available on this system"}));
}

TEST_F(VideoAdManagerTest, VungleWaitsForPlayableAndGivesUpAfterTheLimit) {
    auto manager = Loaded(Entry("Vungle", 0, R"(ApplicationId="v")"));
    // Says only that an adapter was initialised; whether an ad can play is asked at each play.
    ASSERT_TRUE(manager->IsAdInfoLoaded());
    ASSERT_TRUE(Play(*manager));
    EXPECT_EQ(vungle->plays, 0);  // not playable yet
    vungle->OnAdPlayableChanged.Raise(*vungle, KitPlayableArgs{true});

    auto task = manager->PlayAdAsync();
    // The adapter starts its timer before it calls the kit, so once plays is 1 the clock can be
    // moved without missing the start.
    ASSERT_TRUE(ui.RunUntil([&] { return vungle->plays == 1; }));
    EXPECT_FALSE(task.IsCompleted());
    // One second short of the three minutes the play is still pending; two more seconds bring it
    // to 3:01 and it ends false.
    Clock.Advance(VungleVideoAd::PlayLimit - 1s);
    ui.Drain();
    EXPECT_FALSE(task.IsCompleted());
    Clock.Advance(2s);
    ASSERT_TRUE(ui.RunUntil([&] { return task.IsCompleted(); }));
    vungle->OnAdEnd.Raise(*vungle, {});  // too late: ignored
    EXPECT_EQ(Titles("VungleVideo"), (std::vector<std::string>{"AdPlayableChanged", "PlayAd"}));

    // A new play has a new completion, so the same event that was ignored above now counts. The
    // kit is still playable, as nothing has reported otherwise.
    auto ended = manager->PlayAdAsync();
    ASSERT_TRUE(ui.RunUntil([&] { return vungle->plays == 2; }));
    vungle->OnAdEnd.Raise(*vungle, {});
    ASSERT_TRUE(ui.RunUntil([&] { return ended.IsCompleted(); }));
    EXPECT_EQ(Titles("VungleVideo").back(), "Completed");
}

TEST_F(VideoAdManagerTest, MiracleGamesShowsOneAdAtATime) {
    class Kit : public IMiracleGamesKit {
    public:
        bool TokenIsValid() override { return valid; }
        Rivulo::Platform::Task<void> SetupAsync(const std::string& key) override {
            keys.push_back(key);
            valid = true;
            return Rivulo::Platform::CompletedTask();
        }
        void ShowGoogleAd(const std::string& unit, int w, int h) override {
            shown.push_back(unit + ":" + std::to_string(w) + "x" + std::to_string(h));
        }
        bool valid = false;
        std::vector<std::string> keys;
        std::vector<std::string> shown;
    };
    auto kit = std::make_shared<Kit>();
    kits.MiracleGames = kit;
    auto manager = Loaded(Entry("MiracleGamesVideoAd", 0, R"(InterstitialAd="m" AppKey="k" Width="300")"));
    auto first = manager->PlayAdAsync();
    ASSERT_TRUE(ui.RunUntil([&] { return kit->shown.size() == 1; }));
    // The first ad is still up, so this play answers true at once without a second setup or show;
    // the two checks on the kit below confirm it.
    auto second = manager->PlayAdAsync();
    ASSERT_TRUE(ui.RunUntil([&] { return second.IsCompleted(); }));
    EXPECT_EQ(kit->shown, (std::vector<std::string>{"m:300x610"}));
    EXPECT_EQ(kit->keys, (std::vector<std::string>{"k"}));
    // The first event ends the play and the repeated one is not reported. This kit answers after
    // the show call has returned, so "PlayAd" comes first here.
    kit->GoogleADClosd.Raise(*kit, {});
    kit->GoogleADClosd.Raise(*kit, {});
    ASSERT_TRUE(ui.RunUntil([&] { return first.IsCompleted(); }));
    EXPECT_EQ(Titles("MiracleGamesVideoAd"), (std::vector<std::string>{"PlayAd", "Completed"}));
}

TEST_F(VideoAdManagerTest, VastBannersAreMadePerPlay) {
    const std::string vast = R"(AppId="a" AdKey="k" SlotName="s" Width="640" Height="480" LoadingTimeout="12")";
    auto manager = Loaded(Entry("LifeStreetVastBanner", 0, vast));
    ASSERT_TRUE(manager->IsAdInfoLoaded());
    auto play = manager->PlayAdAsync();
    ASSERT_TRUE(ui.RunUntil([&] { return vasts.size() == 1 && vasts[0]->shows == 1; }));
    auto first = vasts[0];
    EXPECT_EQ(first->settings.Source, "http://127.0.0.1:9/Rivulo/Banner/Dynamic/Utils/LifeStreetVideoAd.html");
    EXPECT_EQ(first->settings.LoadingTimeout, 12);
    EXPECT_EQ(first->settings.Width, 640);
    first->BannerLoaded.Raise(*first, {});
    first->VastBannerClosed.Raise(*first, {});
    first->VastBannerClosed.Raise(*first, {});  // unsubscribed by then
    ASSERT_TRUE(ui.RunUntil([&] { return play.IsCompleted(); }));
    // The first close removed the handlers, so the repeated event could not close the banner
    // again.
    EXPECT_EQ(first->closes, 1);
    EXPECT_EQ(Titles("VastLifeStreet"), (std::vector<std::string>{"PlayAd", "Loaded", "Completed"}));

    // The closed banner was dropped, so this play creates a second one. Its error is reported and
    // the play ends false instead of throwing.
    auto again = manager->PlayAdAsync();
    ASSERT_TRUE(ui.RunUntil([&] { return vasts.size() == 2; }));
    vasts[1]->ErrorOccurred.Raise(*vasts[1], KitErrorArgs{std::make_exception_ptr(std::runtime_error("page failed"))});
    ASSERT_TRUE(ui.RunUntil([&] { return again.IsCompleted(); }));
    EXPECT_EQ(recorder.errors, (std::vector<std::string>{"page failed"}));

    // No page address: never ready.
    auto noPage = Loaded(Entry("LifeStreetVastBanner", 0, vast), "");
    ASSERT_TRUE(Play(*noPage));
    EXPECT_EQ(vasts.size(), 2u);
}

// The entry has no Width, so the adapter's Initialize throws. The load is not forced, so it is
// repeated once with force; both attempts fail and report, which makes two errors and two
// requests.
TEST_F(VideoAdManagerTest, AdapterAndListFailuresLeaveVideoAdsOffAndReloadOnce) {
    auto manager = Loaded(Entry("LifeStreetVastBanner", 0, R"(AppId="a" AdKey="k" SlotName="s" Height="480")"),
                          "http://127.0.0.1:9/vast.html", false);
    EXPECT_FALSE(manager->IsAdInfoLoaded());
    EXPECT_EQ(recorder.errors.size(), 2u);  // the load and its forced reload
    EXPECT_EQ(https.back()->calls.size(), 2u);

    // Emptied in place, so the relay made next still writes to the same object.
    recorder = {};
    auto offline = std::make_shared<FakeHttp>();
    offline->answers = {FakeHttp::Error(Net::HttpError::Resolve)};
    // A settings file and an empty folder of its own keep this manager from finding the list
    // cached by the first one.
    SettingsName = "offline.json";
    TempDir empty("rivulo-videoads");
    auto environment = Environment(offline);
    environment.Folder = [path = empty.Path()] { return path; };
    VideoAdManager quiet(recorder.Relay(), "key", environment, kits);
    // The name cannot be resolved and there is no cached copy, and neither is reported. The
    // missing file still triggers the forced reload, hence two requests.
    quiet.Load("http://127.0.0.1:9/v.xml", false);
    ASSERT_TRUE(ui.RunUntil([&] { return !quiet.IsLoading(); }));
    EXPECT_TRUE(recorder.errors.empty());
    EXPECT_EQ(offline->calls.size(), 2u);
    EXPECT_EQ(quiet.Downloader().CacheFile().filename(), "VideoAd_banner.data");
    // An empty address returns before anything starts, so the number of requests stays at two.
    quiet.Load("", false);
    EXPECT_EQ(offline->calls.size(), 2u);
}

}  // namespace
}  // namespace Orvel::UniversalBanner::Testing
