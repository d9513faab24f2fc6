// The module's real ViewerControl.qml offscreen, over a view model whose controller is a fake:
// menus, keys and Escape, taps on a manual clock, mute and the wheel, the shared volume popup,
// the commands panel and the command bars, and the seek bar's downloaded band.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/ui/controls/DynamicCommandBar.h"
#include "platform/core/Clock.h"
#include "viewer/PlayerCommandBar.h"
#include "viewer/ViewerCommandsPanel.h"
#include "viewer/ViewerControl.h"
#include "viewer/DocViewerControl.h"
#include "viewer/EqualizerControl.h"
#include "viewer/ViewerConverters.h"
#include "viewer/VolumePopup.h"
#include "viewer/helper/ViewerControlViewModel.h"
#include "viewer/helper/ImageItem.h"
#include "viewer/tests/support/ViewerControlFixture.h"

// Drives the loaded QML control through its C++ methods, key events and child items, and checks
// the outcome in the fake controller's records, the view model and item properties. Timed
// behaviour runs on a manual clock: a test starts a call, advances the clock, then pumps events
// with Until until the returned task has completed. The later fixtures build the view model
// directly, without a player, and add an equalizer or a document item with scripted dialogs. The
// imports here link the static QML plugins, so that the engine can find the modules the inline
// documents name.
Q_IMPORT_QML_PLUGIN(Orvel_UI_ViewerPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UIPlugin)

