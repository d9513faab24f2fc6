/*
 * Drives ExtendedExecutionManager and BackgroundPlayerManager over the fakes and compares the
 * journal with the exact entries expected. Both run on a PumpedDispatcher, so work they post waits
 * until a test drains it; Take in each fixture drains first and then empties the journal, so a
 * comparison covers just what happened since the previous one. Errors are read from a recording
 * analytics object that SetUp makes the current one. Manager state is checked beside the journal,
 * which alone does not show whether a session is held or a request is open.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/BackgroundPlayerManager.h"
#include "app/shell/ExtendedExecutionManager.h"
#include "app/shell/tests/BackgroundFakes.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "tests/support/PumpedDispatcher.h"

namespace Rivulo {
namespace {

using Platform::ExtendedExecutionResult;
using Platform::ExtendedExecutionRevokedReason;
using Platform::MediaControls::MediaPlaybackStatus;
using Button = Platform::MediaControls::SystemMediaTransportControlsButton;
using Strings = std::vector<std::string>;

// The number counts sessions from 1 in each test, as every test gets fresh fakes; the text after
// the colon is the description the manager set.
const std::string kRequest1 = "session 1 request: Long operation is in progress";
const std::string kRequest2 = "session 2 request: Long operation is in progress";

class ExtendedExecutionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        analytics = std::make_shared<Testing::RecordingAnalytics>();
        Orvel::Analytics::AppAnalytics::SetCurrent(analytics);
    }
    void TearDown() override {
        // The manager goes first, then the requests it left open are answered, so that no task
        // stays pending; the drain then runs what those answers posted while ui and fakes still
        // exist.
        manager.reset();
        while (fakes.sessions.Answer(ExtendedExecutionResult::Denied)) {
        }
        ui->Drain();
    }
    Strings Take() {
        ui->Drain();
        return fakes.journal.Take();
    }

    Testing::ShellEnvironment environment;
    std::shared_ptr<Testing::PumpedDispatcher> ui = std::make_shared<Testing::PumpedDispatcher>();
    Testing::FakeBackground fakes;
    std::shared_ptr<Testing::RecordingAnalytics> analytics;
    std::unique_ptr<ExtendedExecutionManager> manager = std::make_unique<ExtendedExecutionManager>(
        ui, [this] { return fakes.sessions.Create(); }, [this] { return fakes.downloading.load(); });
};

TEST_F(ExtendedExecutionManagerTest, TwoQuickActivityChangesMakeOneRequestAndTheEndGivesTheSessionBack) {
    manager->UpdateExtendedExecution(true);
    manager->UpdateExtendedExecution(true);
    // The request goes out without a drain, and the second change finds it still open.
    EXPECT_TRUE(manager->IsRequesting());
    ASSERT_TRUE(fakes.sessions.Answer(ExtendedExecutionResult::Allowed));
    // One entry proves both points: no second request was made, and no session was dropped after
    // the grant.
    EXPECT_EQ(Take(), Strings{kRequest1});
    EXPECT_TRUE(manager->HasSession());
    EXPECT_FALSE(manager->IsRequesting());
    manager->UpdateExtendedExecution(false);
    EXPECT_EQ(Take(), Strings{"session 1 gone"});
    // Ending with nothing held does nothing.
    manager->UpdateExtendedExecution(false);
    EXPECT_EQ(Take(), Strings{});
}

TEST_F(ExtendedExecutionManagerTest, ADeniedOrFailedRequestLeavesNoSessionAndAnActivationAsksAgain) {
    struct Case {
        const char* name;
        bool fail;
        Strings reports;
    };
    // A refusal is an ordinary answer and is not reported; an exception reaches the analytics with
    // its message.
    const Case cases[] = {{"denied", false, {}}, {"failed", true, {"TrackException OnError: no lock"}}};
    // Each case makes two sessions, so denied uses 1 and 2, and failed uses 3 and 4.
    int session = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager->UpdateExtendedExecution(true);
        ASSERT_TRUE(c.fail ? fakes.sessions.Fail() : fakes.sessions.Answer(ExtendedExecutionResult::Denied));
        const std::string id = std::to_string(++session);
        EXPECT_EQ(Take(), (Strings{"session " + id + " request: Long operation is in progress", "session " + id + " gone"}));
        EXPECT_FALSE(manager->HasSession());
        EXPECT_FALSE(manager->IsRequesting());
        EXPECT_EQ(analytics->Calls(), c.reports);
        // Not downloading: nothing is asked.
        manager->RestoreExtendedExecutionIfNeeded(false);
        EXPECT_EQ(Take(), Strings{});
        manager->RestoreExtendedExecutionIfNeeded(true);
        ASSERT_TRUE(fakes.sessions.Answer(ExtendedExecutionResult::Allowed));
        const std::string next = std::to_string(++session);
        EXPECT_EQ(Take(), Strings{"session " + next + " request: Long operation is in progress"});
        EXPECT_TRUE(manager->HasSession());
        // Held: an activation asks nothing.
        manager->RestoreExtendedExecutionIfNeeded(true);
        EXPECT_EQ(Take(), Strings{});
        // Gives the granted session back so that the next case starts with none; Take discards its
        // entry.
        manager->ClearExtendedExecution();
        Take();
    }
}

TEST_F(ExtendedExecutionManagerTest, RevocationsFollowTheirReason) {
    struct Case {
        const char* name;
        ExtendedExecutionRevokedReason reason;
        bool downloading;
        bool asksAgain;
    };
    const Case cases[] = {
        {"resumed while downloading", ExtendedExecutionRevokedReason::Resumed, true, true},
        {"resumed, nothing downloading", ExtendedExecutionRevokedReason::Resumed, false, false},
        {"system policy", ExtendedExecutionRevokedReason::SystemPolicy, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One scripted answer covers the first request only. A second request after the revocation
        // stays open, so Open can count it.
        fakes.sessions.Script({ExtendedExecutionResult::Allowed});
        manager->UpdateExtendedExecution(true);
        Take();
        ASSERT_TRUE(manager->HasSession());
        fakes.downloading = c.downloading;
        // The manager owns this session and may drop it in the drain, so the thread that uses it
        // is joined before that.
        auto* session = fakes.sessions.Last();
        ASSERT_NE(session, nullptr);
        // From another thread, as the platform raises it.
        std::thread([&] { session->Revoke(c.reason); }).join();
        EXPECT_TRUE(manager->HasSession()) << "the work is the dispatcher's";
        ui->Drain();
        if (c.asksAgain) {
            EXPECT_EQ(fakes.sessions.Open(), 1u);
            ASSERT_TRUE(fakes.sessions.Answer(ExtendedExecutionResult::Allowed));
            ui->Drain();
            EXPECT_TRUE(manager->HasSession());
        } else {
            // Resumed with nothing downloading keeps the session, so HasSession is true there; a
            // system policy revocation gives it up, so it is false.
            EXPECT_EQ(manager->HasSession(), c.reason == ExtendedExecutionRevokedReason::Resumed);
        }
        manager->ClearExtendedExecution();
        Take();
    }
}

// The request outlives its manager here. The journal must end with the session gone, and
// completing the request must not reach into the destroyed manager.
TEST_F(ExtendedExecutionManagerTest, ASessionGrantedAfterTheManagerWentIsGivenBack) {
    manager->UpdateExtendedExecution(true);
    manager.reset();
    ASSERT_TRUE(fakes.sessions.Answer(ExtendedExecutionResult::Allowed));
    EXPECT_EQ(Take(), (Strings{kRequest1, "session 1 gone"}));
}

class BackgroundPlayerManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        analytics = std::make_shared<Testing::RecordingAnalytics>();
        Orvel::Analytics::AppAnalytics::SetCurrent(analytics);
    }
    std::unique_ptr<BackgroundPlayerManager> Make(IMediaElement* element) {
        // OpenTrack refers to fakes and not to the temporary Facilities, so copying it out is
        // enough. The drain then runs whatever the constructor posted.
        auto made = std::make_unique<BackgroundPlayerManager>(ui, element, *fakes.controls, fakes.Facilities().OpenTrack);
        ui->Drain();
        return made;
    }
    Strings Take() {
        ui->Drain();
        return fakes.journal.Take();
    }

    Testing::ShellEnvironment environment;
    std::shared_ptr<Testing::PumpedDispatcher> ui = std::make_shared<Testing::PumpedDispatcher>();
    Testing::FakeBackground fakes;
    Testing::FakeMediaElement element{fakes.journal};
    std::shared_ptr<Testing::RecordingAnalytics> analytics;
};

TEST_F(BackgroundPlayerManagerTest, TheTrackLoopsAndIsOpenedOnce) {
    auto player = Make(&element);
    player->StartPlayback();
    EXPECT_EQ(Take(), (Strings{"open ms-appx:///Assets/back.mp3", "element source audio/mpeg"}));
    // Playing or opening: a start does not set the source again.
    player->StartPlayback();
    element.Move(MediaElementState::Opening);
    player->StartPlayback();
    // Neither start sets the source: the element is Playing at the first and Opening at the
    // second.
    EXPECT_EQ(Take(), Strings{});
    element.Move(MediaElementState::Playing);
    // The end of the track starts it again, with the kept stream.
    element.Move(MediaElementState::Stopped);
    // The state is Stopped by now, since a start while Playing would be ignored. The expected
    // entry has no open before it: the track is not opened again.
    element.End();
    EXPECT_EQ(Take(), Strings{"element source audio/mpeg"});
}

TEST_F(BackgroundPlayerManagerTest, TheSystemControlsDriveThePlaybackAndMirrorItsState) {
    auto player = Make(&element);
    EXPECT_TRUE(fakes.controls->IsEnabled(Button::Play));
    EXPECT_TRUE(fakes.controls->IsEnabled(Button::Pause));
    // Pressed on the desktop's thread.
    std::thread([&] { fakes.controls->PressButton(Button::Play); }).join();
    EXPECT_EQ(Take(), (Strings{"open ms-appx:///Assets/back.mp3", "element source audio/mpeg"}));
    EXPECT_EQ(fakes.controls->PlaybackStatus(), MediaPlaybackStatus::Playing);
    fakes.controls->PressButton(Button::Pause);
    EXPECT_EQ(Take(), Strings{"element pause"});
    EXPECT_EQ(fakes.controls->PlaybackStatus(), MediaPlaybackStatus::Paused);
    fakes.controls->PressButton(Button::Stop);
    EXPECT_EQ(Take(), Strings{"element stop"});
    EXPECT_EQ(fakes.controls->PlaybackStatus(), MediaPlaybackStatus::Stopped);
    fakes.controls->PressButton(Button::Play);
    // Stop does not discard the opened track, so playing again only sets the source.
    EXPECT_EQ(Take(), Strings{"element source audio/mpeg"});
    // Opening and buffering leave the status as it was.
    element.Move(MediaElementState::Buffering);
    EXPECT_EQ(fakes.controls->PlaybackStatus(), MediaPlaybackStatus::Playing);
    element.Move(MediaElementState::Closed);
    // Checked without a drain: the status is set within the element's own state handler.
    EXPECT_EQ(fakes.controls->PlaybackStatus(), MediaPlaybackStatus::Closed);
    // Pause only while playing, stop only when not stopped.
    player->PausePlayback();
    element.Move(MediaElementState::Stopped);
    player->StopPlayback();
    // The element was Closed at the pause and Stopped at the stop, so neither call reached it.
    EXPECT_EQ(Take(), Strings{});

    player->UnsubscribeEvents();
    ui->Drain();
    EXPECT_FALSE(fakes.controls->IsEnabled(Button::Play));
    fakes.controls->PressButton(Button::Play);
    EXPECT_EQ(Take(), Strings{});
}

TEST_F(BackgroundPlayerManagerTest, WithoutAMediaElementNothingPlaysButTheControlsAreAttached) {
    auto player = Make(nullptr);
    EXPECT_TRUE(fakes.controls->IsEnabled(Button::Play));
    player->StartPlayback();
    fakes.controls->PressButton(Button::Play);
    // Not even an open entry: without an element the track is not fetched.
    EXPECT_EQ(Take(), Strings{});
}

TEST_F(BackgroundPlayerManagerTest, ATrackThatDoesNotOpenIsReportedAndPlaysNothing) {
    // Built directly, as Make passes the fakes' OpenTrack, which succeeds; this one returns a task
    // that has already failed.
    BackgroundPlayerManager player(ui, &element, *fakes.controls, [](const std::string&) -> Platform::Task<BackgroundPlayerManager::Track> {
        return Platform::FromException<BackgroundPlayerManager::Track>(std::make_exception_ptr(std::runtime_error("no file")));
    });
    player.StartPlayback();
    EXPECT_EQ(Take(), Strings{});
    EXPECT_EQ(analytics->Calls(), Strings{"TrackException OnError: no file"});
}

}  // namespace
}  // namespace Rivulo
