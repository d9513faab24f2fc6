/*
 * Drives the App object through construction, launches, activations and failures against a fake
 * platform. RecordingHost writes down each platform step App asks for and hands out a
 * RecordingFrame, which writes navigations into the host's frame list, so a test compares plain
 * lists of strings in order. Tests of the constructor build their own App after preparing the host
 * or the settings; tests of activation get one from the fixture, with a recording analytics
 * service already in place. Naming a step in the host's failing member makes that step throw.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "ads/analytics/MultiAnalyticsService.h"
#include "ads/analytics/StoreAnalyticsService.h"
#include "app/shell/App.h"
#include "app/shell/common/ExceptionSource.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "ads/videoads/VideoAdManager.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/SettingsContainer.h"
#include "tests/support/PumpedDispatcher.h"
#include "tests/support/ScriptedHttpServer.h"

namespace Rivulo {
namespace {

using Testing::Eventually;
using Testing::RecordingAnalytics;
using Testing::ShellEnvironment;

// What the app asked of the frame.
class RecordingFrame final : public IMainFrame {
public:
    // The journal belongs to the host, which therefore has to outlive the frame. It also lets a
    // test read the navigations without holding the frame.
    explicit RecordingFrame(std::vector<std::string>& journal) : journal_(journal) {}
    void Navigate(const NavigationParameter& parameter) override {
        // From the first navigation on the frame reports content, which is what makes a later
        // plain launch bring the window up and not navigate again.
        content_ = true;
        // get_if returns null when the variant holds another type, so a parameter that is neither
        // a URI nor a file list falls through to "Navigate null".
        if (const auto* uri = std::get_if<std::string>(&parameter)) {
            journal_.push_back("Navigate uri " + *uri);
        } else if (const auto* files = std::get_if<std::vector<std::filesystem::path>>(&parameter)) {
            std::string names;
            for (const auto& f : *files) {
                names += " " + f.filename().string();
            }
            journal_.push_back("Navigate files" + names);
        } else {
            journal_.push_back("Navigate null");
        }
    }
    bool HasContent() const override { return content_; }
    void Activate() override { journal_.push_back("Activate"); }

private:
    std::vector<std::string>& journal_;
    bool content_ = false;
};

// Records every step of the platform; a step named in `failing` throws.
class RecordingHost final : public AppHost {
public:
    void StartTelemetry() override { Step("StartTelemetry"); }
    // The step is recorded, and may throw, before the handler is stored: a failing hook leaves the
    // handler empty, as a platform that refused the hook would.
    void HookUnhandledException(FailureHandler handler) override {
        Step("HookUnhandledException");
        unhandled = std::move(handler);
    }
    void LoadMarkup() override { Step("LoadMarkup"); }
    bool IsFullTrustContractPresent() override {
        Step("IsFullTrustContractPresent");
        return contract;
    }
    Platform::Task<void> LaunchFullTrustProcessAsync(std::optional<std::string> group) override {
        Step("LaunchFullTrustProcess " + group.value_or("(none)"));
        co_return;
    }
    // The real settings manager is still created by the base class; only the step in front of it
    // is recorded and can be made to fail.
    std::unique_ptr<Model::SettingsManager> CreateSettingsManager() override {
        Step("CreateSettingsManager");
        return AppHost::CreateSettingsManager();
    }
    // Called from a pool thread, hence the lock. It records no step, because its place among the
    // constructor's steps is not fixed and the steps list has no lock.
    void SetPrimaryLanguageOverride(const std::string& language) override {
        std::lock_guard lock(mutex);
        language_ = language;
    }
    void HookUnobservedFailures(FailureHandler handler) override {
        Step("HookUnobservedFailures");
        unobserved = std::move(handler);
    }
    void HookSuspending(SuspendingHandler) override { Step("HookSuspending"); }
    std::unique_ptr<IMainFrame> CreateMainFrame() override {
        Step("CreateMainFrame");
        return std::make_unique<RecordingFrame>(frame);
    }

    // Returns a copy taken under the lock. No value means that the override has not been called
    // yet, which differs from a call with an empty language.
    std::optional<std::string> Language() {
        std::lock_guard lock(mutex);
        return language_;
    }

    std::vector<std::string> steps;
    std::vector<std::string> frame;
    std::string failing;
    bool contract = true;
    FailureHandler unhandled;
    FailureHandler unobserved;

private:
    // The name is recorded before the throw, so a failing step is the last one in the list.
    void Step(const std::string& name) {
        steps.push_back(name);
        if (name == failing) {
            throw std::runtime_error(name + " broke");
        }
    }
    std::mutex mutex;
    std::optional<std::string> language_;
};

// A failure that carries its origin as a second base class, so a handler holding only the
// exception can tell that it came from advertising.
class AdvertisingFailure : public std::runtime_error, public Common::ExceptionSource {
public:
    AdvertisingFailure() : std::runtime_error("ad failed") {}
    std::string_view Source() const noexcept override { return Common::kAdvertisingSource; }
};

class AppTest : public ::testing::Test {
protected:
    // The environment precedes the host, and an App made in a test or a derived fixture comes
    // after both. Destruction runs the other way, so the App never outlives its host.
    ShellEnvironment environment;
    RecordingHost host;
};

TEST_F(AppTest, TheConstructorRunsItsStepsInOrder) {
    App app(host);
    EXPECT_EQ(host.steps, (std::vector<std::string>{"StartTelemetry", "HookUnhandledException", "LoadMarkup",
                                                    "IsFullTrustContractPresent",
                                                    "LaunchFullTrustProcess (none)", "CreateSettingsManager",
                                                    "HookUnobservedFailures", "HookSuspending"}));
    EXPECT_TRUE(app.IsBackgroundProcessLaunched());
    EXPECT_EQ(App::Instance(), &app);
    // The language job runs on the pool with the "Language" option.
    EXPECT_TRUE(Eventually([&] { return host.Language().has_value(); }));
    EXPECT_EQ(host.Language(), "");
    // Construction alone makes no frame; that waits for the first launch or activation.
    EXPECT_EQ(app.MainFrame(), nullptr);
}

TEST_F(AppTest, TheLanguageOptionReachesTheOverride) {
    // Stored before the App exists, because its constructor starts the job that reads the option.
    Platform::SettingsContainer::Local().SetValue("Language", std::string("de-DE"));
    App app(host);
    EXPECT_TRUE(Eventually([&] { return host.Language().has_value(); }));
    EXPECT_EQ(host.Language(), "de-DE");
}

TEST_F(AppTest, WithoutTheHelperNothingIsLaunched) {
    host.contract = false;
    App app(host);
    EXPECT_FALSE(app.IsBackgroundProcessLaunched());
    EXPECT_EQ(std::count(host.steps.begin(), host.steps.end(), "LaunchFullTrustProcess (none)"), 0);
}

// An exception from any of these three steps leaves the constructor, and RunGuarded turns it into
// exit code 1 and one line of text. For LoadMarkup the line is "rivulo: start-up failed:
// LoadMarkup broke".
TEST_F(AppTest, AFailingStartUpStepEndsStartUpWithItsMessage) {
    for (const char* step : {"StartTelemetry", "LoadMarkup", "CreateSettingsManager"}) {
        RecordingHost failingHost;
        failingHost.failing = step;
        std::ostringstream errors;
        int code = RunGuarded(
            [&] {
                App app(failingHost);
                return 0;
            },
            errors);
        EXPECT_EQ(code, 1) << step;
        EXPECT_EQ(errors.str(), std::string("rivulo: start-up failed: ") + step + " broke\n");
        // A constructor that throws gets no destructor call, so the instance pointer must not be
        // left on the half-built App.
        EXPECT_EQ(App::Instance(), nullptr);
    }
}

// Unlike the steps above, a failure in the late hooks does not end start-up: the App stands and is
// the current instance. The hooks after the failing one are skipped, so HookSuspending is missing
// from the list.
TEST_F(AppTest, ALateHookFailureIsOnlyReported) {
    host.failing = "HookUnobservedFailures";
    App app(host);
    EXPECT_EQ(host.steps.back(), "HookUnobservedFailures");
    EXPECT_EQ(App::Instance(), &app);
}

TEST_F(AppTest, DevelopmentEditionStartsOnlyTheStoreService) {
    // The edition is chosen before the launch, which is when the analytics services are created.
    BrandLoader::SetPackageFamilyNameForTesting(LoaderRivuloDev::PackageFamilyName);
    App app(host);
    app.OnLaunched("");
    // The cast gives null for any other kind of service, so the assertion below also checks the
    // type.
    auto multi = std::dynamic_pointer_cast<Orvel::Analytics::MultiAnalyticsService>(
        Orvel::Analytics::AppAnalytics::Current());
    ASSERT_TRUE(multi);
    ASSERT_TRUE(multi->Data());
    ASSERT_EQ(multi->Data()->ServiceList.size(), 1u);
    EXPECT_TRUE(
        std::dynamic_pointer_cast<Orvel::Analytics::StoreAnalyticsService>(multi->Data()->ServiceList[0]));
    EXPECT_TRUE(multi->IsEnabled());
    // Created once: a later activation keeps it.
    app.OnActivated("magnet:?x");
    EXPECT_EQ(Orvel::Analytics::AppAnalytics::Current(), multi);
}

class AppActivationTest : public AppTest {
protected:
    void SetUp() override {
        // The App is built first and the recorder is set before any launch. A launch keeps a
        // service that is already there, so the calls of the tests end up in this recorder.
        app = std::make_unique<App>(host);
        analytics = std::make_shared<RecordingAnalytics>();
        Orvel::Analytics::AppAnalytics::SetCurrent(analytics);
    }
    std::unique_ptr<App> app;
    std::shared_ptr<RecordingAnalytics> analytics;
};

// Three launches show the rule: the first makes the frame and navigates, a plain one over an
// existing page only activates the window, and one with arguments navigates again. The frame is
// created once for the three.
TEST_F(AppActivationTest, ALaunchCreatesTheFrameOnceAndNavigatesWithNull) {
    app->OnLaunched("");
    ASSERT_NE(app->MainFrame(), nullptr);
    EXPECT_EQ(host.frame, std::vector<std::string>{"Navigate null"});
    EXPECT_EQ(analytics->Calls(), std::vector<std::string>{"OnMainFrameCreated"});
    // A second launch without arguments while a page is shown only brings the window up...
    IMainFrame* first = app->MainFrame();
    app->OnLaunched("");
    EXPECT_EQ(host.frame, (std::vector<std::string>{"Navigate null", "Activate"}));
    // ...one with arguments navigates.
    app->OnLaunched("SuspendNotificationLaunch");
    EXPECT_EQ(app->Arguments(), "SuspendNotificationLaunch");
    // The last entry was "Activate" before this launch, so "Navigate null" is a new navigation.
    // The arguments are not passed to the frame; they are kept in Arguments().
    EXPECT_EQ(host.frame.back(), "Navigate null");
    EXPECT_EQ(app->MainFrame(), first);
    EXPECT_EQ(std::count(host.steps.begin(), host.steps.end(), "CreateMainFrame"), 1);
}

TEST_F(AppActivationTest, AProtocolActivationEnsuresTheFrameThenNavigatesWithTheUri) {
    app->OnActivated("magnet:?xt=urn:btih:X");
    // A cold start by URI navigates twice: first with null, as a launch does, then with the URI on
    // top of it.
    EXPECT_EQ(host.frame, (std::vector<std::string>{"Navigate null", "Navigate uri magnet:?xt=urn:btih:X"}));
    // The helper's start-up launch reaching a window that shows a page only brings it up: the page
    // shown (an add page) is not covered by another list page.
    app->OnActivated("launchatstartup:");
    EXPECT_EQ(host.frame, (std::vector<std::string>{"Navigate null", "Navigate uri magnet:?xt=urn:btih:X",
                                                    "Activate", "Activate"}));
}

TEST_F(AppActivationTest, FileActivationsPassTheFilesAndAnEmptyListIsALaunch) {
    app->OnFileActivated({});
    EXPECT_EQ(host.frame, std::vector<std::string>{"Navigate null"});
    // Goes through the general entry point, which has to pick the file handling from the kind of
    // activation. The frame journal keeps only file names, so the folders do not appear in the
    // expected text.
    app->Activate(Platform::AppModel::Activation::FileList({"/x/a.torrent", "/y/b.torrent"}));
    EXPECT_EQ(host.frame.back(), "Navigate files a.torrent b.torrent");
}

TEST_F(AppActivationTest, AFrameThatCannotBeMadeIsReportedAndSwallowed) {
    // Set after the fixture built the App, so start-up has succeeded and only the creation of the
    // frame fails.
    host.failing = "CreateMainFrame";
    app->OnLaunched("");
    // The exception does not leave OnLaunched. The frame stays null, and the report carries the
    // name of the operation in front of the message.
    EXPECT_EQ(app->MainFrame(), nullptr);
    EXPECT_EQ(analytics->Calls(),
              std::vector<std::string>{"TrackException CreateMainFrameAndShow: CreateMainFrame broke"});
}

TEST_F(AppActivationTest, UnobservedFailuresOfAdvertisingAreNotReported) {
    ASSERT_TRUE(host.unobserved);
    // Calls the handler that App gave to the host, as the platform would with a failure nobody
    // observed. The ordinary error after it is the counterpart that shows the handler does report
    // other failures.
    host.unobserved(std::make_exception_ptr(AdvertisingFailure()));
    EXPECT_TRUE(analytics->Calls().empty());
    host.unobserved(std::make_exception_ptr(std::runtime_error("lost")));
    EXPECT_EQ(analytics->Calls(),
              std::vector<std::string>{"TrackException TaskScheduler_UnobservedTaskException: lost"});
}

TEST_F(AppActivationTest, UnhandledUiFailuresAreReported) {
    ASSERT_TRUE(host.unhandled);
    host.unhandled(std::make_exception_ptr(std::runtime_error("click")));
    EXPECT_EQ(analytics->Calls(), std::vector<std::string>{"TrackException App_UnhandledException: click"});
}

TEST_F(AppActivationTest, InitAdvertisingMakesOneVideoAdManagerOnTheConfiguredServer) {
    ASSERT_TRUE(App::IsVideoAdsActive());
    Testing::PumpedDispatcher ui;
    Testing::ScriptedHttpServer server(
        Platform::TemporaryFolder(),
        {{"/rivulo/Banner/VideoW10_v3.xml",
          {{{"raw", "<Banners><Banner type=\"PubCenter\" priority=\"1\"><AdditionalInfo>"
                    "<Resource ApplicationId=\"app\" UnitId=\"unit\"/></AdditionalInfo></Banner></Banners>"}}}}});
    // The address has to be stored before the launch, since the launch makes the manager that
    // requests the list.
    Platform::SettingsContainer::Local().SetValue("AdsServerAddress", server.Url(""));

    app->OnLaunched("");
    auto* manager = app->VideoAd();
    ASSERT_NE(manager, nullptr);
    const auto cache = Platform::LocalFolder() / "VideoAd_banner.data";
    // The list arrives over HTTP and is finished on the dispatcher, so the test pumps until
    // loading ends before it looks at the cache file.
    ASSERT_TRUE(ui.RunUntil([&] { return !manager->IsLoading(); }));
    EXPECT_TRUE(std::filesystem::exists(cache));
    EXPECT_TRUE(manager->IsAdInfoLoaded());
    app->OnLaunched("");
    EXPECT_EQ(app->VideoAd(), manager);
    // Still one request after two launches: the second launch kept the manager and did not load
    // the list again.
    EXPECT_EQ(server.Requests("/rivulo/Banner/VideoW10_v3.xml").size(), 1u);

    // The kit is not there: the play ends as its error callback would, and the relay's pairs reach
    // the analytics facade as "VideoAd" events.
    auto play = manager->PlayAdAsync();
    ASSERT_TRUE(ui.RunUntil([&] { return play.IsCompleted(); }));
    std::vector<std::string> videoAd;
    for (const auto& call : analytics->Calls()) {
        // Keeps only the entries that start with this prefix, as the recorder also holds other
        // calls, such as the one for the created frame.
        if (call.rfind("TrackEvent VideoAd", 0) == 0) {
            videoAd.push_back(call);
        }
    }
    EXPECT_EQ(videoAd, (std::vector<std::string>{"TrackEvent VideoAd Error", "TrackEvent VideoAd PlayAd"}));
}

// No server address is stored in this test. The manager still exists, so callers get a usable
// pointer, but it neither loads nor writes a cache file.
TEST_F(AppActivationTest, WithoutAServerNoVideoAdListIsRequested) {
    Testing::PumpedDispatcher ui;
    app->OnLaunched("");
    ASSERT_NE(app->VideoAd(), nullptr);
    EXPECT_FALSE(app->VideoAd()->IsLoading());
    EXPECT_FALSE(std::filesystem::exists(Platform::LocalFolder() / "VideoAd_banner.data"));
}

}  // namespace
}  // namespace Rivulo