namespace {

namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
namespace Rules = Orvel::UI::Viewer::Rules;
using namespace Orvel::UI::Viewer::Testing;
using Orvel::UI::Controls::ViewerControl::ViewerControl;
using Orvel::UI::Controls::ViewerControl::ViewerMenu;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST_F(ViewerControlTest, MenusListTracksSubtitlesAndRates) {
    // An empty name falls back to the track's 1-based number, so the second entry, at index 1,
    // becomes "Audio track 2".
    C().audioLanguages = {"English", "", "Deutsch"};
    C().timedTracks = {{"", "Commentary"}, {"", ""}, {"", ""}};
    LoadVideos({Contract::ExternalSubtitle(Contract::ExternalSubtitle::TypeEnum::Srt, "0", "", {"/media/a.srt"})});

    const ViewerMenu audio = control_->GetAudioMenu();
    EXPECT_EQ(Texts(audio), (std::vector<std::string>{"English", "Audio track 2", "Deutsch"}));
    control_->showMenu("Audio");
    // Entries are run by their zero-based place in the menu, here the third one, "Deutsch".
    control_->runMenuEntry("Audio", 2);
    EXPECT_EQ(C().audioTrack, 2);
    EXPECT_TRUE(control_->GetAudioMenu()[2].Checked);

    // The file pick, off, three embedded tracks (the unnamed second is number 2), then the external
    // one numbered on.
    const ViewerMenu subtitles = control_->GetSubtitleMenu();
    // Fatal on purpose: the checks below index up to 5 and would read past the end of a shorter
    // menu.
    ASSERT_EQ(subtitles.size(), 6u);
    EXPECT_EQ(subtitles[0].Text, "Open subtitle file…");
    EXPECT_FALSE(subtitles[0].Checkable);
    EXPECT_EQ(subtitles[1].Text, "Off");
    // Index 3 is the second embedded track, since the file pick and "Off" take indices 0 and 1.
    // The external file at index 5 is the fourth track in the same count, so it shows as
    // "Subtitles 4".
    EXPECT_EQ(subtitles[3].Text, "Subtitles 2");
    EXPECT_EQ(subtitles[5].Text, "Subtitles 4");

    const ViewerMenu rates = control_->GetPlaybackRateMenu();
    EXPECT_EQ(Texts(rates), (std::vector<std::string>{"0.25", "0.50", "0.75", "1.00", "1.25", "1.50", "1.75", "2.00"}));
    // One loop checks both that 1.00 is marked and that no other rate is.
    for (const auto& entry : rates) EXPECT_EQ(entry.Checked, entry.Text == "1.00") << entry.Text;
    control_->showMenu("PlaybackRate");
    // The rates rise by 0.25 from 0.25, so index 5 is 0.25 + 5 × 0.25 = 1.50.
    control_->runMenuEntry("PlaybackRate", 5);
    EXPECT_EQ(C().rate, 1.5);
    control_->runMenuEntry("PlaybackRate", 99);  // no such entry: nothing
    EXPECT_EQ(C().rate, 1.5);

    // The menu flyout builds its items from the same entries when it opens.
    auto* menu = control_->findChild<QObject*>("PlaybackRateMenu");
    // Found by object name in the loaded markup; the flyout is driven through the meta-object
    // because its type is declared in QML.
    ASSERT_NE(menu, nullptr);
    QMetaObject::invokeMethod(menu, "open");
    EXPECT_TRUE(Until([&] { return menu->property("count").toInt() == 8; }));
    EXPECT_EQ(errors_, 0);
}

// The same arrow keys mean different things depending on the overlay: hidden, they seek or, with
// Ctrl, change the item; shown, they move the focus. The order of the steps below matters because
// each one starts from the overlay state the one before left.
TEST_F(ViewerControlTest, KeysSeekStepAndToggle) {
    LoadVideos();
    // With the overlay hidden, the arrows seek instead of moving between buttons.
    vm_->ShowInfo(false);
    Key(Qt::Key_Right);
    ASSERT_FALSE(C().positions.empty());
    // One press of Right goes 10 s ahead from the start, and Left then takes the same 10 s back to
    // 0.
    EXPECT_EQ(C().positions.back(), seconds(10));
    Key(Qt::Key_Left);
    EXPECT_EQ(C().positions.back(), seconds(0));
    Key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(vm_->SelectedIndex(), 1);
    Key(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(vm_->SelectedIndex(), 0);

    // Enter toggles the overlay; with it shown, arrows move the focus between its buttons.
    Key(Qt::Key_Return);
    EXPECT_TRUE(vm_->IsInfoVisible());
    auto* play = Part("PlayPauseButton");
    auto* forward = Part("ForwardButton");
    ASSERT_TRUE(play != nullptr && forward != nullptr);
    ASSERT_TRUE(Until([&] { return play->width() > 0; }));  // the panel lays out its shown row on the next polish
    play->forceActiveFocus();
    Key(Qt::Key_Right);
    EXPECT_TRUE(forward->hasActiveFocus());
    // Forward holds the focus at this point, so it goes back to the control before Return is sent
    // to toggle the overlay.
    control_->forceActiveFocus();
    Key(Qt::Key_Return);
    EXPECT_FALSE(vm_->IsInfoVisible());

    // Space toggles once; its repeats are swallowed.
    vm_->SetIsPausedOrStopped(true);
    const int plays = C().plays;
    EXPECT_TRUE(control_->doKeyDown(Qt::Key_Space, 0, false));
    // The last argument marks an auto-repeat. It is still reported as handled, so that nobody else
    // acts on it, but it does not toggle again: two calls add one play.
    EXPECT_TRUE(control_->doKeyDown(Qt::Key_Space, 0, true));
    EXPECT_EQ(C().plays, plays + 1);

    // Delete on key up runs the owner's delete command.
    int deleted = 0;
    Orvel::UI::RelayCommand remove([&] { ++deleted; });
    vm_->SetDeleteCommand(&remove);
    Key(Qt::Key_Delete);
    EXPECT_EQ(deleted, 1);
    // The view model was given the address of a local command, so the pointer is cleared before
    // that command goes out of scope; the fixture's view model lives longer than the test body.
    vm_->SetDeleteCommand(nullptr);
}

// Each call to OnEscape undoes one layer and returns true: first the playlist, then the overlay.
// When nothing is left to close it returns false, so the caller can treat the key as unhandled.
TEST_F(ViewerControlTest, EscapeClosesOneThingAtATime) {
    LoadVideos();
    vm_->SetIsPlaylistVisible(true);
    EXPECT_TRUE(control_->IsPlaylistVisible());  // the control follows the view model
    vm_->ShowInfo(true);
    EXPECT_TRUE(control_->OnEscape());
    EXPECT_FALSE(vm_->IsPlaylistVisible());
    // The overlay must survive the first Escape; closing both at once would fail here.
    EXPECT_TRUE(vm_->IsInfoVisible());
    EXPECT_TRUE(control_->OnEscape());
    EXPECT_FALSE(vm_->IsInfoVisible());
    EXPECT_FALSE(control_->OnEscape());  // neither mini mode nor full screen: not handled
    // Offscreen is no xcb: no mini mode is offered.
    EXPECT_FALSE(ViewerControl::CanShowCompactOverlay());
    EXPECT_FALSE(Part("MiniModeButton1")->isVisible());
    EXPECT_FALSE(Part("PlayToButton1")->isVisible());
}

// A casting source of one device whose connections the test answers.
class FakeCastingSource final : public Rivulo::Platform::Casting::ICastingDeviceSource {
public:
    // Writes to its owner's log rather than one of its own, so calls on connections to different
    // devices end up in a single ordered list. It holds the owner by reference, which means the
    // source has to outlive the connections it creates.
    class Connection final : public Rivulo::Platform::Casting::ICastingConnection {
    public:
        Connection(FakeCastingSource& owner, std::string id) : owner_(owner), id_(std::move(id)) {}
        Rivulo::Platform::Task<Rivulo::Platform::Casting::CastingConnectionErrorStatus> RequestStartCastingAsync(
            Rivulo::Platform::Casting::CastingSource) override {
            owner_.log.push_back("start " + id_);
            // The answer is read when the start is requested, so a test can change it between two
            // choices on the same source. The task returned is already completed.
            return Rivulo::Platform::FromResult(owner_.answer);
        }
        Rivulo::Platform::Task<void> DisconnectAsync() override {
            owner_.log.push_back("disconnect " + id_);
            return Rivulo::Platform::CompletedTask();
        }

    private:
        FakeCastingSource& owner_;
        std::string id_;
    };
    std::vector<Rivulo::Platform::Casting::CastingDevice> Devices(bool video) override {
        askedForVideo = video;
        return {{"tv", "TV"}, {"speaker", "Speaker"}};
    }
    std::unique_ptr<Rivulo::Platform::Casting::ICastingConnection> CreateCastingConnection(
        const Rivulo::Platform::Casting::CastingDevice& device) override {
        return std::make_unique<Connection>(*this, device.Id);
    }
    // Only counts the request. No window appears, and the test plays the user's part through the
    // picker's Select and Dismiss.
    void ShowPicker(const std::vector<Rivulo::Platform::Casting::CastingDevice>&) override { ++shown; }
    Rivulo::Platform::Casting::CastingConnectionErrorStatus answer = Rivulo::Platform::Casting::CastingConnectionErrorStatus::Succeeded;
    std::vector<std::string> log;
    bool askedForVideo = false;
    int shown = 0;
};

// Runs the cast button first without and then with a source, and follows playback through the
// fake's counters. Those only grow, so every check is made against a value taken beforehand.
TEST_F(ViewerControlTest, CastingWithASourceAndWithout) {
    LoadVideos();
    // The desktop has none: no picker, the cast button hidden; the button would only pause.
    EXPECT_FALSE(control_->IsPlayToButtonVisible());
    EXPECT_EQ(control_->DevicePicker(), nullptr);
    const int pauses = C().pauses;
    control_->PlayToButton_OnClick();
    // Without a picker the click still pauses once, which is why the later click with a source is
    // expected to bring the total to pauses + 2.
    EXPECT_EQ(C().pauses, pauses + 1);

    auto source = std::make_shared<FakeCastingSource>();
    control_->SetCastingSource(source);
    ASSERT_NE(control_->DevicePicker(), nullptr);
    // The filter asks for video devices because videos are loaded.
    EXPECT_TRUE(control_->DevicePicker()->Filter.SupportsVideo);
    EXPECT_TRUE(Part("PlayToButton1")->isVisible());
    control_->PlayToButton_OnClick();
    EXPECT_EQ(source->shown, 1);
    EXPECT_EQ(C().pauses, pauses + 2);

    // Choosing plays once the start succeeded; the next choice disconnects the first device first.
    const int plays = C().plays;
    // Picks a device and waits until casting has settled. Both conditions are needed: the pending
    // task of the previous choice may still read as completed, so the log must also have grown
    // past its earlier size. A failed ASSERT in here leaves only the lambda, not the whole test.
    auto choose = [&](const char* id) {
        const auto before = source->log.size();
        control_->DevicePicker()->Select({id, id});
        ASSERT_TRUE(Until([&] { return source->log.size() > before && control_->PendingCasting().IsCompleted(); }));
    };
    choose("tv");
    EXPECT_EQ(C().plays, plays + 1);
    choose("speaker");
    // The log shows the order across two choices: the speaker is started only after the television
    // has been disconnected.
    EXPECT_EQ(source->log, (std::vector<std::string>{"start tv", "disconnect tv", "start speaker"}));
    // A failed start leaves the player paused.
    source->answer = Rivulo::Platform::Casting::CastingConnectionErrorStatus::DeviceDidNotRespond;
    choose("tv");
    // Still plays + 2, one for each of the two starts that succeeded; the failed one adds nothing.
    EXPECT_EQ(C().plays, plays + 2);
    // Dismissing the picker resumes playback.
    control_->DevicePicker()->Dismiss();
    // Polled rather than checked at once, because playback may resume only after further events
    // have run.
    EXPECT_TRUE(Until([&] { return C().plays == plays + 3; }));
}

// A single tap toggles the overlay only after 100 ms, leaving time for a second tap to turn the
// gesture into a double tap. The manual clock makes both sides of that limit exact, without real
// waiting.
TEST_F(ViewerControlTest, TapsWaitOutTheDoubleTapOnTheClock) {
    LoadVideos();
    ASSERT_TRUE(vm_->IsInfoVisible());
    auto tap = control_->OnTapped();
    // Pumping events before the clock moves gives a toggle that came too early the chance to show
    // itself.
    QCoreApplication::processEvents();
    EXPECT_TRUE(vm_->IsInfoVisible());  // not before 100 ms
    clock_.Advance(milliseconds(100));
    EXPECT_TRUE(Until([&] { return tap.IsCompleted(); }));
    EXPECT_FALSE(vm_->IsInfoVisible());

    // A double tap within the 100 ms: the overlay stays, the view goes full screen and back.
    auto second = control_->OnTapped();
    // The clock has not moved since the tap, so this falls inside the tap's 100 ms.
    control_->OnDoubleTapped();
    EXPECT_TRUE(control_->IsFullScreen());
    // The first tap's wait is still pending after the double tap; it has to run out so that its
    // task completes and the check below sees the final state.
    clock_.Advance(milliseconds(100));
    EXPECT_TRUE(Until([&] { return second.IsCompleted(); }));
    // The overlay was already hidden before this tap, so a single tap that went through would have
    // shown it again. Staying hidden proves that the double tap overrode it.
    EXPECT_FALSE(vm_->IsInfoVisible());
    EXPECT_TRUE(control_->ExitFullScreenMode());
    EXPECT_FALSE(control_->IsFullScreen());
}

// Covers the three inputs that change mute or volume, namely the button, the slider and the wheel,
// and the wheel's other role over the video. The steps share one view model, so each relies on the
// mute state left by the step before.
TEST_F(ViewerControlTest, MuteAndTheWheel) {
    LoadVideos();
    // Unmuting at volume 0 leaves the viewer muted; at 0.5 it unmutes.
    C().volume = 0;
    vm_->SetIsMuted(true);
    control_->muteBtnTapped();
    EXPECT_TRUE(vm_->IsMuted());
    vm_->SetVolume(0.5);
    control_->muteBtnTapped();
    EXPECT_FALSE(vm_->IsMuted());
    // The slider drives mute only once the volume button was used.
    vm_->SetVolume(0);
    // The volume is 0 here, yet the viewer stays unmuted because the volume button has not been
    // clicked. After the click, the same handler at the same volume mutes it.
    control_->volumeSliderOnValueChanged();
    EXPECT_FALSE(vm_->IsMuted());
    control_->volumeButtonOnClick();
    control_->volumeSliderOnValueChanged();
    EXPECT_TRUE(vm_->IsMuted());

    vm_->SetVolume(0.95);
    // One wheel notch is 120. From 0.95 a notch up would pass the top, so the volume stops at
    // exactly 1.0; from 0.05 a notch down stops at 0.0 in the same way.
    EXPECT_TRUE(control_->onPointerWheelChanged(120));
    EXPECT_DOUBLE_EQ(C().volume, 1.0);
    vm_->SetVolume(0.05);
    EXPECT_TRUE(control_->onPointerWheelChanged(-120));
    EXPECT_DOUBLE_EQ(C().volume, 0.0);
    // The wheel over the video view seeks.
    const auto seeks = C().positions.size();
    EXPECT_TRUE(control_->onFlipViewPointerWheelChanged(120));
    // One notch must add exactly one seek, whatever was recorded before.
    EXPECT_EQ(C().positions.size(), seeks + 1);
}

TEST_F(ViewerControlTest, TheSharedVolumePopupMovesIntoItsFlyout) {
    LoadVideos();
    auto* popup = Part<Orvel::UI::Controls::VolumePopup>("VolumePopup");
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->IsLoaded());
    vm_->SetIsMuted(false);
    struct Case { double volume; bool muted; char16_t icon; };
    // The volume icon depends on the level, and 0.01, 0.33 and 0.66 each already show the next
    // one; 0.005 still shows the lowest. Mute wins over the level: 0.66 gives one icon unmuted and
    // another when muted.
    for (const Case& c : std::vector<Case>{{0.005, false, u'\uE992'}, {0.01, false, u'\uE993'}, {0.33, false, u'\uE994'},
                                           {0.66, false, u'\uE995'}, {0.66, true, u'\uE198'}}) {
        popup->SetIsMuted(c.muted);
        popup->SetVolume(c.volume);
        EXPECT_EQ(popup->VolumeIcon(), QString(QChar(c.icon))) << c.volume;
    }
    // The parent is remembered before opening, since one popup item is shared and opening the
    // flyout takes it away from this place.
    QQuickItem* home = popup->parentItem();
    auto* flyout = control_->findChild<QObject*>("VolumeFlyout");
    ASSERT_NE(flyout, nullptr);
    QMetaObject::invokeMethod(flyout, "open");
    EXPECT_TRUE(Until([&] { return flyout->property("opened").toBool(); }));
    EXPECT_NE(popup->parentItem(), home);
    // While the flyout is open the view model is told that the interface is in use.
    EXPECT_TRUE(vm_->UIRequested);
    // Hiding the overlay closes the flyout.
    vm_->ShowInfo(false);
    // Closing is waited for, because a popup may stay visible while its exit is still running.
    EXPECT_TRUE(Until([&] { return !flyout->property("visible").toBool(); }));
}

TEST_F(ViewerControlTest, CommandsPanelOrdersTabsAndTellsTheBar) {
    LoadVideos();
    auto* panel = Part<Orvel::UI::Controls::ViewerControl::ViewerCommandsPanel>("CommandsPanel");
    auto* bar = Part<Orvel::UI::Viewer::PlayerCommandBar>("CommandButtonsGrid1");
    ASSERT_TRUE(panel != nullptr && bar != nullptr);
    // Sizes are zero until the window has been laid out, and the positions checked below would
    // mean nothing before that.
    ASSERT_TRUE(Until([&] { return panel->width() > 0 && bar->ContentMinWidth() > 0; }));
    panel->Layout();
    panel->Layout();
    // Two more layouts must not search for the bar again: the panel looks it up once and keeps it.
    EXPECT_EQ(panel->BarLookups(), 1);
    // Tab indices run over the visible controls: left group, then centre, then right.
    std::vector<int> tabs;
    for (QQuickItem* child : panel->childItems()) {
        // Children that are hidden or are not Qt Quick controls take no index, so they must leave
        // no gap in the numbering.
        if (child->isVisible() && child->inherits("QQuickControl")) tabs.push_back(child->property("tabIndex").toInt());
    }
    std::vector<int> want(tabs.size());
    // Indices start at 1 and follow the order of the child items: three visible controls must
    // carry 1, 2 and 3.
    for (std::size_t i = 0; i < want.size(); ++i) want[i] = static_cast<int>(i) + 1;
    EXPECT_EQ(tabs, want);
    // The label on the left is no control; the playlist button beside it is.
    EXPECT_EQ(Part("PlaylistButton")->property("tabIndex").toInt(), 1);
    EXPECT_EQ(Part("PreviousButton")->property("tabIndex").toInt(), 2);
    // The centre group is centred with its 48 px offset.
    const double centre = Part("PreviousButton")->x();
    const double centreWidth = Part("NextButton")->x() + Part("NextButton")->width() - centre;
    // The 48 is added before halving, so the group sits 24 px right of the true centre. In a 960
    // px panel a 400 px group starts at (48 + 960 - 400) / 2 = 304 instead of 280.
    EXPECT_DOUBLE_EQ(centre, (48 + panel->width() - centreWidth) / 2);

    // Hiding the overlay closes both bars.
    bar->SetIsOpen(true);
    // Shown explicitly first, so that the hide that follows is a real change of state.
    vm_->ShowInfo(true);
    vm_->ShowInfo(false);
    EXPECT_FALSE(bar->IsOpen());
}

// The band marks what is downloaded but not yet played. It starts at the download offset or at the
// current position, whichever is further on, and has no width once the position has passed its
// end.
TEST_F(ViewerControlTest, SeekBarDrawsTheDownloadedBand) {
    LoadVideos();
    auto* seeker = Part("SliderControl1");
    auto* band = Part("DownloadProgressRect");
    auto* thumb = Part("HorizontalThumb");
    ASSERT_TRUE(seeker != nullptr && band != nullptr && thumb != nullptr);
    seeker->setProperty("downloadProgressOffset", 0.2);
    seeker->setProperty("downloadProgress", 0.6);
    // The thumb's own width is taken off because its left edge can travel only that far; fractions
    // of the band are fractions of this length.
    const double track = seeker->property("availableWidth").toDouble() - thumb->width();
    struct Case { double position; double from, to; };
    // With a band from 0.2 to 0.6, position 10 lies before it and leaves it whole, 40 cuts it to
    // 0.4 to 0.6, and 70 is past it. On a 400 px track the widths are 160, 80 and 0, with one
    // pixel allowed for rounding.
    for (const Case& c : std::vector<Case>{{10, 0.2, 0.6}, {40, 0.4, 0.6}, {70, 0, 0}}) {
        seeker->setProperty("value", c.position);  // as the player's position reports move it
        QCoreApplication::processEvents();
        EXPECT_NEAR(band->width(), (c.to - c.from) * track, 1.0) << c.position << " track " << track;
    }
    // Dragging: the view model seeks once, on release.
    const auto seeks = C().positions.size();
    QMetaObject::invokeMethod(control_, "sliderControlOnDragStarted");
    EXPECT_TRUE(vm_->IsSeekerDragging());
    vm_->SetSeekerPosition(seconds(30));
    // A position set during the drag moves only the seeker; no seek reaches the player until the
    // drag ends, and then it is the last position, 30 s.
    EXPECT_EQ(C().positions.size(), seeks);
    QMetaObject::invokeMethod(control_, "sliderControlOnDragEnded");
    ASSERT_EQ(C().positions.size(), seeks + 1);
    EXPECT_EQ(C().positions.back(), seconds(30));
}

// The two widths, 400 and 500, lie on either side of the bar's narrow limit. Only the narrow bar
// pushes its colours into the buttons: openNarrowForeground while open, defaultForeground once
// closed.
TEST(PlayerCommandBarTest, ANarrowBarRecoloursWhileOpenAndAWideOneNever) {
    EnsureGuiApplication();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import QtQuick.Window
import Orvel.UI.UWP.Controls
import Orvel.UI.Viewer
Window {
    width: 600; height: 200; visible: true
    PlayerCommandBar {
        objectName: "bar"
        width: 400
        overrideDefaultBehavior: true
        openNarrowForeground: "#ff0000"
        defaultForeground: "#00ff00"
        AppBarButton { objectName: "one"; label: "One"; property color foreground: "black" }
        secondaryCommands: [ AppBarButton { label: "Two" } ]
    }
}
)",
                      QUrl("file:///PlayerCommandBarTest.qml"));
    // Declared after the engine and the component, so the window is destroyed before both. The
    // cast gives null when creation failed, and the assertion then prints the QML errors.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
    auto* bar = window->findChild<Orvel::UI::Viewer::PlayerCommandBar*>("bar");
    auto* one = window->findChild<QQuickItem*>("one");
    ASSERT_TRUE(bar != nullptr && one != nullptr && bar->StateManager() != nullptr);
    bar->SetIsOpen(true);
    EXPECT_TRUE(Until([&] { return one->property("foreground").value<QColor>() == QColor("#ff0000"); }));
    bar->SetIsOpen(false);
    EXPECT_TRUE(Until([&] { return one->property("foreground").value<QColor>() == QColor("#00ff00"); }));
    // Black is neither of the bar's two colours, so any recolouring of the wide bar would be
    // visible.
    one->setProperty("foreground", QColor("black"));
    bar->setWidth(500);
    bar->SetIsOpen(true);
    // There is no condition to poll for when nothing should happen, so this waits a fixed time in
    // which a wrong change could appear.
    QTest::qWait(50);
    EXPECT_EQ(one->property("foreground").value<QColor>(), QColor("black"));
}

}  // namespace

