/*
 * Drives HtmlBanner and FullScreenBannerHost with a scripted web view and a clock that the tests
 * move by hand. A test makes a banner, plays the page through view->Start, Complete or Fail, moves
 * time with Advance, and then compares the view's log with the recorded errors, clicks and
 * launches. The records add up within a test, so later counts include the earlier steps.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickWindow>

#include <memory>

#include "ads/webads/ui/FullScreenBannerHost.h"
#include "ads/webads/ui/HtmlBanner.h"
#include "ads/webads/ui/tests/FakeWebView.h"
#include "ads/webads/ui/tests/WebAdsTestSupport.h"

namespace {

using namespace Jorn::UI::UWP::Controls;
using HtmlBanner::HtmlBannerBase;
using HtmlBanner::Reason;
using Testing::FakeWebView;
using Testing::WebAdsTest;

class HtmlBannerTest : public WebAdsTest {};

TEST_F(HtmlBannerTest, PropertiesAreClamped) {
    HtmlBanner::HtmlBanner banner;
    struct Case {
        int set;
        int refresh;
    };
    // Values are held between 30 and 600: 10 and -5 become 30, 1000 becomes 600 and 45 stays. 0 is
    // a case of its own and gives 300, not the lower bound.
    for (Case c : {Case{10, 30}, Case{1000, 600}, Case{0, 300}, Case{45, 45}, Case{-5, 30}}) {
        banner.SetRefreshInterval(c.set);
        EXPECT_EQ(banner.RefreshInterval(), c.refresh) << c.set;
    }
    // The timeout has a lower bound of 5, which applies to negative values too; 0 gets no special
    // meaning tested here.
    for (auto [set, timeout] : {std::pair{2, 5}, {-1, 5}, {9, 9}}) {
        banner.SetLoadingTimeout(set);
        EXPECT_EQ(banner.LoadingTimeout(), timeout) << set;
    }
}

TEST_F(HtmlBannerTest, TheLoadTimeoutFiresOnceAndALateSuccessStillCounts) {
    auto& banner = Make<HtmlBanner::HtmlBanner>([](auto& b) { b.SetSource(QUrl("http://127.0.0.1:1/ad.html")); });
    EXPECT_EQ(view->log, (std::vector<std::string>{"navigate http://127.0.0.1:1/ad.html"}));
    EXPECT_TRUE(banner.IsTimerRunning());
    clock.SetWallTime(clock.WallNow() + std::chrono::hours(3));  // moves no alarm
    // The test sets no timeout, so the banner's initial one applies: it has not run out after 3
    // seconds but has after 6.
    Advance(std::chrono::seconds(3));
    EXPECT_TRUE(errors.empty());
    Advance(std::chrono::seconds(3));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], Reason::Timeout);
    // Another 30 seconds bring no second error, so the timeout is reported once per load.
    Advance(std::chrono::seconds(30));
    EXPECT_EQ(errors.size(), 1u);
    view->Complete(true);
    EXPECT_TRUE(banner.IsBannerLoaded());
    EXPECT_EQ(loaded, 1);

    // A quick page raises nothing.
    auto& quick = Make<HtmlBanner::HtmlBanner>([](auto& b) { b.SetSource(QUrl("http://127.0.0.1:1/q.html")); });
    Advance(std::chrono::seconds(3));
    view->Complete(true);
    Advance(std::chrono::seconds(10));
    EXPECT_TRUE(quick.IsBannerLoaded());
    // Still the one timeout of the first banner: the second page completed after 3 seconds, and
    // the 10 seconds that follow add nothing.
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(HtmlBannerTest, ClicksOpenOutsideOnlyOnceLoadedAndOnlyWebLinks) {
    auto& banner = Make<HtmlBanner::HtmlBanner>([](auto& b) { b.SetSource(QUrl("http://127.0.0.1:1/ad.html")); });
    EXPECT_FALSE(view->Start("http://127.0.0.1:1/ad.html"));  // its own load
    view->Complete(true);
    // The same kind of navigation that passed before Complete is now a click: it is cancelled in
    // the view and its address goes to the launcher.
    EXPECT_TRUE(view->Start("https://shop.example/item"));
    EXPECT_TRUE(view->NewWindow("https://shop.example/popup"));
    Finish();
    EXPECT_EQ(launcher->launched, (std::vector<std::string>{"https://shop.example/item", "https://shop.example/popup"}));
    EXPECT_EQ(clicks, (std::vector<std::string>{"https://shop.example/item", "https://shop.example/popup"}));

    // Another scheme is cancelled and counted, but nothing outside is started.
    EXPECT_TRUE(view->Start("javascript:alert(1)"));
    EXPECT_TRUE(view->Start("magnet:?xt=urn:btih:0000000000000000000000000000000000000000"));
    EXPECT_TRUE(view->Start("file:///etc/passwd"));
    Finish();
    EXPECT_EQ(launcher->launched.size(), 2u);

    // With automatic opening off the navigation is still cancelled and the click still recorded,
    // but the launcher stays at its two entries.
    banner.SetIsAutoLinkOpenEnabled(false);
    EXPECT_TRUE(view->Start("https://shop.example/other"));
    Finish();
    EXPECT_EQ(launcher->launched.size(), 2u);
    EXPECT_EQ(clicks.back(), "https://shop.example/other");

    banner.SetIsAutoLinkOpenEnabled(true);
    // The forced link replaces the target of the click: the page asks for shop.example/any and the
    // launcher gets forced.example.
    banner.SetForcedLink(QUrl("https://forced.example/"));
    EXPECT_TRUE(view->Start("https://shop.example/any"));
    Finish();
    EXPECT_EQ(launcher->launched.back(), "https://forced.example/");
    EXPECT_TRUE(errors.empty());
}

TEST_F(HtmlBannerTest, RefreshAtTheIntervalUnlessOffAndFailures) {
    auto& banner = Make<HtmlBanner::HtmlBanner>([](auto& b) {
        b.SetSource(QUrl("http://127.0.0.1:1/ad.html"));
        b.SetRefreshInterval(30);
    });
    view->Complete(true);
    view->log.clear();
    // Nothing happens at exactly 30 seconds; one second later the page is navigated and refreshed,
    // and the banner counts as not loaded until the next Complete.
    Advance(std::chrono::seconds(30));
    EXPECT_TRUE(view->log.empty());
    Advance(std::chrono::seconds(1));
    EXPECT_EQ(view->log, (std::vector<std::string>{"navigate http://127.0.0.1:1/ad.html", "refresh"}));
    EXPECT_FALSE(banner.IsBannerLoaded());
    view->Complete(true);

    banner.SetIsRefreshOn(false);
    view->log.clear();
    // 700 seconds is longer than the largest interval of 600, so a refresh that was still running
    // would have to show up here.
    Advance(std::chrono::seconds(700));
    EXPECT_TRUE(view->log.empty());
    EXPECT_TRUE(errors.empty());

    view->Complete(false, 404);
    view->Fail("http://127.0.0.1:1/gone", 7);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], Reason::NavigationFailed);
    EXPECT_EQ(messages[0], "error status 404");
    EXPECT_EQ(messages[1], "WebErrorStatus = 7; Uri = http://127.0.0.1:1/gone");
    // Two failures in a row give two errors, but the view is stopped and blanked only once.
    EXPECT_EQ(view->log, (std::vector<std::string>{"stop", "blank"}));
}

TEST_F(HtmlBannerTest, SuspendResumeAndUnload) {
    auto& banner = Make<HtmlBanner::HtmlBanner>([](auto& b) { b.SetSource(QUrl("http://127.0.0.1:1/ad.html")); });
    view->Complete(true);
    view->log.clear();
    banner.Suspend();
    EXPECT_TRUE(banner.IsSuspend());
    Advance(std::chrono::seconds(700));
    // Suspending blanks the page, and 700 seconds without a further entry show that no refresh
    // runs until Resume navigates again.
    EXPECT_EQ(view->log, (std::vector<std::string>{"blank"}));
    banner.Resume();
    EXPECT_EQ(view->log.back(), "navigate http://127.0.0.1:1/ad.html");

    banner.setParentItem(nullptr);  // leaves the window: unloaded
    EXPECT_EQ(banner.BannerContainer(), nullptr);
    EXPECT_FALSE(banner.IsTimerRunning());
}

TEST_F(HtmlBannerTest, TheFullScreenHostFollowsTheWindow) {
    HtmlBanner::FullScreenBannerHost host;
    QQuickItem content;
    host.SetContent(&content);
    host.Show(window.get());
    EXPECT_TRUE(host.IsOpen());
    EXPECT_EQ(host.size(), QSizeF(400, 300));
    window->resize(640, 480);
    // The new window size reaches the host through the event loop, so the events are processed
    // before the sizes are compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(host.size(), QSizeF(640, 480));
    EXPECT_EQ(content.size(), QSizeF(640, 480));
    host.Close();
    EXPECT_FALSE(host.IsOpen());
    EXPECT_EQ(host.parentItem(), nullptr);
}

}  // namespace
