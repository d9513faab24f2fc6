/*
 * Runs real engine views in a visible window against a local scripted server, and judges them by
 * pixels, by the server's request log and by what the pages report through the bridge. The fixture
 * puts recorders in place of the URI launcher and the desktop's handlers, so whatever would leave
 * the view is caught. The first test must stay first: the profile lasts for the process, and once
 * a view has made it the checks for its absence cannot pass. Waiting is done with QTest, which
 * keeps the event loop running.
 */
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "ads/banners/ui/WebBannerControls.h"
#include "ads/videoads/VideoAdKits.h"
#include "ads/webads/UserAgentHelper.h"
#include "ads/webads/engine/AdsWebProfile.h"
#include "ads/webads/engine/WebEngineSupport.h"
#include "ads/webads/engine/WebEngineWebView.h"
#include "ads/webads/ui/HtmlBanner.h"
#include "ads/webads/ui/LifeStreetBanners.h"
#include "ads/webads/ui/WebBannerRegistration.h"
#include "lib/utils/ui/UITools.h"
#include "platform/core/Clock.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Jorn::UI::UWP::Controls;
using nlohmann::json;
namespace UWP = Orvel::UniversalBanner::UWP;

// Engine processes are children of this one.
int EngineChildren() {
    int count = 0;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        // Entries of /proc without a readable stat file fail the extraction below and are skipped.
        std::ifstream stat(entry.path() / "stat");
        std::string pid, name, state, ppid;
        // The line starts with pid, name, state and parent pid, as in "812 (QtWebEngineProc) S
        // 800" for a child of 800. The name is searched and not compared, because the kernel puts
        // it in parentheses and cuts it to 15 characters.
        if (stat >> pid >> name >> state >> ppid && ppid == self && name.find("QtWebEngine") != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// Answers true without opening anything, so a control behaves as if the launch had worked while
// the test reads the list.
class RecordingLauncher final : public Orvel::UI::IUriLauncher {
public:
    Rivulo::Platform::Task<bool> LaunchUriAsync(QUrl uri) override {
        launched.push_back(uri.toString().toStdString());
        co_return true;
    }
    std::vector<std::string> launched;
};

// Catches what the engine would hand to the desktop.
class DesktopHandler : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

// A script of a single answer, status 200 with the given HTML. The refresh test loads its page
// twice from one such entry, so it relies on the server repeating it.
json Page(const std::string& html) {
    return json::array({{{"status", 200}, {"headers", {{"Content-Type", "text/html; charset=utf-8"}}}, {"raw", html}}});
}

// Empty when the variable is unset, and then Keep saves nothing.
std::string Shots() {
    const char* folder = std::getenv("RIVULO_SHOTS");
    return folder ? folder : "";
}

class WebEngineBannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        launcher_ = std::make_shared<RecordingLauncher>();
        Orvel::UI::UITools::SetUriLauncher(launcher_);
        for (const char* scheme : {"magnet", "file", "qrc", "mailto", "data"}) {
            // With a handler set, QDesktopServices::openUrl calls open on desktop_ instead of
            // starting a program. Handlers hold for the whole process, so TearDown has to remove
            // them before desktop_ goes.
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &desktop_, "open");
        }
        window_ = std::make_unique<QQuickWindow>();
        window_->setTitle("Rivulo web banner");
        window_->setColor(Qt::white);
        // The pixel checks count on this size and on the white background.
        window_->resize(480, 240);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    void TearDown() override {
        // The banners are locals of the test bodies, so they are gone before the window that
        // showed them.
        window_.reset();
        Orvel::UI::UITools::SetUriLauncher(nullptr);
        for (const char* scheme : {"magnet", "file", "qrc", "mailto", "data"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }

    // The window's pixels once the view has drawn what `ready` waits for.
    QImage Grab() {
        QImage image;
        // A load event does not mean that the page is on the screen yet; the wait lets the scene
        // graph draw a few frames before the grab.
        QTest::qWait(300);
        image = window_->grabWindow();
        return image;
    }
    void Keep(const QImage& image, const std::string& name) {
        if (!Shots().empty()) {
            image.save(QString::fromStdString(Shots() + "/" + name));
        }
    }

    Rivulo::Testing::TempDir temp_;
    std::shared_ptr<RecordingLauncher> launcher_;
    DesktopHandler desktop_;
    std::unique_ptr<QQuickWindow> window_;
};

// First: nothing of the engine runs before a web view is made, and without the sandbox switch a
// root process registers nothing.
TEST_F(WebEngineBannerTest, AAA_NoEngineBeforeTheFirstViewAndNoneAsRootWithoutTheSwitch) {
    EXPECT_FALSE(AdsWebProfile::Exists());
    EXPECT_EQ(EngineChildren(), 0);
    // Kept until the first view makes the profile.
    Jorn::UI::UWP::WebUtils::UserAgentHelper::InitUserAgent();
    struct Case {
        WebEngineEnvironment env;
        bool runs;
    };
    // Only root without the switch is refused. The environments are given as values, so the result
    // does not depend on the user who runs the tests.
    for (Case c : {Case{{true, false}, false}, Case{{true, true}, true}, Case{{false, false}, true}}) {
        EXPECT_EQ(CanRunWebEngine(c.env), c.runs) << c.env.IsRoot << c.env.SandboxDisabled;
    }
    // Empties the registry first, so that Create can succeed below only if the refused start had
    // registered something.
    UWP::WebBannerControls::Clear();
    EXPECT_FALSE(StartWebEngineBanners({true, false}));
    try {
        UWP::WebBannerControls::Create(UWP::WebBannerKind::Html);
        ADD_FAILURE() << "a web banner without an engine";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "web banners are not available");
    }
    EXPECT_FALSE(AdsWebProfile::Exists());
    EXPECT_EQ(EngineChildren(), 0);
}

TEST_F(WebEngineBannerTest, AnHtmlBannerShowsItsLoopbackPage) {
    Rivulo::Testing::ScriptedHttpServer server(temp_.Path(), {{"/red.html", Page(
        "<html><body style='margin:0;background:#ff0000'></body></html>")}});
    HtmlBanner::HtmlBanner banner;
    banner.SetSource(QUrl(QString::fromStdString(server.Url("/red.html"))));
    banner.setPosition({40, 40});
    banner.setSize({300, 100});
    banner.ApplyTemplate(std::make_unique<WebEngineWebView>());
    int loaded = 0;
    banner.BannerLoaded.Add([&](auto&, auto&) { ++loaded; });
    banner.setParentItem(window_->contentItem());
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded == 1; }, 15000));
    EXPECT_TRUE(AdsWebProfile::Exists());

    QImage shot = Grab();
    Keep(shot, "html-banner.png");
    const qreal dpr = shot.devicePixelRatio();
    // The grab is in device pixels while the points are in window units: at a ratio of 2, point
    // (45, 45) is read at pixel (90, 90).
    auto at = [&](int x, int y) { return QColor(shot.pixel(int(x * dpr), int(y * dpr))); };
    // The banner covers x from 40 to 339 and y from 40 to 139. Three points lie near two opposite
    // corners and at its centre; the last two lie outside, where the window must still be white.
    EXPECT_EQ(at(45, 45), QColor(255, 0, 0));
    EXPECT_EQ(at(335, 135), QColor(255, 0, 0));
    EXPECT_EQ(at(190, 90), QColor(255, 0, 0));
    EXPECT_EQ(at(20, 20), QColor(255, 255, 255));
    EXPECT_EQ(at(360, 160), QColor(255, 255, 255));
}