namespace {

// The equalizer's hosting and the document view over the concrete view model (no player needed).
class RealViewModelTest : public ::testing::Test {
protected:
    // Builds the view model, the engine and a window holding both controls, in that order. The
    // control gets the same manual clock as the view model, so one Advance moves the delays of
    // both. The component may go at the end of this method, as the created window does not depend
    // on it.
    void SetUp() override {
        EnsureGuiApplication();
        vm_ = std::make_unique<VC::ViewerControlViewModel>(clock_);
        engine_ = std::make_unique<QQmlEngine>();
        engine_->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine_.get());
        component.setData(R"(
import QtQuick
import QtQuick.Window
import Orvel.UI.Viewer
Window {
    width: 960; height: 540; visible: true
    ViewerControl { objectName: "viewer"; anchors.fill: parent }
    EqualizerControl { objectName: "equalizer"; width: 480; height: 320 }
}
)",
                          QUrl("file:///RealViewModelTest.qml"));
        window_.reset(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_NE(window_, nullptr) << component.errorString().toStdString();
        control_ = window_->findChild<ViewerControl*>("viewer");
        equalizer_ = window_->findChild<Orvel::UI::Controls::EqualizerControl*>("equalizer");
        ASSERT_TRUE(control_ != nullptr && equalizer_ != nullptr);
        control_->SetClock(&clock_);
        control_->SetDataContext(vm_.get());
    }
    // The window goes first, because its control was given a raw pointer to the view model, and
    // the engine goes after the objects it created. The loop then pumps events until no wait is
    // left on the clock, so that no delayed work refers to it when the fixture's members are
    // destroyed.
    void TearDown() override {
        window_.reset();
        vm_.reset();
        engine_.reset();
        while (clock_.Waiters() > 0) QCoreApplication::processEvents();
    }
    // Moves the clock and lets the delayed work finish on the UI thread.
    void Advance(milliseconds by, const std::vector<Rivulo::Platform::Task<void>>& waits = {}) {
        // The clock moves before the waits are polled, since a delay on it cannot end by itself.
        // The final round of events runs whatever the completed tasks have queued. A failed ASSERT
        // leaves this helper but does not stop the calling test.
        clock_.Advance(by);
        for (const auto& w : waits) ASSERT_TRUE(Until([&] { return w.IsCompleted(); }));
        QCoreApplication::processEvents();
    }
    // Bands count from 0: in these tests 60, 170, 310, 600 and 1000 are bands 0 to 4.
    double Custom(std::size_t band) { return vm_->GetCustomGain()[band]; }

