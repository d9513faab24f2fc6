/*
 * Drives the page-based web banners over a fake web view and checks what they ask of the page,
 * which scripts they run in it and how they answer its messages. The banner tests make a control
 * through the fixture, start navigations on `view`, send page messages and then read what was
 * recorded. The order of steps within a test matters, since load state, error counts and script
 * lists carry over from one step to the next. The last two tests do without `Make`: one runs
 * script objects directly over a fake, the other goes through the static registration that builds
 * controls by kind.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "ads/banners/IBanner.h"
#include "ads/banners/ui/WebBannerControls.h"
#include "ads/webads/ui/JavaScriptObject.h"
#include "ads/webads/ui/LifeStreetBanners.h"
#include "ads/webads/ui/VazErozaveAdBanner.h"
#include "ads/webads/ui/WebBannerRegistration.h"
#include "ads/webads/ui/tests/WebAdsTestSupport.h"

namespace {

using namespace Jorn::UI::UWP::Controls;
using HtmlBanner::Reason;
using Testing::FakeWebView;
using Testing::WebAdsTest;

class PageBannersTest : public WebAdsTest {
protected:
    // The message handling is posted, so `Finish` has to run before a test looks at the outcome. A
    // failed ASSERT here leaves only this helper, not the calling test.
    void Send(const std::string& message, const std::string& param) {
        ASSERT_TRUE(view->Send(message, param));
        Finish();
    }
};

TEST_F(PageBannersTest, LifeStreetAsksForItsPageWithEncodedParameters) {
    Make<LifeStreetMedia::Banner>([](auto& b) {
        b.setWidth(728);
        b.setHeight(90);
        b.SetSource(QUrl("http://127.0.0.1:1/ls.html"));
        b.SetAppID("a");
        b.SetAdKey("k");
        b.SetSlotName("s");
    });
    // `Make` runs the setters before it applies the template, so all of them together give this
    // single navigation.
    EXPECT_EQ(view->log, (std::vector<std::string>{"navigate http://127.0.0.1:1/ls.html?appid=a&adkey=k&slot=s&width=728&height=90"}));
    auto& unsized = Make<LifeStreetMedia::Banner>([](auto& b) {
        b.SetSource(QUrl("http://127.0.0.1:1/ls.html"));
        b.SetAppID("a&b");
    });
    // The "&" in the app ID becomes %26 and cannot start a new parameter. Unset names stay in the
    // query with empty values, and an unset size is written as NaN.
    EXPECT_EQ(view->log.back(), "navigate http://127.0.0.1:1/ls.html?appid=a%26b&adkey=&slot=&width=NaN&height=NaN");
    // Set before the template: no load; once ready each change is one load.
    view->log.clear();
    unsized.SetAdKey("k2");
    unsized.SetSlotName("s2");
    unsized.SetSlotName("s2");
    // Three setter calls but two loads: the repeated "s2" changes nothing.
    EXPECT_EQ(view->log.size(), 2u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(PageBannersTest, LifeStreetMessagesAndTheControllerScript) {
    auto& banner = Make<LifeStreetMedia::Banner>([](auto& b) { b.SetSource(QUrl("http://127.0.0.1:1/ls.html")); });
    // False means the navigation is not taken over as a click, because the banner has not loaded
    // yet.
    EXPECT_FALSE(view->Start("http://127.0.0.1:1/ls.html?appid="));
    EXPECT_EQ(view->objectName, "Pellmark_LifeStreetMedia_Banner_SharedObject");
    Send("onload", "DONE");
    EXPECT_TRUE(banner.IsBannerLoaded());
    EXPECT_EQ(loaded, 1);

    banner.Refresh();
    banner.Refresh();
    Finish();
    ASSERT_EQ(view->scripts.size(), 3u);  // the controller once, then two calls
    EXPECT_NE(view->scripts[0].find("BannerController"), std::string::npos);
    EXPECT_EQ(view->scripts[1], "Pellmark.LifeStreetMedia.BannerController.refresh();");
    // A new page: a fresh object, and the script goes in again before the next call.
    auto first = view->Object();
    // Loaded, so the navigation is a click; every start still gets a fresh object.
    EXPECT_TRUE(view->Start("https://shop.example/"));
    EXPECT_NE(view->Object(), first);
    banner.Suspend();
    Finish();
    // Three scripts before, then the controller again for the new page, then the hide call: five.
    EXPECT_EQ(view->scripts.size(), 5u);
    EXPECT_EQ(view->scripts.back(), "Pellmark.LifeStreetMedia.BannerController.hide();");
    banner.Resume();
    Finish();
    EXPECT_EQ(view->scripts.back(), "Pellmark.LifeStreetMedia.BannerController.show();");

    // Another state is one error, unless the page said nobid before.
    Send("OnLoad", "Failed");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(messages[0], "banner state Failed");
    Send("OnNobid", "");
    EXPECT_EQ(messages.back(), "nobid");
    Send("OnLoad", "Failed");
    EXPECT_EQ(errors.size(), 2u);
    Send("Debug", "x");
    Send("OnHide", "");
    Send("99", "");
    // The count stays at two: the first Failed and the nobid. The Failed after nobid adds nothing,
    // and neither do the debug, hide and unknown messages.
    EXPECT_EQ(errors.size(), 2u);
}

TEST_F(PageBannersTest, VastCountsOnlyDoneThenImpressionAndReportsClose) {
    auto& vast = Make<LifeStreetMedia::VastBanner>([](auto& b) {
        b.SetSource(QUrl("http://127.0.0.1:1/vast.html"));
        b.SetVastBannerSourceSize(QSizeF(640, 360));
    });
    EXPECT_EQ(view->log.back(), "navigate http://127.0.0.1:1/vast.html?appid=&adkey=&slot=&width=640&height=360");
    view->Start("http://127.0.0.1:1/vast.html");
    EXPECT_EQ(view->objectName, "Pellmark_LifeStreetMedia_VastBanner_SharedObject");
    Send("OnAction", "impression");  // before done: nothing
    EXPECT_FALSE(vast.IsBannerLoaded());
    Send("OnLoad", "done");
    EXPECT_TRUE(vast.IsLoaded());
    // Done alone does not stop the timeout: with no impression, six one-second ticks are enough to
    // raise it. The impression sent afterwards still completes the load.
    Advance(std::chrono::seconds(6));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], Reason::Timeout);
    Send("OnAction", "IMPRESSION");
    EXPECT_TRUE(vast.HasImpression());
    EXPECT_TRUE(vast.IsBannerLoaded());
    int closed = 0;
    vast.VastBannerClosed.Add([&](auto&, auto&) { ++closed; });
    Send("OnHide", "");
    EXPECT_EQ(closed, 1);
}

TEST_F(PageBannersTest, VazErozaveAdMovesInsideTheMakerDomainOnly) {
    auto& banner = Make<VazErozaveAd::Banner>([](auto& b) {
        b.SetSource(QUrl("http://feed.maker.example/ad"));
        b.SetMakerDomain("maker.example");
    });
    // While the banner is loading, even a foreign host is let through and is no click.
    EXPECT_FALSE(view->Start("http://evil.example/while-loading"));
    view->Complete(true);
    auto first = view->Object();
    // The host is compared without regard to case, and a subdomain of the maker domain counts as
    // inside. The page changes in place, so it needs a new script object.
    EXPECT_FALSE(view->Start("http://WWW.MAKER.EXAMPLE/next"));
    EXPECT_NE(view->Object(), first);
    EXPECT_EQ(view->objectName, "Pellmark_VazErozaveAd_Banner_SharedObject");
    // The host must end with the maker domain. Here the domain is only the beginning of the host,
    // so the navigation becomes a click.
    EXPECT_TRUE(view->Start("http://maker.example.evil.net/"));
    EXPECT_TRUE(clicks.size() == 1 && clicks[0] == "http://maker.example.evil.net/");
    Send("NoAd", "");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(messages[0], "OnNoAd");
    // NoAd reports an error but does not undo the load.
    EXPECT_TRUE(banner.IsBannerLoaded());

    banner.SetMakerDomain("");
    EXPECT_TRUE(view->Start("http://maker.example/"));  // no domain: nothing is inside
}

TEST_F(PageBannersTest, JavaScriptObjectInjectsOncePerPage) {
    FakeWebView fake;
    Jorn::UI::UWP::WebUtils::JavaScriptObject given(fake, "var x = 1;");
    auto call = given.Call("f();");
    ASSERT_TRUE(call.IsCompleted());
    static_cast<void>(given.Call("g();"));
    EXPECT_EQ(fake.scripts, (std::vector<std::string>{"var x = 1;", "f();", "g();"}));
    given.Unload();
    static_cast<void>(given.Call("h();"));
    // Unload makes the object forget its injection, so the next call adds two scripts, "var x =
    // 1;" and "h();", to the three before.
    EXPECT_EQ(fake.scripts.size(), 5u);

    Jorn::UI::UWP::WebUtils::JavaScriptObject missing(fake, "nothing.js", "Jorn.UI.UWP.LifeStreetMedia", "Assets");
    auto failed = missing.Call("f();");
    EXPECT_TRUE(failed.IsFaulted());
    Jorn::UI::UWP::WebUtils::JavaScriptObject escaping(fake, "passwd", "..", "etc");
    EXPECT_TRUE(escaping.Call("f();").IsFaulted());
    // Both failed calls ran nothing: when the script source cannot be loaded, the call itself is
    // not sent either.
    EXPECT_EQ(fake.scripts.size(), 5u);
}

TEST_F(PageBannersTest, RegistrationFillsTheRotationsSeam) {
    namespace UWP = Orvel::UniversalBanner::UWP;
    UWP::WebBannerControls::Clear();
    EXPECT_THROW(UWP::WebBannerControls::Create(UWP::WebBannerKind::Html), std::exception);
    FakeWebView* last = nullptr;
    // The factory captures the local `last` by reference, so it must be replaced or cleared before
    // this test returns.
    RegisterWebBannerControls([&] {
        auto fake = std::make_unique<FakeWebView>();
        last = fake.get();
        return fake;
    });
    auto control = UWP::WebBannerControls::Create(UWP::WebBannerKind::LifeStreet);
    ASSERT_NE(control, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Item()->parentItem(), control->Item());
    EXPECT_EQ(last->Item()->objectName(), "BannerContainer");
    EXPECT_TRUE(UWP::WebBannerControls::Create(UWP::WebBannerKind::Html)->IsHtmlBanner());
    EXPECT_TRUE(UWP::WebBannerControls::Create(UWP::WebBannerKind::VazErozaveAd)->IsVazErozaveBanner());
    // A view that cannot be made: the control is not available, and nothing is left over.
    RegisterWebBannerControls([]() -> std::unique_ptr<IWebView> { throw std::runtime_error("no engine"); });
    EXPECT_THROW(UWP::WebBannerControls::Create(UWP::WebBannerKind::Html), std::runtime_error);
    RegisterWebBannerControls([] { return std::unique_ptr<IWebView>(); });
    EXPECT_THROW(UWP::WebBannerControls::Create(UWP::WebBannerKind::LifeStreet), UWP::NotAvailableException);
    EXPECT_THROW(UWP::VideoAdKits::Default().Vast(UWP::VastBannerSettings{}), UWP::NotAvailableException);
    // These settings are static and outlive the fixture, so they are reset here to keep them from
    // reaching later tests.
    UWP::WebBannerControls::Clear();
    UWP::VideoAdKits::SetDefault(std::nullopt);
    SetWebViewFactory(nullptr);
}

}  // namespace
