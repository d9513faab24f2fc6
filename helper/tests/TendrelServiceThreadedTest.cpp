// Service mode in process: the real link and listener, stand-ins for the system.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "helper/Console.h"
#include "helper/Tendrel.h"
#include "helper/tests/Fakes.h"
#include "platform/ipc/tests/LinkSupport.h"
#include "tests/support/TempDir.h"

using namespace Rivulo::Helper;
using namespace Rivulo::Testing;
using namespace Rivulo::Platform::Ipc;
using namespace std::chrono_literals;

namespace {

// Runs Tendrel::Main on a second thread while the test thread plays the app through a TestService;
// the two meet at the socket path "svc" in a temporary directory. A test starts either side when
// it likes, so it can also leave the service out or start it late.
class ServiceMode : public ::testing::Test {
protected:
    // Dropping the link is what lets Main return when a test stops early. A test that has already
    // called main_.get() leaves the future invalid, and waiting on an invalid future is undefined,
    // hence the valid() check.
    ~ServiceMode() override {
        // Whatever a test left running ends with the app's side.
        if (service_) {
            service_->Drop();
        }
        if (main_.valid()) {
            main_.wait_for(20s);
        }
    }

    void StartService() { service_ = std::make_unique<TestService>(temp_ / "svc"); }

    // Only the retry window varies between tests. The two short intervals keep a reconnect or an
    // exit from adding noticeable time to a test.
    void StartHelper(std::chrono::milliseconds retryWindow = 5s) {
        TendrelSettings settings;
        settings.Connection.SocketPath = temp_ / "svc";
        settings.ConnectRetryWindow = retryWindow;
        settings.ConnectRetryInterval = 20ms;
        settings.ExitPollInterval = 10ms;
        // tendrel_ has to be set before the thread starts, because the lambda reads it through
        // this.
        tendrel_ = std::make_unique<Tendrel>(console_, power_, launcher_, settings);
        main_ = std::async(std::launch::async, [this] { return tendrel_->Main({"tendrel", "--service"}); });
    }

    std::shared_ptr<TendrelConnection> App() { return service_->WaitForConnection(); }

    // The helper's answer, or the response status when there is no answer.
    std::string Ask(const std::string& commandLine) {
        // Waits for the helper's link first, so a test may call Ask straight after StartHelper
        // without a wait of its own.
        auto app = App();
        if (!app) {
            // The texts in parentheses can never equal "success" or "fail", so a transport problem
            // shows up in the failed comparison instead of passing for an answer.
            return "(no connection)";
        }
        auto response = app->SendMessage({{"commandline", commandLine}});
        if (response.Status != TendrelResponseStatus::Success) {
            return "(status " + std::to_string(static_cast<int>(response.Status)) + ")";
        }
        auto it = response.Message.find("response");
        return it == response.Message.end() ? "(no response key)" : it->second;
    }

    // Waits without taking the result, so main_.get() can follow. After get() the future is no
    // longer valid and Ended must not be called again.
    bool Ended(std::chrono::milliseconds timeout = 10s) {
        return main_.wait_for(timeout) == std::future_status::ready;
    }

    // Members are destroyed in reverse order, so main_ goes first. A future from std::async blocks
    // in its destructor until the function has returned, which keeps the helper's thread from
    // outliving tendrel_, the service, the fakes or the console it uses.
    TempDir temp_{"rivulo-tendrel"};
    SharedText out_;
    Console console_{out_.Stream(), false};
    FakePower power_;
    FakeLauncher launcher_;
    std::unique_ptr<TestService> service_;
    std::unique_ptr<Tendrel> tendrel_;
    std::future<int> main_;
};

}  // namespace