    // Declared before env_, which reads its path while being constructed, and therefore destroyed
    // after it. The document tests also keep their files here.
    Rivulo::Testing::TempDir home_;
    Rivulo::Testing::ScopedEnvironment env_{"RIVULO_HOME", home_.Path().c_str()};
    Rivulo::Platform::ManualClock clock_;
    std::unique_ptr<VC::ViewerControlViewModel> vm_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickWindow> window_;
    ViewerControl* control_ = nullptr;
    Orvel::UI::Controls::EqualizerControl* equalizer_ = nullptr;
};

// Each change waits 50 ms and takes effect only if no newer change has arrived meanwhile. Dropping
// superseded ones keeps a slider drag from flooding the view model, but it also means that an
// earlier band's change is lost when another band follows too quickly.
TEST_F(RealViewModelTest, OnlyTheLastGainOfABurstReachesTheViewModel) {
    // Three changes 20 ms apart: only the third, 50 ms after it.
    auto first = control_->OnEQGainChanged(60, 1);
    Advance(milliseconds(20));
    auto second = control_->OnEQGainChanged(170, 2);
    Advance(milliseconds(20));
    auto third = control_->OnEQGainChanged(310, 3);
    // The changes were made at 0, 20 and 40 ms, so their waits end at 50, 70 and 90. This step
    // reaches 60 ms, the next 70, and the last exactly 90.
    Advance(milliseconds(20), {first});
    EXPECT_EQ(vm_->EqualizerPreset(), Rules::PresetEQ::Flat);  // the first's wait ended: superseded
    Advance(milliseconds(10), {second});
    EXPECT_EQ(vm_->EqualizerPreset(), Rules::PresetEQ::Flat);
    Advance(milliseconds(20), {third});
    EXPECT_EQ(vm_->EqualizerPreset(), Rules::PresetEQ::Custom);
    // The first two gains, for bands 0 and 1, were dropped entirely, not merely delayed.
    EXPECT_EQ(Custom(0), 0);
    EXPECT_EQ(Custom(1), 0);
    EXPECT_EQ(Custom(2), 3);

    // Two changes 60 ms apart: both.
    auto a = control_->OnEQGainChanged(600, 4);
    // 60 ms is longer than the 50 ms wait, so this change is applied before the next is made and
    // nothing supersedes it.
    Advance(milliseconds(60), {a});
    auto b = control_->OnEQGainChanged(1000, 5);
    Advance(milliseconds(60), {b});
    EXPECT_EQ(Custom(3), 4);
    EXPECT_EQ(Custom(4), 5);

    // A preset change only waits 10 ms; the gains the layout binds follow it.
    auto preset = control_->OnEQPresetChanged(QStringLiteral("Rock"));
    Advance(milliseconds(10), {preset});
    EXPECT_EQ(vm_->EqualizerPreset(), Rules::PresetEQ::Rock);
    EXPECT_EQ(control_->EQGains().size(), 10);
    EXPECT_NE(control_->EQGains()[0].toDouble(), 0.0);
}

