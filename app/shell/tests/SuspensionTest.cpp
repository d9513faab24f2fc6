/*
 * Raises the host's suspending and resuming events by hand and checks when the deferral is
 * completed, which analytics calls were recorded by then and which toasts were shown. Control runs
 * from the handler that the App hooks into the host, through an operation with a deadline, to a
 * Completion on which the test waits. The App has to be built before an event is raised, since
 * until then the host holds no handler. Mutexes guard the completion and the toast list, so both
 * can be filled from another thread.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "ads/analytics/AppAnalytics.h"
#include "app/Model/TorrentsManager.h"
#include "app/shell/App.h"
#include "app/shell/QtAppHost.h"
#include "lib/utils/ui/ResourceLoader.h"
#include "app/shell/tests/ShellTestSupport.h"

namespace Rivulo {
namespace {

using namespace std::chrono_literals;
using Testing::RecordingAnalytics;
using Testing::ShellEnvironment;

// Has no content and ignores navigation, which lets an App run without a window.
class NoFrame final : public IMainFrame {
public:
    void Navigate(const NavigationParameter&) override {}
    bool HasContent() const override { return false; }
    void Activate() override {}
};

// The platform's suspending and resuming events, raised by the test.
class SuspendingHost final : public AppHost {
public:
    bool IsFullTrustContractPresent() override { return false; }
    void HookSuspending(SuspendingHandler handler) override { suspending = std::move(handler); }
    void HookResuming(std::function<void()> handler) override { resuming = std::move(handler); }
    std::unique_ptr<IMainFrame> CreateMainFrame() override { return std::make_unique<NoFrame>(); }

    SuspendingHandler suspending;
    std::function<void()> resuming;
};

// The completion of one suspension, waited for on its event.
struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool completed = false;
    std::vector<std::string> callsAtCompletion;

    // Copies the analytics calls at the moment of completion, so a test can tell what was recorded
    // before the deferral ended. The returned function keeps a bare pointer to this object, which
    // must therefore outlive the operation.
    std::function<void()> Handler(const std::shared_ptr<RecordingAnalytics>& analytics) {
        return [this, analytics] {
            std::lock_guard lock(mutex);
            completed = true;
            callsAtCompletion = analytics->Calls();
            done.notify_all();
        };
    }
    // The predicate is tested before sleeping, so a completion that came before this call is not
    // missed. After 10 seconds the result is false and the test fails instead of hanging.
    bool Wait() {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, 10s, [&] { return completed; });
    }
};

class SuspensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        analytics = std::make_shared<RecordingAnalytics>();
        Orvel::Analytics::AppAnalytics::SetCurrent(analytics);
        toasts.clear();
        // The sink captures the fixture but is held statically by App, so TearDown has to remove
        // it before the fixture is destroyed.
        App::SetToastSink([this](const std::string& xml, std::function<void()>) {
            std::lock_guard lock(toastMutex);
            toasts.push_back(xml);
        });
    }
    void TearDown() override { App::SetToastSink(nullptr); }

    void Suspend(App& app, std::chrono::system_clock::time_point deadline, Completion& completion) {
        // A failed ASSERT leaves this helper alone, not the test; the caller then fails in Wait,
        // as nothing completes the operation.
        ASSERT_TRUE(host.suspending);
        auto operation = std::make_shared<SuspendingOperation>(deadline, completion.Handler(analytics));
        // The handler has to run before its return is reported to the operation on the next line.
        host.suspending(operation);
        operation->HandlerReturned();
        static_cast<void>(app);
    }

    ShellEnvironment environment;
    SuspendingHost host;
    std::shared_ptr<RecordingAnalytics> analytics;
    std::mutex toastMutex;
    std::vector<std::string> toasts;
};

TEST_F(SuspensionTest, BeforeTheListExistsTheDeferralIsStillCompleted) {
    App app(host);
    ASSERT_EQ(app.TorrentsManager(), nullptr);
    Completion completion;
    Suspend(app, std::chrono::system_clock::now() + 5s, completion);
    ASSERT_TRUE(completion.Wait());
    EXPECT_TRUE(completion.callsAtCompletion.empty());
    EXPECT_TRUE(toasts.empty());
}

TEST_F(SuspensionTest, ADeadlinePassedBeforeTheListRestedIsRecordedAfterItAndNothingDownloadingShowsNoToast) {
    App app(host);
    Model::TorrentsManager::Options options;
    // Loopback, no local discovery and no DHT keep the engine away from the network. The DHT
    // setting is made before the list is constructed from the settings.
    options.ListenHost = "127.0.0.1";
    options.Engine.LocalPeerDiscovery = false;
    app.SettingsManager().SetIsDhtEnabled(false);
    Model::TorrentsManager torrents(app.SettingsManager(), options);
    app.SetTorrentsManager(&torrents);
    Completion completion;
    // One millisecond in the past, so the deadline is already over when the handler starts.
    Suspend(app, std::chrono::system_clock::now() - 1ms, completion);
    ASSERT_TRUE(completion.Wait());
    EXPECT_EQ(completion.callsAtCompletion, std::vector<std::string>{"TrackEvent App Suspend"});
    EXPECT_TRUE(toasts.empty());
    // The list is declared after the App and so destroyed before it; the App must let go of its
    // pointer first.
    app.SetTorrentsManager(nullptr);
}

TEST_F(SuspensionTest, TheResumingEventReachesTheLifecycle) {
    App app(host);
    std::atomic<int> resumed{0};
    app.Lifecycle().Resuming.Add([&](Model::AppLifecycle&, const Model::ResumingEventArgs&) { ++resumed; });
    ASSERT_TRUE(host.resuming);
    host.resuming();
    // Read straight after the call, so the event has to arrive before the handler returns.
    EXPECT_EQ(resumed.load(), 1);
}

TEST_F(SuspensionTest, TheSuspendToastCarriesItsLaunchTextAndThreeTexts) {
    std::unique_ptr<QTranslator> english = QtAppHost::LoadAppTranslator(QStringLiteral("en"));
    ASSERT_TRUE(english);
    Orvel::UI::ResourceLoader::AddTranslator(english.get());
    App::ShowSuspendToast();
    // Taken out after the toast has been built and before the translator is destroyed, since the
    // loader was given a bare pointer.
    Orvel::UI::ResourceLoader::RemoveTranslator(english.get());
    ASSERT_EQ(toasts.size(), 1u);
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(toasts[0].c_str()));
    pugi::xml_node toast = document.child("toast");
    EXPECT_STREQ(toast.attribute("launch").value(), "SuspendNotificationLaunch");
    pugi::xml_node binding = toast.child("visual").child("binding");
    EXPECT_STREQ(binding.attribute("template").value(), "ToastText04");
    std::vector<std::string> texts;
    for (pugi::xml_node text : binding.children("text")) {
        texts.push_back(text.text().get());
    }
    ASSERT_EQ(texts.size(), 3u);
    for (const std::string& text : texts) {
        // The resource texts, not their keys.
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("ToastText"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace Rivulo