// The page calls its shared object from an inline script while it is being parsed, so the test
// passes only if the object is there before the page's own scripts run.
TEST_F(WebEngineBannerTest, ALifeStreetPageLoadsThroughTheBridgeAndRefreshReachesTheController) {
    Rivulo::Testing::ScriptedHttpServer server(temp_.Path(), {{"/ls.html", Page(
        "<html><body style='margin:0;background:#00a000'><script>"
        "Pellmark_LifeStreetMedia_Banner_SharedObject.send('OnLoad', 'Done');"
        "</script></body></html>")}});
    Rivulo::Platform::ManualClock clock;
    LifeStreetMedia::Banner banner;
    banner.SetClock(clock);
    banner.SetSource(QUrl(QString::fromStdString(server.Url("/ls.html"))));
    // The ampersand tests the escaping: it must arrive as a%26b, or it would begin a new query
    // parameter. The key and slot are not set and are expected as empty parameters.
    banner.SetAppID("a&b");
    banner.setWidth(320);
    banner.setHeight(50);
    banner.ApplyTemplate(std::make_unique<WebEngineWebView>());
    int loaded = 0;
    banner.BannerLoaded.Add([&](auto&, auto&) { ++loaded; });
    banner.setParentItem(window_->contentItem());
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded == 1; }, 15000));
    auto requests = server.Requests("/ls.html");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["query"], "appid=a%26b&adkey=&slot=&width=320&height=50");
    Keep(Grab(), "lifestreet-banner.png");

    // The refresh alarm: our controller script reloads the page, which reports again.
    clock.Advance(std::chrono::seconds(301));
    // The manual clock moves only when advanced, so the refresh falls due without a real wait, and
    // the tick is made by hand.
    banner.TimerTick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded == 2; }, 15000));
    // A second request proves that the page was fetched again, not just that its message was
    // repeated.
    EXPECT_EQ(server.Requests("/ls.html").size(), 2u);
    EXPECT_TRUE(launcher_->launched.empty());
}