// The signals are for changes made by the user. Values set from outside must update the sliders
// and the selection silently, or a bound view model would receive its own values back as new
// changes.
TEST_F(RealViewModelTest, TheControlRaisesOnlyTheUsersChanges) {
    // Both counters are connected before the bands and presets are filled in, so a signal raised
    // by the filling would be counted too.
    int gains = 0, presets = 0;
    QObject::connect(equalizer_, &Orvel::UI::Controls::EqualizerControl::gainChanged, [&] { ++gains; });
    QObject::connect(equalizer_, &Orvel::UI::Controls::EqualizerControl::presetChanged, [&] { ++presets; });
    QMetaObject::invokeMethod(equalizer_, [&] {
        equalizer_->setProperty("bands", QVariant::fromValue(Orvel::UI::Viewer::ViewerConverters().equalizerBands()));
        equalizer_->setProperty("presetCollection", QVariant::fromValue(Orvel::UI::Viewer::ViewerConverters().equalizerPresets()));
    });
    QCoreApplication::processEvents();
    // Fewer gains than bands: the rest show 0; the sliders move and nothing is raised.
    equalizer_->SetGains({1.5, -2.0});
    QCoreApplication::processEvents();
    EXPECT_EQ(equalizer_->gainAt(1), -2.0);
    EXPECT_EQ(equalizer_->gainAt(5), 0.0);
    const std::vector<QQuickItem*> sliders = FindItems(equalizer_, QStringLiteral("BandSlider"));
    // Ten bands, each with one slider in the vertical and one in the horizontal region.
    ASSERT_EQ(sliders.size(), 20u);  // both regions hold every band
    int atMinusTwo = 0;
    for (QQuickItem* s : sliders) atMinusTwo += s->property("value").toDouble() == -2.0;
    // Band 1 has a slider in each region, so two must show -2.0; one would mean that the hidden
    // region was not updated.
    EXPECT_EQ(atMinusTwo, 2);
    EXPECT_EQ(gains, 0);
    // A user's slider move raises one change with its band.
    double freq = 0;
    QObject::connect(equalizer_, &Orvel::UI::Controls::EqualizerControl::gainChanged,
                     [&](const QString&, double f, double) { freq = f; });
    // The slider reports its band's index, and the control turns it into a frequency: index 2 is
    // the third band, 310.
    equalizer_->onSliderChanged(2, 4.0);
    EXPECT_EQ(gains, 1);
    EXPECT_EQ(freq, 310);

    // A preset from outside selects it quietly; an unknown one keeps the selection; the user's choice is raised.
    equalizer_->SetPreset(QStringLiteral("Techno"));
    const int techno = equalizer_->PresetIndex();
    // Shows that the name was found, which the next check needs: a selection that was never made
    // could not prove that an unknown name keeps it.
    EXPECT_GE(techno, 0);
    equalizer_->SetPreset(QStringLiteral("NoSuchPreset"));
    EXPECT_EQ(equalizer_->PresetIndex(), techno);
    EXPECT_EQ(presets, 0);
    equalizer_->onPresetSelected(1);
    EXPECT_EQ(presets, 1);

    // The other orientation shows the other set of sliders, with the same values.
    auto* vertical = equalizer_->findChild<QQuickItem*>("VerticalBandRegion");
    auto* horizontal = equalizer_->findChild<QQuickItem*>("HorizontalBandRegion");
    ASSERT_TRUE(vertical != nullptr && horizontal != nullptr);
    EXPECT_TRUE(vertical->isVisible());
    equalizer_->SetOrientation(Qt::Horizontal);
    EXPECT_TRUE(horizontal->isVisible());
    EXPECT_FALSE(vertical->isVisible());
    // Turning the control only switches which region is visible; both sets of sliders stay in
    // place.
    EXPECT_EQ(FindItems(equalizer_, QStringLiteral("BandSlider")).size(), 20u);
}