// The steps share one connection and one helper, so each row depends on the rows before it and
// their order matters.
TEST_F(ServiceMode, AnswersEachOption) {
    StartService();
    StartHelper();
    ASSERT_TRUE(App());
    struct Step {
        const char* commandLine;
        const char* answer;
        // held is the number of sleep blocks at that moment, while taken and powerOffs are running
        // totals. Enabling twice leaves 1 and 1; the last row enables again after a release, so
        // held is 1 but taken is 2.
        int held;
        int taken;
        int powerOffs;
    } steps[] = {
        {"--enablepreventsleep", "success", 1, 1, 0},
        {"--enablepreventsleep", "success", 1, 1, 0},  // one block, however often enabled
        {"--disablepreventsleep", "success", 0, 1, 0},
        {"--disablepreventsleep", "success", 0, 1, 0},  // nothing held
        {"--enablebackground", "success", 0, 1, 0},
        {"--disablebackground", "success", 0, 1, 0},
        {"--service", "fail", 0, 1, 0},  // no second connection
        {"--shutdown", "success", 0, 1, 1},
        {"--enablepreventsleep", "success", 1, 2, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.commandLine);
        EXPECT_EQ(Ask(step.commandLine), step.answer);
        EXPECT_EQ(power_.Held.load(), step.held);
        EXPECT_EQ(power_.Taken.load(), step.taken);
        EXPECT_EQ(power_.PowerOffs.load(), step.powerOffs);
    }
    EXPECT_EQ(launcher_.Launches.load(), 0);
    EXPECT_EQ(service_->Accepted(), 1u);
    auto text = out_.Text();
    // rfind with position 0 can match only at the start, so this checks that the two connection
    // lines come before anything else.
    EXPECT_EQ(text.rfind("Opening connection...\nSuccessfully opened connection.\n", 0), 0u) << text;
    EXPECT_NE(text.find("--enablepreventsleep - request received\n"), std::string::npos);

    // The helper still holds the block; it lifts it as it ends.
    service_->Drop();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(main_.get(), 0);
    // Read after Main has returned, so the release at the end has already happened.
    EXPECT_EQ(power_.Held.load(), 0);
}

// The fake's failure flags reach the app as "fail" and the console as a line naming the action.
// Clearing a flag makes the next request on the same link succeed, so a failure leaves no lasting
// state.
TEST_F(ServiceMode, FailedActionsAnswerFail) {
    StartService();
    StartHelper();
    power_.FailInhibit = true;
    power_.FailPowerOff = true;
    EXPECT_EQ(Ask("--enablepreventsleep"), "fail");
    EXPECT_EQ(Ask("--shutdown"), "fail");
    // Read as soon as the answers are in, so the failure lines have to be written before the
    // answer is sent.
    auto text = out_.Text();
    EXPECT_NE(text.find("PreventSleep Failed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Shutdown Failed\n"), std::string::npos) << text;
    power_.FailInhibit = false;
    EXPECT_EQ(Ask("--enablepreventsleep"), "success");
}

// The link is stricter than the command line: "--foo" or an empty text opens the app in a one-shot
// run and "-S" shuts down, but here both are refused. Abbreviations, surrounding blanks and two
// options in one text are refused as well.
TEST_F(ServiceMode, OnlyTheAppsOptionsRunOverTheLink) {
    StartService();
    StartHelper();
    for (const char* commandLine :
         {"", " ", "--launch x", "--launch", "--foo", "launchatstartup:", "--shut", "-S", "-E", " --shutdown",
          "--shutdown --service", "--disablebackgroundv", "--enablepreventsleep --shutdown", "--s"}) {
        EXPECT_EQ(Ask(commandLine), "fail") << commandLine;
    }
    auto app = App();
    // A message without the "commandline" key still gets a proper reply: the transport status is
    // Success and the refusal is in the "response" value.
    auto noKey = app->SendMessage({{"command", "--shutdown"}});
    EXPECT_EQ(noKey.Status, TendrelResponseStatus::Success);
    EXPECT_EQ(noKey.Message, (ValueSet{{"response", "fail"}}));
    EXPECT_EQ(launcher_.Launches.load(), 0);
    EXPECT_EQ(power_.PowerOffs.load(), 0);
    EXPECT_EQ(power_.Taken.load(), 0);
    // A refused request must neither close the link nor make the helper exit.
    EXPECT_TRUE(app->IsOpen());
    EXPECT_FALSE(tendrel_->ExitRequested());
}