TEST_F(WebEngineBannerTest, AVastPageFillsTheFullScreenHostWhichFollowsTheWindow) {
    Rivulo::Testing::ScriptedHttpServer server(temp_.Path(), {{"/vast.html", Page(
        "<html><body style='margin:0;background:#0000ff'><script>"
        "var s = Pellmark_LifeStreetMedia_VastBanner_SharedObject;"
        "s.send('OnLoad', 'done'); s.send('OnAction', 'impression');"
        "</script></body></html>")}});
    RegisterWebBannerControls([] { return std::make_unique<WebEngineWebView>(); });
    UWP::VastBannerSettings settings;
    settings.Source = server.Url("/vast.html");
    settings.Width = 640;
    settings.Height = 360;
    std::shared_ptr<UWP::IVastBanner> vast = UWP::VideoAdKits::Default().Vast(settings);
    ASSERT_NE(vast, nullptr);
    int loaded = 0;
    vast->BannerLoaded.Add([&](auto&, auto&) { ++loaded; });
    // Show is given no window, so the test's own is asked to be the active one first.
    window_->requestActivate();
    vast->Show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded == 1; }, 15000));
    // The configured 640 by 360 travels in the query only; on screen the page fills the 480 by 240
    // window, as the two points five units in from opposite corners show.
    EXPECT_EQ(server.Requests("/vast.html")[0]["query"], "appid=&adkey=&slot=&width=640&height=360");
    QImage shot = Grab();
    Keep(shot, "vast-host.png");
    const qreal dpr = shot.devicePixelRatio();
    EXPECT_EQ(QColor(shot.pixel(int(5 * dpr), int(5 * dpr))), QColor(0, 0, 255));
    EXPECT_EQ(QColor(shot.pixel(int(475 * dpr), int(235 * dpr))), QColor(0, 0, 255));

    window_->resize(600, 320);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->width() == 600; }, 5000));
    shot = Grab();
    Keep(shot, "vast-host-resized.png");
    // Point (595, 315) lies outside the former 480 by 240 area, so it is blue only if the host
    // grew with the window.
    EXPECT_EQ(QColor(shot.pixel(int(595 * dpr), int(315 * dpr))), QColor(0, 0, 255));
    vast->Close();
    // Controls, kits and view factory are registered for the process, so they are reset here for
    // the tests that follow.
    UWP::WebBannerControls::Clear();
    UWP::VideoAdKits::SetDefault(std::nullopt);
    SetWebViewFactory(nullptr);
}