// The equalizer's size limits follow the window only in full screen mode, and cancelling closes
// both the flyout and the command bar that may have opened it.
TEST_F(RealViewModelTest, FullScreenSizingAndCancel) {
    const double before = control_->EqualizerMinWidth();
    window_->resize(800, 500);
    QCoreApplication::processEvents();
    EXPECT_EQ(control_->EqualizerMinWidth(), before);  // not full screen: the limits stay
    control_->SetIsEqualizerFullScreen(true);
    // The part of the window inside the screen's available area counts, so a window reaching past
    // the screen edge does not make the equalizer wider than what can be seen.
    EXPECT_EQ(control_->EqualizerMinWidth(), window_->geometry().intersected(window_->screen()->availableGeometry()).width());
    EXPECT_TRUE(std::isinf(control_->EqualizerMaxHeight()));

    auto* flyout = control_->findChild<QObject*>("EqualizerFlyout");
    auto* bar = control_->findChild<Orvel::UI::Viewer::PlayerCommandBar*>("CommandButtonsGrid1");
    ASSERT_TRUE(flyout != nullptr && bar != nullptr);
    QMetaObject::invokeMethod(flyout, "open");
    // Opened beforehand so that cancelling has both a flyout and a bar to close.
    bar->SetIsOpen(true);
    control_->onEQCancelClicked();
    EXPECT_TRUE(Until([&] { return !flyout->property("visible").toBool(); }));
    EXPECT_FALSE(bar->IsOpen());
}

}  // namespace

