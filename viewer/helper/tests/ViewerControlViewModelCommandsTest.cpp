/*
 * Checks the commands and properties that the user interface binds to, and the timer that hides
 * the pointer. The tests act through command objects, Qt properties or direct calls and compare
 * the results with the view model's state and the player's records in C(). Time comes from clock_,
 * so the four-second wait is stepped through by hand. Starting or moving the pointer restarts that
 * wait, and what the tests assert depends on how much of it has passed.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "viewer/tests/support/ViewModelFixture.h"

namespace {

namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
using namespace Orvel::UI::Viewer::Testing;
using std::chrono::seconds;
using State = VC::Playback::MediaPlaybackState;

TEST_F(ViewModelTest, CommandsAreMadeOnceAndAct) {
    auto entries = Entries({Video("a.mkv", Bytes(1)), Video("b.mkv", Bytes(2))});
    OnUi(ui_, [&] {
        vm_->LoadVideos(entries, 0);
        // QML reads the same object every time
        const QVariant first = vm_->property("nextTrackCommand");
        // The property and the getter must give one and the same object, or a binding could hold a
        // command different from the one the C++ code uses.
        EXPECT_EQ(first.value<Orvel::UI::RelayCommand*>(), vm_->property("nextTrackCommand").value<Orvel::UI::RelayCommand*>());
        EXPECT_EQ(vm_->NextTrackCommand(), first.value<Orvel::UI::RelayCommand*>());
        vm_->NextTrackCommand()->Execute();
        EXPECT_EQ(vm_->SelectedItem(), entries[1]);
        vm_->PrevTrackCommand()->Execute();
        EXPECT_EQ(vm_->SelectedItem(), entries[0]);
        // play or pause by the player's state
        const int plays = C().plays, pauses = C().pauses;
        // The command decides by this flag: when it is set the player is told to play, otherwise
        // to pause. The player's counters are compared with the values taken before.
        vm_->SetIsPausedOrStopped(true);
        vm_->PlayPauseCommand()->Execute();
        EXPECT_EQ(C().plays, plays + 1);
        vm_->SetIsPausedOrStopped(false);
        vm_->PlayPauseCommand()->Execute();
        EXPECT_EQ(C().pauses, pauses + 1);
        const auto before = vm_->ShuffleState();
        for (int i = 0; i < 4; ++i) vm_->ShuffleCommandObject()->Execute();
        EXPECT_EQ(vm_->ShuffleState(), before);
        EXPECT_FALSE(vm_->IsPlaylistVisible());
        vm_->TogglePlaylistCommand()->Execute();
        EXPECT_TRUE(vm_->IsPlaylistVisible());
        EXPECT_TRUE(vm_->IsInfoVisible());
        vm_->HideInfoCommand()->Execute();
        EXPECT_FALSE(vm_->IsInfoVisible());
        vm_->ForwardCommand()->Execute();
        // The item is at the start and its duration is not known yet, so going forward gives 10 s
        // and going back gives 0.
        EXPECT_EQ(C().positions.back(), seconds(10));
        vm_->RewindCommand()->Execute();
        EXPECT_EQ(C().positions.back(), seconds(0));
        vm_->OpenWithCommand()->Execute();
        // The four-second wait starts anew here, and the steps below count from this move.
        vm_->PointerMoved();
    });
    // the player alone: the pointer's timer is left as it is, and hides 4 s after the move
    clock_.Advance(seconds(3));
    OnUi(ui_, [&] {
        const auto plays = C().plays, pauses = C().pauses, stops = C().stops;
        vm_->PlayMedia();
        vm_->PauseMedia();
        vm_->StopPlayer();
        EXPECT_EQ(C().plays, plays + 1);
        EXPECT_EQ(C().pauses, pauses + 1);
        EXPECT_EQ(C().stops, stops + 1);
    });
    // Three seconds have passed and this adds the fourth. If playing, pausing or stopping the
    // player had restarted the wait, one more second would not be enough for a tick.
    ASSERT_TRUE(HideCursorTick(seconds(1)));
    OnUi(ui_, [&] { EXPECT_EQ(vm_->hidden, 1); });
    EXPECT_EQ(std::dynamic_pointer_cast<FakeItem>(entries[0]->Item())->openWith.load(), 1);
}

// The view model has no delete command until its owner supplies one, so the getter starts out
// null.
TEST_F(ViewModelTest, TheOwnersCommandsNotifyWhenSet) {
    OnUi(ui_, [&] {
        QSignalSpy spy(vm_.get(), &VC::ViewerControlViewModelBase::deleteCommandChanged);
        int deleted = 0;
        Orvel::UI::RelayCommand remove([&] { ++deleted; });
        EXPECT_EQ(vm_->DeleteCommand(), nullptr);
        // Set first by the property, as QML does, and then by the C++ setter. Both reach the same
        // value, so the second call changes nothing and the count stays 1.
        vm_->setProperty("deleteCommand", QVariant::fromValue(&remove));
        vm_->SetDeleteCommand(&remove);  // the same one: no second notification
        EXPECT_EQ(spy.count(), 1);
        vm_->DeleteCommand()->Execute();
        EXPECT_EQ(deleted, 1);
    });
}

// The kind comes from the load method and not from the item, as the same kind of video item is
// used for all five cases.
TEST_F(ViewModelTest, KindsAndWhatTheyOffer) {
    struct Case {
        const char* name;
        std::function<void(TestViewModel&, VC::ViewerItemPtr)> load;
        // The columns stand in the order of the checks below, from IsAudios to CanDocPrint.
        bool audios, videos, images, doc, playerViewer, info, slideShow, imagePrint, docPrint;
    };
    const std::vector<Case> cases{
        {"audio", [](auto& vm, auto e) { vm.LoadAudios({e}, 0); }, true, false, false, false, true, true, false, false, false},
        {"video", [](auto& vm, auto e) { vm.LoadVideos({e}, 0); }, false, true, false, false, true, true, false, false, false},
        {"images", [](auto& vm, auto e) { vm.LoadImages({e}, 0); }, false, false, true, false, false, true, true, true, false},
        {"doc", [](auto& vm, auto e) { vm.LoadDoc(e); }, false, false, false, true, false, false, false, false, true},
        {"data", [](auto& vm, auto e) { vm.LoadData(e); }, false, false, false, false, false, false, false, false, false},
    };
    // One view model goes through all the cases, so each load must also clear what the kind before
    // it had switched on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OnUi(ui_, [&] {
            int loaded = 0;
            const auto token = vm_->ItemsLoaded.Add([&](auto&, int) { ++loaded; });
            c.load(*vm_, std::make_shared<VC::VideoItem>(Video("a.mkv", Bytes(1))));
            // The handler refers to the local counter, so it has to go before this lambda ends;
            // otherwise the next case would call it with a dead reference.
            vm_->ItemsLoaded.Remove(token);
            EXPECT_EQ(loaded, 1);
            EXPECT_EQ(vm_->IsAudios(), c.audios);
            EXPECT_EQ(vm_->IsVideos(), c.videos);
            EXPECT_EQ(vm_->IsImages(), c.images);
            EXPECT_EQ(vm_->IsDoc(), c.doc);
            EXPECT_EQ(vm_->IsPlayerViewer(), c.playerViewer);
            EXPECT_EQ(vm_->IsInfoVisible(), c.info);
            EXPECT_EQ(vm_->CanSlideShow(), c.slideShow);
            EXPECT_EQ(vm_->CanImagePrint(), c.imagePrint);
            EXPECT_EQ(vm_->CanDocPrint(), c.docPrint);
            EXPECT_NE(vm_->SelectedItem(), nullptr);
            // Only a video list offers a video name; the others give an empty string although the
            // item has one.
            EXPECT_EQ(vm_->property("videoName").toString(), c.videos ? "a.mkv" : "");
        });
    }
}

TEST_F(ViewModelTest, AudioTracksAreListedWithNamesForTheNameless) {
    auto item = std::make_shared<FakeProtectedVideoItem>("/media/a.mkv");
    item->streams.PushResult(Bytes(1));
    item->subtitles.PushResult(std::vector<Contract::ExternalSubtitle>{});
    // The index counts from zero, so this chooses the second track.
    item->defaultAudioTrack = 1;
    std::vector<std::string> names;
    OnUi(ui_, [&] {
        vm_->LoadVideos(Entries({item, Video("b.mkv", Bytes(2))}), 0);
        // Added after the load, so changes raised while loading are not recorded.
        vm_->PropertyChanged.Add([&](auto&, const Orvel::Utils::PropertyChangedEventArgs& e) { names.push_back(e.PropertyName); });
    });
    // Set before the media opens, because the track list is read then. The blank and the empty
    // name both count as nameless and get their position counted from one: index 1 becomes "Audio
    // track 2".
    C().audioLanguages = {"English", " ", ""};
    C().Raise(C().MediaOpened);
    Drain();
    OnUi(ui_, [&] {
        EXPECT_EQ(vm_->AudioStreams(), (std::vector<std::string>{"English", "Audio track 2", "Audio track 3"}));
        EXPECT_TRUE(vm_->IsAudioStreamsVisible());
        EXPECT_EQ(vm_->property("audioStreams").toStringList().size(), 3);
        EXPECT_EQ(C().audioTrack, 1);  // the item's own choice
        vm_->setProperty("currentAudioStream", 2);
        EXPECT_EQ(C().audioTrack, 2);
        // Forgets what opening the media and choosing a track have raised, so that only the
        // player's own event is seen next.
        names.clear();
    });
    C().Raise(C().AudioTrackIndexChanged);
    Drain();
    OnUi(ui_, [&] {
        EXPECT_EQ(names, (std::vector<std::string>{"CurrentAudioStream"}));
        // a new item: the list is cleared until its media opens
        vm_->SelectNextItem();
        EXPECT_TRUE(vm_->AudioStreams().empty());
        EXPECT_FALSE(vm_->IsAudioStreamsVisible());
    });
}

// The list still has its one entry, but the choice is hidden; with the three tracks above it was
// shown.
TEST_F(ViewModelTest, OneTrackIsNoChoice) {
    OnUi(ui_, [&] { vm_->LoadVideos(Entries({Video("a.mkv", Bytes(1))}), 0); });
    C().audioLanguages = {""};
    C().Raise(C().MediaOpened);
    Drain();
    OnUi(ui_, [&] {
        EXPECT_EQ(vm_->AudioStreams(), (std::vector<std::string>{"Audio track 1"}));
        EXPECT_FALSE(vm_->IsAudioStreamsVisible());
    });
}

// The pointer goes 4 s after the last sign of the user, unless something keeps it.
TEST_F(ViewModelTest, ThePointerHidesAfterFourQuietSeconds) {
    auto item = Video("a.mkv", Bytes(1));
    OnUi(ui_, [&] { vm_->LoadVideos(Entries({item}), 0); });
    // the selection showed the pointer and started the timer
    OnUi(ui_, [&] { EXPECT_TRUE(vm_->HideCursorTimer().IsEnabled()); });
    clock_.Advance(seconds(3));
    // Moved at 3 s, so the pointer must stay until 7 s; without the restart it would go at 4 s.
    OnUi(ui_, [&] { vm_->PointerMoved(); });  // the user moves: 4 s from now
    clock_.Advance(seconds(3));
    Drain();
    // Six seconds after the selection but only three after the move, so nothing is hidden yet.
    EXPECT_EQ(OnUi(ui_, [&] { return vm_->hidden; }), 0);
    ASSERT_TRUE(HideCursorTick(seconds(1)));
    OnUi(ui_, [&] {
        EXPECT_EQ(vm_->hidden, 1);
        EXPECT_FALSE(vm_->HideCursorTimer().IsEnabled());  // hidden once, then quiet
    });
}

TEST_F(ViewModelTest, ThePointersTimerTicksOnTheDispatcherWhereverItStarted) {
    OnUi(ui_, [&] { vm_->LoadVideos(Entries({Video("a.mkv", Bytes(1))}), 0); });
    // Started on a thread no executor marks (a UI thread left unmarked): its wait resumes on the pool,
    // and the hide must still run on the dispatcher.
    vm_->PointerMoved();
    // The count of hides serves as the sign of a tick: time is moved on by the interval until it
    // changes.
    ASSERT_TRUE(AdvanceUntilTick([this] { return static_cast<std::uint64_t>(vm_->hidden); },
                                 VC::ViewerControlViewModelBase::kHideCursorInterval));
    // Where the hide ran matters here, not only that it ran: it has to be the fixture's own
    // dispatcher.
    OnUi(ui_, [&] { EXPECT_EQ(vm_->hiddenOn, &ui_); });
}

// Each case has one reason to keep the pointer. The timer still ticks, but the tick must hide
// nothing and must leave the timer running for another try.
TEST_F(ViewModelTest, WhatKeepsThePointer) {
    struct Case {
        const char* name;
        std::function<void(TestViewModel&, FakeItem&)> keep;
    };
    const std::vector<Case> cases{
        {"the control asked for it", [](auto& vm, auto&) { vm.UIRequested = true; }},
        {"the play list is open", [](auto& vm, auto&) { vm.SetIsPlaylistVisible(true); }},
        {"the item is still loading", [](auto&, auto& item) { item.SetRetrievingContent(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = Video("a.mkv", Bytes(1));
        OnUi(ui_, [&] {
            // The view model is shared by the cases, so the reasons and the count of the one
            // before are cleared first; otherwise an old reason could make a later case pass.
            vm_->UIRequested = false;
            vm_->SetIsPlaylistVisible(false);
            vm_->hidden = 0;
            vm_->LoadVideos(Entries({item}), 0);
            // Applied after the load, so that it acts on the item now selected and on a timer
            // already running.
            c.keep(*vm_, *item);
        });
        ASSERT_TRUE(HideCursorTick());
        OnUi(ui_, [&] {
            EXPECT_EQ(vm_->hidden, 0);
            EXPECT_TRUE(vm_->HideCursorTimer().IsEnabled());  // it tries again 4 s later
        });
    }
}

// A tap has two meanings: with the playlist open it only closes the list, otherwise it switches
// the overlay. Tapped is raised in both cases, which is why three taps are counted.
TEST_F(ViewModelTest, TapsToggleTheOverlayOrCloseThePlaylist) {
    OnUi(ui_, [&] {
        int taps = 0;
        vm_->Tapped.Add([&](auto&, int) { ++taps; });
        vm_->LoadVideos(Entries({Video("a.mkv", Bytes(1))}), 0);
        EXPECT_TRUE(vm_->IsInfoVisible());
        vm_->OnTapped();
        EXPECT_FALSE(vm_->IsInfoVisible());
        vm_->OnTapped();
        EXPECT_TRUE(vm_->IsInfoVisible());
        vm_->SetIsPlaylistVisible(true);
        vm_->OnTapped();
        EXPECT_FALSE(vm_->IsPlaylistVisible());
        EXPECT_TRUE(vm_->IsInfoVisible());  // the tap closed the list only
        EXPECT_EQ(taps, 3);
        // hiding the overlay hides the pointer; showing it brings it back
        vm_->ShowInfo(false);
        EXPECT_EQ(vm_->hidden, 1);
        vm_->ShowInfo(true);
        EXPECT_EQ(vm_->hidden, 1);
        // Showing the overlay hides nothing by itself, so the count stays 1, but it sets the timer
        // running again.
        EXPECT_TRUE(vm_->HideCursorTimer().IsEnabled());
    });
}

}  // namespace