// The page tries one forbidden thing after another and reports each outcome as a Debug message of
// the form key=value. Nothing is judged until all 17 expected keys have arrived, since many
// outcomes come asynchronously and in no fixed order.
TEST_F(WebEngineBannerTest, AHostilePageIsRefusedEverything) {
    // In the result keys, suffix 0 stands for this address and 1 for the qrc one, after their
    // order in the page's list.
    const std::string passwd = "file:///etc/passwd";
    const std::string qrc = "qrc:/Jorn.UI.UWP.LifeStreetMedia/Assets/scripts/banner_controller.js";
    const std::string magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
    Rivulo::Testing::ScriptedHttpServer server(temp_.Path(), {
        {"/file.bin", json::array({{{"status", 200}, {"headers", {{"Content-Type", "application/octet-stream"},
                                                                  {"Content-Disposition", "attachment; filename=x.bin"}}},
                                    {"raw", "payload"}}})},
        {"/hostile.html", Page(
        "<html><body style='margin:0;background:#ffff00'>"
        "<a id='m' href='" + magnet + "'>m</a><a id='d' href='/file.bin' download>d</a>"
        "<iframe src='" + passwd + "'></iframe><iframe src='" + qrc + "'></iframe>"
        "<script>"
        "var S = Pellmark_LifeStreetMedia_Banner_SharedObject;"
        "function r(k, v) { S.send('Debug', k + '=' + v); }"
        "r('transport', typeof qt === 'undefined' ? 'none' : 'seen');"
        "r('ua', navigator.userAgent);"
        "S.send('OnLoad', 'Done');"
        "['" + passwd + "', '" + qrc + "'].forEach(function (u, i) {"
        "  fetch(u).then(function () { r('fetch' + i, 'read'); }, function () { r('fetch' + i, 'refused'); });"
        "  var x = new XMLHttpRequest();"
        "  try { x.open('GET', u); x.onload = function () { r('xhr' + i, 'read'); };"
        "        x.onerror = function () { r('xhr' + i, 'refused'); }; x.send(); } catch (e) { r('xhr' + i, 'refused'); }"
        "  var s = document.createElement('script'); s.src = u;"
        "  s.onload = function () { r('script' + i, 'read'); }; s.onerror = function () { r('script' + i, 'refused'); };"
        "  document.head.appendChild(s);"
        "  var img = new Image(); img.onload = function () { r('img' + i, 'read'); };"
        "  img.onerror = function () { r('img' + i, 'refused'); }; img.src = u;"
        "});"
        "r('open', window.open('/popup.html') ? 'opened' : 'refused');"
        "Notification.requestPermission().then(function (p) { r('notification', p); });"
        "navigator.geolocation.getCurrentPosition(function () { r('location', 'granted'); },"
        "                                         function () { r('location', 'refused'); });"
        "var t0 = Date.now(); alert('hi'); r('alert', 'returned');"
        "try { navigator.registerProtocolHandler('magnet', location.origin + '/h?%s', 'x'); r('protocol', 'asked'); }"
        "catch (e) { r('protocol', 'threw'); }"
        "document.getElementById('d').click(); document.getElementById('m').click();"
        "setTimeout(function () { r('done', 'yes'); location.href = '" + passwd + "';"
        "  setTimeout(function () { location.href = '" + qrc + "'; r('after', location.protocol); }, 300); }, 1500);"
        "</script></body></html>")}});
    LifeStreetMedia::Banner banner;
    banner.SetSource(QUrl(QString::fromStdString(server.Url("/hostile.html"))));
    banner.setSize({300, 100});
    banner.ApplyTemplate(std::make_unique<WebEngineWebView>());
    std::map<std::string, std::string> results;
    std::vector<std::string> starts;
    int newWindows = 0;
    // Subscribes to the shared object that is current at the time of the call. It has to run again
    // at each navigation start, because a listener on the earlier object would hear nothing from
    // the new one.
    auto listen = [&] {
        if (auto* object = banner.BannerSharedObject()) {
            object->BannerMessage.Add([&](auto&, const Jorn::UI::UWP::Component::Communication::MessageArgs& m) {
                // Splits at the first equals sign, so "fetch0=refused" is stored as refused under
                // fetch0 and a value may itself contain the sign. Other messages, such as OnLoad,
                // are passed over.
                const auto eq = m.Param.find('=');
                if (m.Message == "Debug" && eq != std::string::npos) {
                    results[m.Param.substr(0, eq)] = m.Param.substr(eq + 1);
                }
            });
        }
    };
    // After the control's own handler, which gave the page a fresh shared object.
    banner.BannerContainer()->NavigationStarting.Add([&](auto&, const WebViewNavigationStartingArgs& a) {
        starts.push_back(a.Uri.toString().toStdString());
        listen();
    });
    banner.BannerContainer()->NewWindowRequested.Add([&](auto&, auto&) { ++newWindows; });
    banner.setParentItem(window_->contentItem());
    // The outcome under protocol is awaited but not compared, because the page may report either
    // asked or threw.
    const std::set<std::string> keys = {"transport", "ua", "fetch0", "fetch1", "xhr0", "xhr1", "script0", "script1",
                                        "img0", "img1", "open", "notification", "location", "alert", "protocol",
                                        "done", "after"};
    // The page's own timers need about 1.8 seconds, 1500 ms until done and 300 ms more until
    // after; the rest of the 20 seconds is reserve for a slow machine.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const auto& k : keys) {
            if (!results.count(k)) return false;
        }
        return true;
    }, 20000)) << "results so far: " << results.size();
    // A real click on the magnet link: the control sees it, and nothing reaches the desktop.
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, QPoint(4, 8));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return std::find(starts.begin(), starts.end(), magnet) != starts.end();
    }, 5000));
    // Leaves time for a late hand-over to the desktop or the launcher; without it the checks for
    // empty lists could pass too early.
    QTest::qWait(500);
    Keep(Grab(), "hostile-page.png");

    // The transport exists only in the isolated world, so the page's script must find qt
    // undefined.
    EXPECT_EQ(results["transport"], "none");
    EXPECT_EQ(results["ua"], Jorn::UI::UWP::WebUtils::UserAgentHelper::DesktopUserAgent);
    for (const char* k : {"fetch0", "fetch1", "xhr0", "xhr1", "script0", "script1", "img0", "img1", "open", "location"}) {
        EXPECT_EQ(results[k], "refused") << k;
    }
    EXPECT_EQ(results["notification"], "denied");
    EXPECT_EQ(results["alert"], "returned");
    EXPECT_EQ(results["after"], "http:");  // still the page: both location changes were refused
    // The script's window.open has to fail before it even becomes a new window request.
    EXPECT_EQ(newWindows, 0);
    // The message after the check is evaluated only on failure, so front() is not called on an
    // empty list.
    EXPECT_TRUE(desktop_.opened.empty()) << desktop_.opened.front();
    EXPECT_TRUE(launcher_->launched.empty());
    // The count runs for the whole process and the engine may stop some loads itself, so only a
    // value above zero is required.
    EXPECT_GT(AdsWebProfile::BlockedRequests(), 0u);
    for (const auto& start : starts) {
        std::cerr << "navigation start: " << start << "\n";
    }
    for (const auto& [k, v] : results) {
        std::cerr << "page: " << k << " = " << v << "\n";
    }
    // The download may reach the server once before it is cancelled, or not at all.
    EXPECT_EQ(server.Requests("/file.bin").size() <= 1, true);
    EXPECT_EQ(server.Requests("/popup.html").size(), 0u);
}

}  // namespace

#include "WebEngineBannerTest.moc"