namespace {

// Answers message dialogs with the given ids in turn and keeps what they said.
class ScriptedDialogs final : public Orvel::UI::IMessageDialogPresenter {
public:
    // Takes the answers from the front, one for each dialog, and returns a completed task, so the
    // caller never waits for a user. When the answers run out it returns an empty string, and the
    // text is recorded either way.
    Rivulo::Platform::Task<QString> ShowAsync(Orvel::UI::MessageDialogRequest request) override {
        shown.push_back(request.Content.toStdString());
        QString answer = answers.empty() ? QString() : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return Rivulo::Platform::FromResult(answer);
    }
    std::vector<QString> answers;
    std::vector<std::string> shown;
};

// Reads in binary, so line endings are compared exactly as written. A file that cannot be opened
// gives an empty string.
std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DocumentViewTest : public RealViewModelTest {
protected:
    // Loads a document file through the view model and the control; the document view, or null.
    Orvel::UI::Controls::ViewerControl::DocViewerControl* Open(const std::filesystem::path& file, bool editable = true) {
        auto item = std::make_shared<FakeDocItem>(file.string());
        doc_ = item;
        vm_->SetIsDocEditable(editable);
        vm_->LoadDoc(std::make_shared<VC::DocItem>(item));
        auto* view = control_->DocViewer();
        if (view == nullptr) return nullptr;
        view->SetDialogs(dialogs_);
        const auto load = control_->PendingLoad();
        EXPECT_TRUE(Until([&] { return load.IsCompleted(); }));
        return view;
    }
    std::filesystem::path Write(const std::string& name, const std::string& text) {
        const auto file = home_.Path() / name;
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is returned.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<FakeDocItem> doc_;
};

TEST_F(DocumentViewTest, EditsAreAskedForAndSavedThroughTheItem) {
    const auto file = Write("notes.txt", "first line\nsecond line\n");
    auto* view = Open(file);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->EditorText(), QStringLiteral("first line\nsecond line\n"));
    EXPECT_FALSE(view->IsReadOnly());
    EXPECT_FALSE(control_->HaveUnsavedChanges());
    EXPECT_FALSE(doc_->RetrievingContent());

    // Nothing changed: no dialog.
    auto nothing = view->SaveIfNeeded();
    EXPECT_TRUE(Until([&] { return nothing.IsCompleted(); }));
    // True means that the caller may go on, for example to leave the page; false means stay.
    EXPECT_TRUE(nothing.Get());
    EXPECT_TRUE(dialogs_->shown.empty());

    view->EditorDocument()->textDocument()->setPlainText(QStringLiteral("edited\n"));
    EXPECT_TRUE(control_->HaveUnsavedChanges());
    // "Don't save" goes on and keeps the edit; "Cancel" stops; "Save" writes the file and the item.
    dialogs_->answers = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("0")};
    for (bool want : {true, false, true}) {
        auto asked = view->SaveIfNeeded();
        ASSERT_TRUE(Until([&] { return asked.IsCompleted(); }));
        EXPECT_EQ(asked.Get(), want);
    }
    // Three dialogs for three calls: neither of the first two answers clears the unsaved state, so
    // the question comes up again each time.
    EXPECT_EQ(dialogs_->shown.size(), 3u);
    EXPECT_NE(dialogs_->shown[0].find("notes.txt"), std::string::npos);
    EXPECT_EQ(ReadText(file), "edited\n");
    EXPECT_EQ(doc_->saved, file);
    EXPECT_FALSE(view->IsContentModified());
    EXPECT_FALSE(doc_->RetrievingContent());