TEST_F(ServiceMode, DisableBackgroundV2ClosesTheLinkAndEnds) {
    StartService();
    StartHelper();
    EXPECT_EQ(Ask("--enablepreventsleep"), "success");
    EXPECT_NE(Ask("--disablebackgroundv2"), "success");  // the link closes before the answer
    ASSERT_TRUE(Ended());
    EXPECT_EQ(main_.get(), 0);
    EXPECT_EQ(power_.Held.load(), 0);
    // The service notes the close on its own side of the link, which may come after Main has
    // returned, so this polls instead of checking once.
    EXPECT_TRUE(WaitFor([&] { return service_->Closed().size() == 1; }));
    EXPECT_EQ(service_->Closed().front(), TendrelClosedStatus::Completed);
}

TEST_F(ServiceMode, TwoDisableBackgroundV2AtOnceCloseOnce) {
    StartService();
    StartHelper();
    auto app = App();
    ASSERT_TRUE(app);
    // Atomic because the callbacks may run on another thread. They capture it by reference, so the
    // test waits for both before it leaves this scope.
    std::atomic<int> answered{0};
    for (int i = 0; i < 2; ++i) {
        app->SendMessageAsync({{"commandline", "--disablebackgroundv2"}},
                              [&](TendrelResponse) { ++answered; });
    }
    ASSERT_TRUE(Ended());
    EXPECT_EQ(main_.get(), 0);
    EXPECT_TRUE(WaitFor([&] { return answered.load() == 2; }));
    // Both requests ask for the same close, yet the app must see a single one.
    EXPECT_EQ(service_->Closed().size(), 1u);
}

// Losing the app is a normal end for the helper: it exits with 0 and lifts the block it held, just
// as after a requested close.
TEST_F(ServiceMode, EndsWhenTheAppGoesAway) {
    StartService();
    StartHelper();
    EXPECT_EQ(Ask("--enablepreventsleep"), "success");
    service_->Drop();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(main_.get(), 0);
    EXPECT_EQ(power_.Held.load(), 0);
}

TEST_F(ServiceMode, ARequestStillRunningFinishesBeforeTheHelperEnds) {
    StartService();
    StartHelper();
    auto app = App();
    ASSERT_TRUE(app);
    power_.Block();
    app->SendMessageAsync({{"commandline", "--shutdown"}}, nullptr);
    // Waiting shows that the request has reached the power call. Dropping the link earlier could
    // end the helper before the request had started, and the test would prove nothing.
    ASSERT_TRUE(WaitFor([&] { return power_.Waiting.load(); }));
    app.reset();
    service_->Drop();  // the app goes away while the request runs
    // Main must still be waiting for the blocked request here; the count of 1 at the end shows
    // that the request was carried out.
    EXPECT_FALSE(Ended(300ms));
    power_.Release();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(main_.get(), 0);
    EXPECT_EQ(power_.PowerOffs.load(), 1);
}

// The block is taken after the link has gone, so the final clean-up must come after the last
// request has finished. Lifting blocks as soon as the link drops would leave this one held.
TEST_F(ServiceMode, ASleepBlockTakenLateIsStillLifted) {
    StartService();
    StartHelper();
    auto app = App();
    ASSERT_TRUE(app);
    power_.Block();
    app->SendMessageAsync({{"commandline", "--enablepreventsleep"}}, nullptr);
    ASSERT_TRUE(WaitFor([&] { return power_.Waiting.load(); }));
    app.reset();
    service_->Drop();
    power_.Release();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(main_.get(), 0);
    EXPECT_EQ(power_.Taken.load(), 1);
    EXPECT_EQ(power_.Held.load(), 0);  // taken by the late request, lifted at the end
}

// No service is started, so connecting fails until the 300 ms window is over and Main returns 1.
// The exact output shows that the retries in between print nothing.
TEST_F(ServiceMode, GivesUpWhenNoAppServes) {
    StartHelper(300ms);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(main_.get(), 1);
    auto text = out_.Text();
    EXPECT_EQ(text, "Opening connection...\nTendrel Unavailable\n");
}

TEST_F(ServiceMode, ReachesAnAppThatStartsLate) {
    StartHelper(5s);
    // With a retry every 20 ms, several attempts fail in this time, and it is still far inside the
    // 5 s window.
    std::this_thread::sleep_for(300ms);
    // A zero timeout makes this a look at the state, not a wait.
    EXPECT_FALSE(Ended(0ms));
    StartService();
    EXPECT_EQ(Ask("--enablebackground"), "success");
    service_->Drop();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(main_.get(), 0);
}
