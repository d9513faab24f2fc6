/*
 * Checks the banner wrappers that the real BannerFactory makes: which resource they choose, how
 * they reject bad attributes, and how pictures, web controls and links behave. Info() parses a
 * resource snippet into a BannerInfo, Create() runs the factory's task to its end, and FailureOf()
 * turns an exception from it into text to compare. Downloads are faked unless a test calls
 * UseRealHttp(), which must come before the banner or control starts loading. Time comes from the
 * fixture's clock and moves only when a test advances it. The last test runs the whole path
 * through a real BannerControl.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>

#include "ads/banners/ui/BannerFactory.h"
#include "ads/banners/ui/NetworkBanners.h"
#include "ads/banners/ui/StaticPictureBanner.h"
#include "ads/banners/ui/tests/BannerUiTestSupport.h"

namespace Orvel::UniversalBanner::Testing {
namespace {

using namespace std::chrono_literals;

// The document is parsed into the caller's keep, so it outlives this call along with the element
// that the info refers to. Each call replaces the document held there before.
BannerInfo Info(BannerType type, const std::string& resources, Base::XmlDocument& keep, int maxRefresh = 5) {
    keep = Base::LoadXmlDocument("<AdditionalInfo>" + resources + "</AdditionalInfo>");
    BannerInfo info;
    info.Id = 1;
    info.Type = type;
    info.Quota = 1;
    info.MaxRefreshCount = maxRefresh;
    info.AdditionalInfo = Base::XmlElement{keep, keep->first_child()};
    return info;
}

// Returns an empty string when nothing is thrown, so a comparison with an expected message also
// fails if the call unexpectedly succeeds.
std::string FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

class WrapperTest : public BannerUiTest {
protected:
    // Runs the event loop until the task completes. Get() then hands out the banner, which is null
    // for a type without a wrapper, or throws what the construction threw. The default 800x200 has
    // room for each usable resource below, such as 728x90, or 320x50 at scale 2, which takes
    // 640x100.
    std::shared_ptr<IBanner> Create(BannerInfo info, Size size = {800, 200}) {
        auto task = BannerFactory().CreateBannerAsync(std::move(info), size);
        EXPECT_TRUE(WaitFor([&] { return task.IsCompleted(); }));
        return task.Get();
    }
    // Loopback HTTP for pictures and lists.
    void UseRealHttp() { DownloaderEnvironment::SetDefault(Environment(nullptr)); }

    // Held by the fixture so that the XML of the latest Info() call stays alive while its banner
    // is in use.
    Base::XmlDocument keep;
};

TEST_F(WrapperTest, PictureBannerShowsItsPictureAndRefreshesEvery30Seconds) {
    UseRealHttp();
    auto png = WritePng(Folder.Path() / "red.png", 320, 50, QColor(200, 30, 40));
    ScriptedHttpServer server(Folder.Path(), {{"/p.png", {{{"file", png.string()}}}}});
    auto banner = Create(Info(BannerType::StaticPicture,
                              "<Resource width=\"320\" height=\"50\" scale_x=\"2\" scale_y=\"2\" src=\"" +
                                  server.Url("/p.png") + "\" pfn=\"Maker.App_1\" affiliatelink=\"\"/>",
                              keep));
    auto* picture = static_cast<StaticPictureBanner*>(banner.get());
    EXPECT_EQ(picture->Info().ScaleX, 2.0);
    EXPECT_EQ(picture->RefreshCount(), 1);
    EXPECT_FALSE(picture->IsAutoOpenEnable());
    // The item has the unscaled size; the factor of 2 is kept in the info for the banner control
    // to apply.
    EXPECT_EQ(picture->Control()->size(), QSizeF(320, 50));
    ASSERT_TRUE(WaitFor([&] { return picture->PictureLoaded().IsCompleted(); }));
    ASSERT_FALSE(picture->Picture()->Source().isNull());
    // PNG is lossless and the file has one colour, so the decoded pixel must match exactly.
    EXPECT_EQ(picture->Picture()->Source().pixelColor(10, 10), QColor(200, 30, 40));

    int refreshes = 0;
    banner->Refreshed.Add([&](IBanner&, const EmptyEventArgs&) { ++refreshes; });
    // The clock stops one second short of the interval: nothing at 29 s, the first refresh at 30 s
    // and the second at 60 s.
    Clock.Advance(29s);
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshes, 0);
    Clock.Advance(1s);
    ASSERT_TRUE(WaitFor([&] { return refreshes == 1; }));
    Clock.Advance(30s);
    ASSERT_TRUE(WaitFor([&] { return refreshes == 2; }));
    banner->Unload();
    // Two more intervals pass after Unload and the count stays at 2, so unloading has ended the
    // refresh cycle.
    Clock.Advance(60s);
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshes, 2);
}

TEST_F(WrapperTest, PictureLinksAndActivation) {
    struct Case {
        std::string Affiliate;
        std::string Link;
        BannerClickedArgs::Target Target;
        // Whether the banner launches the link itself once opening is switched on; a store link is
        // left to whoever hears Clicked.
        bool Opens;
    };
    // An empty or blank affiliate link falls back to the store page built from the pfn attribute;
    // one with an address wins over it and counts as a web link.
    const std::vector<Case> cases = {
        {"", "ms-windows-store:PDP?PFN=Maker.App_1", BannerClickedArgs::Target::Store, false},
        {"   ", "ms-windows-store:PDP?PFN=Maker.App_1", BannerClickedArgs::Target::Store, false},
        {"http://127.0.0.1:9/offer", "http://127.0.0.1:9/offer", BannerClickedArgs::Target::Web, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Affiliate);
        // The launcher is shared by all cases, so the addresses recorded for the previous one are
        // dropped.
        launcher->launched.clear();
        auto banner = Create(Info(BannerType::StaticPicture,
                                  "<Resource width=\"320\" height=\"50\" src=\"http://127.0.0.1:9/p.png\" pfn=\"Maker.App_1\" "
                                  "affiliatelink=\"" + c.Affiliate + "\"/>",
                                  keep));
        std::vector<BannerClickedArgs> clicks;
        banner->Clicked.Add([&](IBanner&, const BannerClickedArgs& e) { clicks.push_back(e); });
        QQuickItem* item = static_cast<StaticPictureBanner*>(banner.get())->Control();

        // A tap with opening off: Clicked only.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, {});
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, {});
        QCoreApplication::sendEvent(item, &press);
        QCoreApplication::sendEvent(item, &release);
        ASSERT_EQ(clicks.size(), 1u);
        EXPECT_EQ(clicks[0].Link, c.Link);
        EXPECT_EQ(clicks[0].LinkTarget, c.Target);
        EXPECT_TRUE(launcher->launched.empty());

        // Enter behaves like a tap; another key does nothing.
        banner->SetIsAutoOpenEnable(true);
        QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
        QCoreApplication::sendEvent(item, &other);
        EXPECT_EQ(clicks.size(), 1u);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(item, &enter);
        // Clicked is raised with opening switched on as well, so the count goes from 1 to 2 for
        // every case.
        EXPECT_EQ(clicks.size(), 2u);
        // Gives work posted by the launch a chance to run before the recorded addresses are
        // compared.
        QCoreApplication::processEvents();
        EXPECT_EQ(launcher->launched, c.Opens ? std::vector<std::string>{c.Link} : std::vector<std::string>{});
    }
}

TEST_F(WrapperTest, PictureSourcesMustBeWebAddresses) {
    // The list covers a local file, a bundled resource, a relative path, a script and, last, the
    // right scheme without a host; each is refused while the banner is constructed, before any
    // download.
    for (const char* src : {"file:///etc/passwd", "qrc:/Assets/x.png", "p.png", "javascript:alert(1)", "http://"}) {
        SCOPED_TRACE(src);
        EXPECT_EQ(FailureOf([&] {
                      Create(Info(BannerType::StaticPicture,
                                  std::string("<Resource width=\"1\" height=\"1\" src=\"") + src + "\" pfn=\"p\" affiliatelink=\"\"/>",
                                  keep));
                  }),
                  "The banner's \"src\" is no http or https address");
    }
    // A missing affiliatelink fails the construction, whereas the empty one used in the other
    // tests is accepted.
    EXPECT_EQ(FailureOf([&] {
                  Create(Info(BannerType::StaticPicture, R"(<Resource width="1" height="1" src="http://127.0.0.1/p.png" pfn="p"/>)", keep));
              }),
              "The resource has no attribute \"affiliatelink\"");
}

// At 4 bytes a pixel, 20000x20000 would take 1.6 GB once decoded, so the size has to be refused
// before memory is set aside for it.
TEST_F(WrapperTest, AHugePictureIsNeverDecoded) {
    UseRealHttp();
    auto png = WritePngHeaderOnly(Folder.Path() / "huge.png", 20000, 20000);
    ScriptedHttpServer server(Folder.Path(), {{"/huge.png", {{{"file", png.string()}}}}});
    auto banner = Create(Info(BannerType::StaticPicture,
                              "<Resource width=\"320\" height=\"50\" src=\"" + server.Url("/huge.png") +
                                  "\" pfn=\"p\" affiliatelink=\"\"/>",
                              keep));
    auto* picture = static_cast<StaticPictureBanner*>(banner.get());
    // PictureLoaded completes for a refused picture too, so its completion alone does not mean
    // that there is one to show; the null source tells the difference.
    ASSERT_TRUE(WaitFor([&] { return picture->PictureLoaded().IsCompleted(); }));
    EXPECT_TRUE(picture->Picture()->Source().isNull());
    EXPECT_EQ(server.Requests("/huge.png").size(), 1u);
    // The refusal comes from the header alone.
    std::string bytes = Rivulo::Platform::ReadWholeFile(png);
    // The file has 65 bytes: 8 of signature and chunks of 25, 20 and 12. No decoder could get the
    // claimed pixels out of it, so Decode is judged on the header.
    EXPECT_LT(bytes.size(), 100u);
    EXPECT_TRUE(PictureBanner::Decode(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))).isNull());
}

TEST_F(WrapperTest, PictureSizeUpdatesChooseAgainOrFail) {
    auto banner = Create(Info(BannerType::StaticPicture,
                              R"(<Resource width="728" height="90" src="http://127.0.0.1:9/a.png" pfn="p" affiliatelink=""/>)"
                              R"(<Resource width="320" height="50" scale_x="2" scale_y="2" src="http://127.0.0.1:9/b.png" pfn="q" affiliatelink=""/>)",
                              keep));
    int failures = 0;
    banner->Failed.Add([&](IBanner&, const EmptyEventArgs&) { ++failures; });
    // Both resources fit 800x200, and the wider one is taken.
    EXPECT_EQ(banner->ControlSize(), (Size{728, 90}));
    // At 700 wide the 728 resource no longer fits, while the other needs 320 x 2 = 640 by 50 x 2 =
    // 100 and just fits in height. The info's scale and the link must follow the new choice, hence
    // the checks for 2.0 and for pfn q.
    banner->UpdateSize({700, 100});
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(banner->ControlSize(), (Size{320, 50}));
    EXPECT_EQ(banner->Info().ScaleX, 2.0);
    EXPECT_EQ(static_cast<StaticPictureBanner*>(banner.get())->Link().Link, "ms-windows-store:PDP?PFN=q");
    // Neither 728 nor 640 fits in 300. During an update this raises Failed, whereas at
    // construction it is an exception.
    banner->UpdateSize({300, 100});
    EXPECT_EQ(failures, 1);
}

TEST_F(WrapperTest, KitBannersAreNotAvailable) {
    struct Case {
        BannerType Type;
        std::string Resource;
        std::string Failure;
    };
    // The messages also fix the order of the checks: a missing UnitId is reported before the
    // unavailable kit, so attributes are read first. The 3000 wide resource fails on size against
    // the default 800x200. The HTML entry fails because no web control is registered in this test.
    const std::vector<Case> cases = {
        {BannerType::PubCenter, R"(<Resource width="300" height="50" ApplicationId="a" UnitId="u"/>)",
         "Microsoft Advertising is not available on this system"},
        {BannerType::PubCenter, R"(<Resource width="300" height="50" ApplicationId="a"/>)",
         "The resource has no attribute \"UnitId\""},
        {BannerType::AdDuplex, R"(<Resource width="300" height="50" AppKey="k" AdUnitId="u"/>)",
         "AdDuplex is not available on this system"},
        {BannerType::MiracleGamesAd, R"(<Resource width="300" height="50" AppKey="k" AdUnitId="u"/>)",
         "MiracleGames is not available on this system"},
        {BannerType::PubCenter, R"(<Resource width="3000" height="50" ApplicationId="a" UnitId="u"/>)",
         "not enough room for banner"},
        {BannerType::HtmlBanner, R"(<Resource width="300" height="50" src="http://127.0.0.1:9/b.html"/>)",
         "web banners are not available"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FailureOf([&] { Create(Info(c.Type, c.Resource, keep)); }), c.Failure) << c.Resource;
    }
    // Types without a wrapper give a null banner and no exception, and so does a number outside
    // the enumeration; callers have to check for null.
    EXPECT_EQ(Create(Info(BannerType::Vungle, "<Resource/>", keep)), nullptr);
    EXPECT_EQ(Create(Info(BannerType::Undefined, "<Resource/>", keep)), nullptr);
    EXPECT_EQ(Create(Info(static_cast<BannerType>(42), "<Resource/>", keep)), nullptr);
}

TEST_F(WrapperTest, WebBannersDriveTheirControl) {
    FakeWebControl* last = nullptr;
    for (WebBannerKind kind : {WebBannerKind::Html, WebBannerKind::LifeStreet, WebBannerKind::VazErozaveAd}) {
        // Each factory notes the control it made in last and passes ownership on, so last is valid
        // only while the wrapper that received the control lives.
        WebBannerControls::Register(kind, [&last, kind] {
            auto control = std::make_unique<FakeWebControl>();
            control->html = kind == WebBannerKind::Html;
            last = control.get();
            return control;
        });
    }
    auto html = Create(Info(BannerType::HtmlBanner,
                            R"(<Resource width="300" height="50" src="https://127.0.0.1:9/b.html" forced_link="http://127.0.0.1:9/go" refresh_interval="45"/>)",
                            keep));
    ASSERT_TRUE(html);
    // Later wrappers overwrite last, so the HTML banner's control is remembered separately.
    FakeWebControl* web = last;
    EXPECT_EQ(web->source, "https://127.0.0.1:9/b.html");
    EXPECT_EQ(web->forced, "http://127.0.0.1:9/go");
    // The fake's flag starts unset and its numbers at -1, so false here and the timeout of 0 below
    // prove that the wrapper set them.
    EXPECT_EQ(web->autoOpen, false);
    EXPECT_EQ(web->refresh, 45);
    EXPECT_EQ(web->timeout, 0);
    EXPECT_EQ(html->ControlSize(), (Size{300, 50}));
    html->SetIsAutoOpenEnable(true);
    EXPECT_EQ(web->autoOpen, true);

    std::vector<std::string> seen;
    html->Refreshed.Add([&](IBanner&, const EmptyEventArgs&) { seen.push_back("Refreshed"); });
    html->Failed.Add([&](IBanner&, const EmptyEventArgs&) { seen.push_back("Failed"); });
    html->Clicked.Add([&](IBanner&, const BannerClickedArgs& e) {
        seen.push_back("Clicked " + e.Link.value_or("") + (e.LinkTarget == BannerClickedArgs::Target::Web ? " Web" : ""));
    });
    // The control's events are translated one to one: loaded becomes Refreshed, an error becomes
    // Failed even with a null exception, and a click becomes Clicked with a web target.
    web->BannerLoaded.Raise(*web, {});
    web->ErrorOccurred.Raise(*web, {});
    web->BannerClicked.Raise(*web, {QUrl("http://127.0.0.1:9/clicked")});
    EXPECT_EQ(seen, (std::vector<std::string>{"Refreshed", "Failed", "Clicked http://127.0.0.1:9/clicked Web"}));
    html->Unload();
    // The control still exists but the unloaded wrapper must not pass its events on, so the list
    // stays at three entries.
    web->BannerLoaded.Raise(*web, {});
    EXPECT_EQ(seen.size(), 3u);

    // forced_link is optional: without it the setter is not called at all. When present it has to
    // pass the same address check as src, as the next case shows.
    auto noForced = Create(Info(BannerType::HtmlBanner, R"(<Resource width="300" height="50" src="http://127.0.0.1:9/b.html"/>)", keep));
    EXPECT_FALSE(last->forced.has_value());
    EXPECT_EQ(FailureOf([&] {
                  Create(Info(BannerType::HtmlBanner,
                              R"(<Resource width="300" height="50" src="http://127.0.0.1:9/b.html" forced_link="file:///x"/>)", keep));
              }),
              "The banner's \"forced_link\" is no http or https address");

    auto lifeStreet = Create(Info(BannerType::LifeStreetMedia,
                                  R"(<Resource width="300" height="50" src="http://127.0.0.1:9/l.html" app_id="a" ad_key="k" slot_name="s"/>)", keep));
    // The fake joins the three values in call order, so a swap of app id, key and slot name would
    // show.
    EXPECT_EQ(last->lifeStreet, "a/k/s");
    lifeStreet->SetIsAutoOpenEnable(true);
    EXPECT_EQ(last->autoOpen, false);  // only the HTML control follows the flag
    EXPECT_EQ(FailureOf([&] {
                  Create(Info(BannerType::LifeStreetMedia, R"(<Resource width="300" height="50" src="http://127.0.0.1:9/l.html" app_id="a"/>)", keep));
              }),
              "The resource has no attribute \"ad_key\"");
    // This kind gets by with a size and a src; no ids are required.
    EXPECT_TRUE(Create(Info(BannerType::VazErozaveAd, R"(<Resource width="300" height="50" src="http://127.0.0.1:9/v.html"/>)", keep)));
}

// Runs list download, failed construction, report and fallback in one go, with a real control and
// the real factory.
TEST_F(WrapperTest, AnUnavailableKitIsReportedAndTheNextEntryShown) {
    UseRealHttp();
    auto png = WritePng(Folder.Path() / "blue.png", 320, 50, QColor(20, 40, 220));
    const std::string list =
        R"(<Banners><Banner type="PubCenter" share="1" max_refresh_count="5"><AdditionalInfo>)"
        R"(<Resource width="320" height="50" ApplicationId="a" UnitId="u"/></AdditionalInfo></Banner>)"
        R"(<Banner type="StaticPicture" share="1" max_refresh_count="5"><AdditionalInfo>)"
        R"(<Resource width="320" height="50" scale_x="2" scale_y="2" src="http://127.0.0.1:PORT/p.png" pfn="p" affiliatelink=""/>)"
        R"(</AdditionalInfo></Banner></Banners>)";
    ScriptedHttpServer server(Folder.Path(), nlohmann::json::object());
    std::string text = list;
    // The port is known only once the server runs, so the list is completed after its start and
    // the script is set afterwards.
    text.replace(text.find("PORT"), 4, std::to_string(server.Port()));
    server.SetScript({{"/list.xml", {{{"raw", text}}}}, {"/p.png", {{{"file", png.string()}}}}});

    Window();
    FakeAdsViewModel viewModel;
    auto* control = MakeControl<BannerControl>("BannerControl");
    control->setSize(QSizeF(700, 100));
    control->SetPolicyUrl(QString::fromStdString(server.Url("/list.xml")));
    control->SetDataContext(&viewModel);
    control->ErrorHandler.Add(reports.OnError());
    control->setParentItem(host_);
    ASSERT_TRUE(control->Manager());
    // Set before the event loop can deliver the list. Zero picks the PubCenter entry first; a
    // random pick could start with the picture and leave no error to check.
    control->Manager()->SetRandomSource([](int64_t) { return 0; });  // the first entry first
    ASSERT_TRUE(WaitFor([&] { return control->Manager()->CurrentBanner() != nullptr; }));
    EXPECT_EQ(control->Manager()->CurrentBanner()->Info().Type, BannerType::StaticPicture);
    // Exactly one report: the failed entry is named once, and the picture shown after it adds
    // nothing.
    EXPECT_EQ(reports.Errors, (std::vector<std::string>{"Microsoft Advertising is not available on this system"}));
    // Drawn at twice its size, its focus frame keeps its apparent width.
    auto* picture = qobject_cast<PictureBanner*>(control->Part("BannerHolder")->childItems().at(0));
    ASSERT_TRUE(picture);
    // A width of 1.0 in the item's own units comes out as 2.0 at scale 2.
    EXPECT_EQ(picture->FocusFrameWidth(), 1.0);
    EXPECT_EQ(control->Part("BannerGrid")->size(), QSizeF(640, 100));
    EXPECT_TRUE(picture->activeFocusOnTab());
}

}  // namespace
}  // namespace Orvel::UniversalBanner::Testing