    // Ctrl+S saves; Ctrl+Shift+S is no shortcut; Escape asks the page to go back.
    view->EditorDocument()->textDocument()->setPlainText(QStringLiteral("again\n"));
    EXPECT_FALSE(view->onEditorKeyDown(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_TRUE(view->onEditorKeyDown(Qt::Key_S, Qt::ControlModifier));
    // The key handler returns before the save has to be finished, so the file is read only once
    // the modified state has cleared.
    EXPECT_TRUE(Until([&] { return !view->IsContentModified(); }));
    EXPECT_EQ(ReadText(file), "again\n");
    int back = 0;
    vm_->NavigateBackHandler.Add([&](auto&, int) { ++back; });
    EXPECT_TRUE(view->onEditorKeyDown(Qt::Key_Escape, Qt::ControlModifier));
    EXPECT_EQ(back, 1);
}

// A save that cannot write must leave the edit marked as unsaved, so that the user can still be
// asked about it later.
TEST_F(DocumentViewTest, AFailedSaveKeepsTheUnsavedState) {
    const auto folder = home_.Path() / "gone";
    std::filesystem::create_directories(folder);
    const auto file = folder / "notes.txt";
    std::ofstream(file) << "text\n";
    auto* view = Open(file);
    ASSERT_NE(view, nullptr);
    view->EditorDocument()->textDocument()->setPlainText(QStringLiteral("changed\n"));
    std::filesystem::remove_all(folder);  // the file's folder went: the save cannot write
    auto save = view->SaveAsync();
    ASSERT_TRUE(Until([&] { return save.IsCompleted(); }));
    EXPECT_TRUE(view->IsContentModified());
    EXPECT_TRUE(control_->HaveUnsavedChanges());
    // SaveAsync does not ask first, so the single dialog is the error message.
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_NE(dialogs_->shown[0].find("cannot be opened or saved"), std::string::npos);
    EXPECT_FALSE(doc_->RetrievingContent());
}

// Files the editor cannot take end with one message, an empty editor and editing switched off,
// even though Open asked for an editable document.
TEST_F(DocumentViewTest, RichFormatsAndHugeFilesFailWithTheMessage) {
    const auto docx = Write("letter.docx", "PK\x03\x04 not for us");
    std::filesystem::path big = home_.Path() / "big.txt";
    {
        // The inner scope closes the stream, so the whole file is on disk before it is opened.
        std::ofstream out(big, std::ios::binary);
        const std::string block(1 << 20, 'x');
        // 33 blocks of 1 MiB make 34,603,008 bytes, which is more than the editor accepts.
        for (int i = 0; i < 33; ++i) out << block;
    }
    for (const auto& file : {docx, big}) {
        // Cleared for each file, so that the wait for one message cannot be met by the previous
        // file's.
        dialogs_->shown.clear();
        auto* view = Open(file);
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(Until([&] { return dialogs_->shown.size() == 1; })) << file;
        EXPECT_FALSE(vm_->IsDocEditable()) << file;
        EXPECT_TRUE(view->EditorText().isEmpty()) << file;
    }
    // Read-only: typed text is never unsaved.
    auto* view = Open(Write("plain.txt", "latin \xE9\n"), false);
    ASSERT_NE(view, nullptr);
    // A lone E9 byte before a line break is not valid UTF-8. As Latin-1 it is é, which the
    // expected text spells as the UTF-8 bytes C3 A9.
    EXPECT_EQ(view->EditorText(), QString::fromUtf8("latin \xC3\xA9\n"));  // not UTF-8: read as Latin-1
    EXPECT_TRUE(view->IsReadOnly());
    view->EditorDocument()->textDocument()->setPlainText(QStringLiteral("typed"));
    EXPECT_FALSE(control_->HaveUnsavedChanges());
}

TEST_F(DocumentViewTest, DataItemsShowTheirFirstMebibyte) {
    auto item = std::make_shared<FakeItem>("/data/log");
    // 3 << 19 is 1,572,864 bytes, half as much again as the 1,048,576 that are shown. The text is
    // plain ASCII, so bytes and characters count the same.
    item->text = std::string(3 << 19, 'd');  // 1.5 MiB
    vm_->LoadData(std::make_shared<VC::DataItem>(item));
    auto* view = control_->DocViewer();
    ASSERT_NE(view, nullptr);
    const auto load = control_->PendingLoad();
    ASSERT_TRUE(Until([&] { return load.IsCompleted(); }));
    EXPECT_TRUE(view->IsDataVisible());
    EXPECT_EQ(view->DataText().size(), 1 << 20);
}

}  // namespace
