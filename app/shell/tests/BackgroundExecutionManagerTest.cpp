/*
 * Checks how the background manager keeps the app running while torrents are active: by a display
 * request, a silent-running media element, an extended execution session or commands to the
 * helper. The fakes write each platform step into one journal, and a test changes a setting or the
 * activity, drains the dispatcher and compares the steps taken since its last look. The manager
 * does its work on that dispatcher, so nothing may be expected before a drain. Session requests
 * stay open until a test answers them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Model/SettingsManager.h"
#include "app/shell/BackgroundExecutionManager.h"
#include "app/shell/tests/BackgroundFakes.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "tests/support/PumpedDispatcher.h"

namespace Rivulo {
namespace {

using Platform::ExtendedExecutionResult;
using Platform::ExtendedExecutionRevokedReason;
using Strings = std::vector<std::string>;

// Stands for the list by its address alone and must never be dereferenced. The activity itself is
// given through the fakes.
const Model::TorrentsManager* const kList = reinterpret_cast<const Model::TorrentsManager*>(0x1);

class BackgroundExecutionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        analytics = std::make_shared<Testing::RecordingAnalytics>();
        Orvel::Analytics::AppAnalytics::SetCurrent(analytics);
    }
    // Requests left open end, so that no continuation stays queued on the test's dispatcher.
    void TearDown() override {
        // Answer returns false once no request is open, which ends the loop. The drain after it
        // lets the continuations of the ended requests run while the fakes still exist.
        while (fakes.sessions.Answer(ExtendedExecutionResult::Denied)) {
        }
        ui->Drain();
    }

    std::unique_ptr<BackgroundExecutionManager> Make(bool bridge = false, bool withElement = true) {
        auto made = std::make_unique<BackgroundExecutionManager>(ui, withElement ? &element : nullptr, bridge, settings,
                                                                 fakes.Facilities());
        ui->Drain();
        return made;
    }
    // The list's state change, with the list's IsActive/IsDownloading as given.
    void StateChanged(BackgroundExecutionManager& manager, bool active) {
        fakes.active = active;
        fakes.downloading = active;
        manager.OnTorrentsStateChanged(kList, active);
        ui->Drain();
    }
    // Drains first so that queued steps are included, then empties the journal. Each expectation
    // therefore covers only what happened since the previous Take.
    Strings Take() {
        ui->Drain();
        return fakes.journal.Take();
    }

    Testing::ShellEnvironment environment;
    std::shared_ptr<Testing::PumpedDispatcher> ui = std::make_shared<Testing::PumpedDispatcher>();
    Model::SettingsManager settings;
    Testing::FakeBackground fakes;
    // The element writes into the journal of the fakes, so it has to be declared after them.
    Testing::FakeMediaElement element{fakes.journal};
    std::shared_ptr<Testing::RecordingAnalytics> analytics;
};

const std::string kRequest = "session 1 request: Long operation is in progress";

TEST_F(BackgroundExecutionManagerTest, TheModeFollowsTheHelperAndTheBatteryOption) {
    struct Case {
        const char* name;
        bool bridge;
        bool battery;
        bool player;
        bool extended;
        Strings whenActive;
    };
    // The helper wins over the battery option: with it there is neither player nor session,
    // whatever the option says. Without it the option decides, true giving the player and false
    // the session. The display request is the same in all four cases.
    const Case cases[] = {
        {"helper started", true, true, false, false, {"display 1 active"}},
        {"helper started, no battery", true, false, false, false, {"display 1 active"}},
        {"background audio", false, true, true, false, {"display 1 active", "open ms-appx:///Assets/back.mp3", "element source audio/mpeg"}},
        {"extended execution", false, false, false, true, {"display 1 active", kRequest}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.SetIsBackgroundDownloadOnBatteryPowerEnabled(c.battery);
        // Restarts the numbering, so that each case can expect "display 1".
        fakes.displays = 0;
        {
            auto manager = Make(c.bridge);
            EXPECT_EQ(manager->Player() != nullptr, c.player);
            EXPECT_EQ(manager->Extended() != nullptr, c.extended);
            StateChanged(*manager, true);
            EXPECT_EQ(Take(), c.whenActive);
            fakes.sessions.Answer(ExtendedExecutionResult::Allowed);
        }
        Take();
        // The element is shared by the cases; closing it keeps the state one case left from
        // leaking into the next.
        element.Move(MediaElementState::Closed);
    }
}

TEST_F(BackgroundExecutionManagerTest, WithBackgroundDownloadingOffActivityStartsNothingButItsEndStillStopsEverything) {
    for (bool battery : {false, true}) {
        SCOPED_TRACE(battery ? "audio" : "extended");
        settings.SetIsPreventSleepEnabled(false);
        settings.SetIsBackgroundDownloadOnBatteryPowerEnabled(battery);
        settings.SetIsBackgroundDownloadEnabled(true);
        auto manager = Make();
        StateChanged(*manager, true);
        fakes.sessions.Answer(ExtendedExecutionResult::Allowed);
        ui->Drain();
        Take();
        settings.SetIsBackgroundDownloadEnabled(false);
        // Switching the option off does not stop what is running: another active change adds no
        // step, and only the end of activity stops the audio or drops the session.
        StateChanged(*manager, true);
        EXPECT_EQ(Take(), Strings{});
        StateChanged(*manager, false);
        EXPECT_EQ(Take(), battery ? Strings{"element stop"} : Strings{"session 1 gone"});
        // Activity while it is off starts nothing.
        StateChanged(*manager, true);
        EXPECT_EQ(Take(), Strings{});
        // The manager goes before the next round changes the settings, and the steps of its
        // destruction are thrown away.
        manager.reset();
        Take();
    }
}

TEST_F(BackgroundExecutionManagerTest, TheDisplayIsHeldWhileActiveAndReleasedAtTheNextChangeAfterTheOptionWentOff) {
    settings.SetIsBackgroundDownloadEnabled(false);
    auto manager = Make();
    StateChanged(*manager, true);
    EXPECT_EQ(Take(), Strings{"display 1 active"});
    EXPECT_TRUE(manager->HoldsDisplayRequest());
    // A repeated active change keeps the request already held and does not ask for a second one.
    StateChanged(*manager, true);
    EXPECT_EQ(Take(), Strings{});
    settings.SetIsPreventSleepEnabled(false);
    EXPECT_EQ(Take(), Strings{});
    // Changing the option is silent by itself; the next state change reads it and releases the
    // display, even though the torrents are still active.
    StateChanged(*manager, true);
    EXPECT_EQ(Take(), (Strings{"display 1 release", "display 1 gone"}));
    settings.SetIsPreventSleepEnabled(true);
    // Activity ending, then starting again: a new request each time.
    StateChanged(*manager, true);
    StateChanged(*manager, false);
    StateChanged(*manager, true);
    // Request 1 was released above, so the three changes give: 2 taken, 2 released and destroyed,
    // 3 taken.
    EXPECT_EQ(Take(), (Strings{"display 2 active", "display 2 release", "display 2 gone", "display 3 active"}));
}

TEST_F(BackgroundExecutionManagerTest, RestoreIfNeededRenewsTheDisplayAndAsksAgainAfterADenial) {
    settings.SetIsBackgroundDownloadOnBatteryPowerEnabled(false);
    auto manager = Make();
    StateChanged(*manager, true);
    // A denial drops the session object, which leaves the manager without one and free to ask
    // again later.
    ASSERT_TRUE(fakes.sessions.Answer(ExtendedExecutionResult::Denied));
    EXPECT_EQ(Take(), (Strings{"display 1 active", kRequest, "session 1 gone"}));
    EXPECT_FALSE(manager->Extended()->HasSession());

    // The display request is released and taken anew even though it was held, while a session is
    // requested only because none is held. That is why the second call below renews the display
    // and leaves session 2 alone.
    manager->RestoreIfNeeded(true);
    ASSERT_TRUE(fakes.sessions.Answer(ExtendedExecutionResult::Allowed));
    EXPECT_EQ(Take(), (Strings{"display 1 release", "display 1 gone", "display 2 active",
                               "session 2 request: Long operation is in progress"}));
    EXPECT_TRUE(manager->Extended()->HasSession());
    // Held: an activation renews the display only.
    manager->RestoreIfNeeded(true);
    EXPECT_EQ(Take(), (Strings{"display 2 release", "display 2 gone", "display 3 active"}));
    // Nothing held and nothing active: nothing to renew.
    StateChanged(*manager, false);
    Take();
    manager->RestoreIfNeeded(false);
    EXPECT_EQ(Take(), Strings{});
}

TEST_F(BackgroundExecutionManagerTest, ChoosingOneKindStopsAndDropsTheOther) {
    settings.SetIsPreventSleepEnabled(false);
    settings.SetIsBackgroundDownloadOnBatteryPowerEnabled(false);
    auto manager = Make();
    StateChanged(*manager, true);
    fakes.sessions.Answer(ExtendedExecutionResult::Allowed);
    EXPECT_EQ(Take(), Strings{kRequest});

    settings.SetIsBackgroundDownloadOnBatteryPowerEnabled(true);
    // The changed option takes effect in this call. The old kind is stopped before the new one
    // starts, so the journal shows session 1 gone ahead of the audio being opened, and later the
    // element stopping ahead of session 2.
    manager->UpdateBackgroundExecution(true);
    EXPECT_EQ(manager->Extended(), nullptr);
    ASSERT_NE(manager->Player(), nullptr);
    EXPECT_EQ(Take(), (Strings{"session 1 gone", "open ms-appx:///Assets/back.mp3", "element source audio/mpeg"}));

    settings.SetIsBackgroundDownloadOnBatteryPowerEnabled(false);
    manager->UpdateBackgroundExecution(true);
    EXPECT_EQ(manager->Player(), nullptr);
    ASSERT_NE(manager->Extended(), nullptr);
    EXPECT_EQ(Take(), (Strings{"element stop", "session 2 request: Long operation is in progress"}));
    EXPECT_EQ(element.CurrentState(), MediaElementState::Stopped);
}

TEST_F(BackgroundExecutionManagerTest, TheHelpersBackgroundModeIsSwitchedOnlyWhenItWasStarted) {
    struct Case {
        bool bridge;
        bool enable;
        Strings sent;
    };
    // Switching on sends two launch commands, while switching off sends one by launch and one over
    // the connection. Without the helper neither direction sends anything.
    const Case cases[] = {
        {true, true, {"launch --enablebackground", "launch --service"}},
        {true, false, {"launch --disablebackground", "connection --disablebackgroundv2"}},
        {false, true, {}},
        {false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bridge) + std::to_string(c.enable));
        auto manager = Make(c.bridge);
        // Drops whatever construction recorded, so that only the commands of the switch are
        // compared.
        Take();
        manager->EnableBackgroundModeViaDesktopBridge(c.enable);
        EXPECT_EQ(Take(), c.sent);
    }
}

TEST_F(BackgroundExecutionManagerTest, AFailingHelperCommandIsReported) {
    auto facilities = fakes.Facilities();
    // Returns a task that has already failed and does not throw from the call, so the error
    // surfaces only where the manager awaits the result. The manager is built directly here
    // because Make would use the unmodified facilities.
    facilities.SendCommand = [](std::string) -> Platform::Task<bool> {
        return Platform::FromException<bool>(std::make_exception_ptr(std::runtime_error("no helper")));
    };
    BackgroundExecutionManager manager(ui, &element, true, settings, facilities);
    manager.EnableBackgroundModeViaDesktopBridge(true);
    ui->Drain();
    EXPECT_EQ(analytics->Calls(), Strings{"TrackException OnError: no helper"});
}

// The change is posted and the manager destroyed with no drain in between, so the queued work runs
// inside Take, after its manager is gone. It has to notice that and leave the journal empty.
TEST_F(BackgroundExecutionManagerTest, StateChangesQueuedWhenTheManagerGoesDoNothing) {
    auto manager = Make();
    fakes.active = true;
    manager->OnTorrentsStateChanged(kList, true);
    manager.reset();
    EXPECT_EQ(Take(), Strings{});
}

}  // namespace
}  // namespace Rivulo
