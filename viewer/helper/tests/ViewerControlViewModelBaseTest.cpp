/*
 * Checks the viewer's view model as it loads lists, moves between items and answers the player's
 * events. The tests call the view model inside OnUi, raise player events with C().Raise, let them
 * be handled with Drain, and then read what the player was told from the records in C(). State set
 * on C(), such as position, duration or state, must be in place before the event that makes the
 * view model read it. Much of the code guards against late work: streams and events of an item
 * that is no longer selected must change nothing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Task.h"
#include "viewer/tests/support/ViewModelFixture.h"

namespace {

namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
using namespace Orvel::UI::Viewer::Testing;
using Rivulo::Platform::TaskCompletionSource;
using Rivulo::Platform::ThreadExecutor;
using Contract::RandomAccessStreamPtr;
using std::chrono::seconds;
using State = VC::Playback::MediaPlaybackState;

// Loading with index 1 must open the second item only: one stream, one play, one file. The
// handlers are added before the load because both events are raised during it.
TEST_F(ViewModelTest, AVideoListPlaysTheChosenItemWithTheSubtitleEffect) {
    auto a = Bytes(1), b = Bytes(2);
    OnUi(ui_, [&] {
        int loaded = 0, changed = 0;
        vm_->ItemsLoaded.Add([&](auto&, int) { ++loaded; });
        vm_->SelectionChanged.Add([&](auto&, int) { ++changed; });
        vm_->LoadVideos(Entries({Video("a.mkv", a), Video("b.mkv", b)}), 1);
        EXPECT_EQ(loaded, 1);
        EXPECT_EQ(changed, 1);
        // The position is shown counting from one, so index 1 of two items reads "2/2".
        EXPECT_EQ(vm_->ItemsCount(), "2/2");
        EXPECT_TRUE(vm_->IsPlayerViewer());
    });
    ASSERT_EQ(C().streams.size(), 1u);
    // This compares the stream itself and not its content, so the player must have been given b's
    // own stream.
    EXPECT_EQ(C().streams[0], b);
    EXPECT_EQ(C().contentTypes[0], "video/x-matroska");
    EXPECT_EQ(C().plays, 1);
    ASSERT_EQ(C().effects.size(), 1u);
    EXPECT_TRUE(C().effects[0].Video);
    EXPECT_EQ(C().effects[0].Id, "Captivo.SubtitlesEffect");
    EXPECT_EQ(C().files, (std::vector<std::filesystem::path>{"/media/b.mkv"}));
}

// An audio list has two effects, and the equalizer is the second one, not marked as video.
TEST_F(ViewModelTest, AnAudioListAddsTheEqualizerWithItsManager) {
    OnUi(ui_, [&] {
        vm_->LoadAudios({std::make_shared<VC::AudioItem>(Audio("a.mp3"))}, 0);
        ASSERT_EQ(C().effects.size(), 2u);
        EXPECT_FALSE(C().effects[1].Video);
        EXPECT_EQ(C().effects[1].Id, "Tonwell.Equalizer");
        bool found = false;
        C().effects[1].Configuration->HasKey("equalizer.manager", &found);
        EXPECT_TRUE(found);
        // The effect must hold the very property set that the view model exposes, or settings made
        // through the view model would not reach the equalizer.
        EXPECT_EQ(C().effects[1].Configuration, vm_->EqualizerPropertySet());
    });
}

// The first item's stream is held back by hand, so the user can move on before it arrives. When it
// does arrive, it must neither replace the second stream nor start another play.
TEST_F(ViewModelTest, ASlowFirstStreamDoesNotStartOverTheNewerSelection) {
    TaskCompletionSource<RandomAccessStreamPtr> slow;
    auto first = std::make_shared<FakeVideoItem>("/media/a.mkv");
    // The subtitle list is ready at once, so the stream is the only thing the first item waits
    // for.
    first->subtitles.PushResult(std::vector<Contract::ExternalSubtitle>{});
    first->streams.Push([slow] { return slow.GetTask(); });
    auto b = Bytes(2);
    auto entries = Entries({first, Video("b.mkv", b)});
    OnUi(ui_, [&] {
        vm_->LoadVideos(entries, 0);
        EXPECT_TRUE(C().streams.empty());
        vm_->SelectNextItem();  // the second press comes before the first stream
    });
    ASSERT_EQ(C().streams.size(), 1u);
    EXPECT_EQ(C().streams[0], b);
    // The late result comes now, when the second item already plays; the counts below must stay as
    // they are.
    slow.SetResult(Bytes(1));
    Drain();
    // A second drain gives work queued during the first one its turn before the checks.
    Drain();
    ASSERT_EQ(C().streams.size(), 1u);
    EXPECT_EQ(C().streams[0], b);
    EXPECT_EQ(C().plays, 1);
    EXPECT_EQ(OnUi(ui_, [&] { return vm_->SelectedItem(); }), entries[1]);
}

// Raise can carry the generation of the source an event belongs to. The number is taken before the
// selection changes, so events sent with it count as the old item's.
TEST_F(ViewModelTest, EventsOfAReplacedSourceAreIgnored) {
    OnUi(ui_, [&] { vm_->LoadVideos(Entries({Video("a.mkv", Bytes(1)), Video("b.mkv", Bytes(2))}), 0); });
    const auto old = C().generation.load();
    OnUi(ui_, [&] { vm_->SelectNextItem(); });
    // These values would show if a late event were taken: the duration would become 90 s and the
    // item would be marked as retrieving content.
    C().duration = seconds(90);
    C().state = State::Opening;
    // the old item's stream fails as it is disposed: its events come late
    C().Raise(C().MediaOpened, old);
    C().Raise(C().CurrentStateChanged, old);
    Drain();
    OnUi(ui_, [&] {
        EXPECT_EQ(vm_->NaturalDuration(), seconds(0));
        EXPECT_FALSE(vm_->SelectedItem()->Item()->RetrievingContent());
    });
    // The same two events without the old generation are accepted, which proves that the
    // generation made the difference and not the values.
    C().Raise(C().MediaOpened);
    C().Raise(C().CurrentStateChanged);
    Drain();
    OnUi(ui_, [&] {
        EXPECT_EQ(vm_->NaturalDuration(), seconds(90));
        EXPECT_TRUE(vm_->SelectedItem()->Item()->RetrievingContent());
        EXPECT_TRUE(vm_->IsCurrentItemRetrievingContent());
    });
}

// Subtitles are optional: a failed listing is reported once and leaves an empty list, while the
// stream still opens and plays.
TEST_F(ViewModelTest, AFailingSubtitleListingStillPlaysTheVideo) {
    auto item = std::make_shared<FakeVideoItem>("/media/a.mkv");
    item->streams.PushResult(Bytes(1));
    item->subtitles.PushFailure("unreadable folder");
    OnUi(ui_, [&] {
        vm_->LoadVideos(Entries({item}), 0);
        EXPECT_TRUE(vm_->ExternalSubtitles().empty());
    });
    EXPECT_EQ(errors_, 1);
    EXPECT_EQ(C().streams.size(), 1u);
    EXPECT_EQ(C().plays, 1);
}

// With no type of its own, the item gets one from the ".mkv" in its name.
TEST_F(ViewModelTest, AnEmptyContentTypeIsTakenFromTheName) {
    auto item = Video("x.mkv", Bytes(1));
    item->contentType = "";
    OnUi(ui_, [&] { vm_->LoadVideos(Entries({item}), 0); });
    ASSERT_EQ(C().contentTypes.size(), 1u);
    EXPECT_EQ(C().contentTypes[0], "video/x-matroska");
}

// With three items, next from index 2 wraps to 0 and previous from 0 wraps back to 2.
TEST_F(ViewModelTest, NextAndPreviousWrapAndReselectingRestarts) {
    auto entries = Entries({Video("a.mkv", Bytes(1)), Video("b.mkv", Bytes(2)), Video("c.mkv", Bytes(3))});
    OnUi(ui_, [&] {
        int premedia = 0;
        vm_->PreMediaChangedHandler.Add([&](auto&, int) { ++premedia; });
        vm_->LoadVideos(entries, 2);
        EXPECT_EQ(premedia, 0);  // from nothing to the item: none
        vm_->SelectNextItem();
        EXPECT_EQ(vm_->SelectedItem(), entries[0]);
        vm_->SelectPreviousItem();
        EXPECT_EQ(vm_->SelectedItem(), entries[2]);
        EXPECT_EQ(premedia, 2);
        vm_->SelectItemByIndex(2);  // already selected: nothing
        // Three streams so far: the load, the next and the previous. Selecting the current index
        // again adds none, while setting the same item does.
        EXPECT_EQ(C().streams.size(), 3u);
        vm_->SetSelectedItem(entries[2]);  // set again: starts it again
        EXPECT_EQ(C().streams.size(), 4u);
        // a new list raises one PreMediaChangedHandler for the old item
        vm_->LoadVideos(Entries({Video("d.mkv", Bytes(4))}), 0);
        // The two moves made 2, setting the same item again makes 3, and the new list makes 4.
        EXPECT_EQ(premedia, 4);
    });
}

// The order belongs to a list of a certain length. It is built when first needed and again when
// the list has grown.
TEST_F(ViewModelTest, ShuffledOrderIsFollowedAndAStaleOneRebuilt) {
    auto entries = Entries({Video("a.mkv", Bytes(1)), Video("b.mkv", Bytes(2)), Video("c.mkv", Bytes(3))});
    OnUi(ui_, [&] {
        // draws 2, 0: order [2, 1, 0]
        std::vector<int> draws{2, 0};
        std::size_t n = 0;
        // The draws are fixed so that the order is known in advance. They start over when used up,
        // so rebuilding for four items can't run past the end.
        vm_->SetShuffleRandom([draws, n](std::int32_t) mutable { return draws[n++ % draws.size()]; });
        vm_->LoadVideos(entries, 0);
        // another device switched shuffling on: no order for this list yet
        vm_->Settings().SetIsShuffleEnabled(true);
        EXPECT_EQ(vm_->ShuffleOrder(), nullptr);
        vm_->SelectNextItem();
        ASSERT_NE(vm_->ShuffleOrder(), nullptr);
        EXPECT_EQ(*vm_->ShuffleOrder(), (std::vector<std::int32_t>{2, 1, 0}));
        EXPECT_EQ(vm_->SelectedItem(), entries[2]);  // 0 is last in the order: wraps to its first, 2
        vm_->SelectNextItem();
        // The order is [2, 1, 0], so item 1 follows item 2.
        EXPECT_EQ(vm_->SelectedItem(), entries[1]);
        // a longer list with the old order: rebuilt before use
        vm_->AddItems(Entries({Video("d.mkv", Bytes(4))}));
        // The old order had three places and could never have reached the added item.
        EXPECT_EQ(vm_->ShuffleOrder()->size(), 4u);
    });
}

// The end of an item has a different result in each mode tried here: stop, play the same item
// again, or wrap to the first. The second of two items is selected, so a wrap is easy to tell from
// a repeat.
TEST_F(ViewModelTest, ModesCycleAndTheEndOfAnItemFollowsThem) {
    auto entries = Entries({Video("a.mkv", Bytes(1)), Video("b.mkv", Bytes(2))});
    OnUi(ui_, [&] {
        vm_->LoadVideos(entries, 1);
        EXPECT_EQ(vm_->ShuffleState(), VC::ShuffleType::NoShuffleAndRepeat);
        vm_->SetShuffleState(0);
        EXPECT_EQ(vm_->ShuffleLabelKey(), "NoShuffleNoRepeatButton/Label");
    });
    C().Raise(C().MediaEnded);
    Drain();
    EXPECT_EQ(C().streams.size(), 1u);  // the last item without repeat: stops
    OnUi(ui_, [&] {
        // There are four modes, so four presses lead back to the start whatever the order.
        for (int i = 0; i < 4; ++i) vm_->ShuffleCommand();
        EXPECT_EQ(vm_->ShuffleState(), VC::ShuffleType::NoShuffleNoRepeat);  // four presses: back
        vm_->ShuffleCommand();
        EXPECT_EQ(vm_->ShuffleState(), VC::ShuffleType::ShuffleAndRepeat);
        vm_->ShuffleCommand();
        // State 1 goes first so that shuffling is on when repeat-one takes over; the check below
        // shows that state 3 leaves it on.
        vm_->SetShuffleState(1);
        vm_->SetShuffleState(3);
        EXPECT_EQ(vm_->ShuffleState(), VC::ShuffleType::RepeatCurrentTrack);
        EXPECT_TRUE(vm_->IsShuffleEnabled());  // shuffle kept under repeat-one
    });
    C().Raise(C().MediaEnded);
    Drain();
    // Repeating one item opens its stream again, so the count rises from 1 to 2.
    EXPECT_EQ(C().streams.size(), 2u);
    EXPECT_EQ(OnUi(ui_, [&] { return vm_->SelectedItem(); }), entries[1]);  // the same one again
    // Repeat without shuffling: after index 1 of two items comes index 0.
    OnUi(ui_, [&] { vm_->SetShuffleState(2); });
    C().Raise(C().MediaEnded);
    Drain();
    EXPECT_EQ(OnUi(ui_, [&] { return vm_->SelectedItem(); }), entries[0]);  // wraps
}

TEST_F(ViewModelTest, ForwardAndRewindAroundTheEnds) {
    OnUi(ui_, [&] { vm_->LoadVideos(Entries({Video("a.mkv", Bytes(1))}), 0); });
    C().position = seconds(7);
    C().Raise(C().PositionChanged);
    Drain();
    OnUi(ui_, [&] {
        // The bar follows the position the player reports, and only once the event has been
        // handled.
        EXPECT_EQ(vm_->SeekerPosition(), seconds(7));
        vm_->Forward();  // duration still unknown: 10 s on, not to 0
        EXPECT_EQ(C().positions.back(), seconds(17));
        vm_->Rewind();
        // Going back stops at the start and asks for no negative position.
        EXPECT_EQ(C().positions.back(), seconds(0));
    });
    C().duration = seconds(12);
    C().Raise(C().MediaOpened);
    Drain();
    OnUi(ui_, [&] {
        vm_->Forward();
        // 7 s plus 10 s would be 17 s, past the 12 s that are now known, so the seek goes to the
        // end.
        EXPECT_EQ(C().positions.back(), seconds(12));
        // dragging: no seek until the bar is let go, then one
        const auto seeks = C().positions.size();
        vm_->SetIsSeekerDragging(true);
        // Neither value reaches the player during the drag; on release only the last one, 4 s, is
        // sent.
        vm_->SetSeekerPosition(seconds(3));
        vm_->SetSeekerPosition(seconds(4));
        EXPECT_EQ(C().positions.size(), seeks);
        vm_->SetIsSeekerDragging(false);
        ASSERT_EQ(C().positions.size(), seeks + 1);
        EXPECT_EQ(C().positions.back(), seconds(4));
    });
}

// Both items have a saved position, but only the one the list was opened with goes back to it.
// Moving on clears both.
TEST_F(ViewModelTest, OnlyTheFirstItemResumes) {
    auto entries = Entries({Video("a.mkv", Bytes(1)), Video("b.mkv", Bytes(2))});
    OnUi(ui_, [&] {
        vm_->Settings().SavePosition(std::chrono::seconds(40), "a.mkv", false);
        vm_->Settings().SavePosition(std::chrono::seconds(50), "b.mkv", false);
        vm_->LoadVideos(entries, 0);
    });
    C().Raise(C().MediaOpened);
    Drain();
    EXPECT_EQ(C().positions.back(), seconds(40));
    OnUi(ui_, [&] {
        vm_->SelectNextItem();
        EXPECT_EQ(vm_->Settings().LoadPosition("b.mkv").count(), 0);
        EXPECT_EQ(vm_->Settings().LoadPosition("a.mkv").count(), 0);
    });
    // Emptied so that the loop below sees only seeks made for the second item. It accepts no seek
    // at all as well as a seek to 0.
    C().positions.clear();
    C().Raise(C().MediaOpened);
    Drain();
    for (auto p : C().positions) EXPECT_EQ(p, seconds(0));
    // leaving saves 3 s back
    C().position = seconds(20);
    OnUi(ui_, [&] { vm_->OnNavigatedFrom(); });
    // Leaving at 20 s stores 17 s, so the viewer sees the last three seconds again on return.
    EXPECT_EQ(OnUi(ui_, [&] { return vm_->Settings().LoadPosition("b.mkv"); }), std::chrono::seconds(17));
}

// The request to keep the screen on is made once and given back once, however often the player
// reports that it is playing.
TEST_F(ViewModelTest, TheScreenStaysOnWhileAVideoPlaysAndNoLonger) {
    OnUi(ui_, [&] { vm_->LoadVideos(Entries({Video("a.mkv", Bytes(1))}), 0); });
    C().state = State::Playing;
    C().Raise(C().CurrentStateChanged);
    Drain();
    EXPECT_EQ(display_.active, 1);
    C().Raise(C().CurrentStateChanged);  // still playing: no second request
    Drain();
    EXPECT_EQ(display_.active, 1);
    // Unloading gives the request back, disposes the view model's own part and unloads the player,
    // each once.
    OnUi(ui_, [&] { vm_->OnControlUnloaded(); });
    EXPECT_EQ(display_.released, 1);
    EXPECT_EQ(vm_->disposed, 1);
    EXPECT_EQ(C().unloads, 1);
    // events after the unload touch nothing
    C().Raise(C().CurrentStateChanged);
    Drain();
    // The state is still Playing, so a handler that was still active would have asked for the
    // screen again.
    EXPECT_EQ(display_.active, 1);
}

// Deleting the selected item while others remain keeps the viewer open. Deleting the last one
// leaves nothing to show, and only then is the way back raised.
TEST_F(ViewModelTest, DeletingTheCurrentItem) {
    auto a = Video("a.mkv", Bytes(1)), b = Video("b.mkv", Bytes(2));
    auto entries = Entries({a, b});
    OnUi(ui_, [&] {
        int back = 0;
        vm_->NavigateBackHandler.Add([&](auto&, int) { ++back; });
        vm_->LoadVideos(entries, 0);
        vm_->DeleteItems({a});
        EXPECT_EQ(vm_->Items().size(), 1u);
        EXPECT_EQ(back, 0);
        vm_->DeleteItems({b});
        EXPECT_TRUE(vm_->Items().empty());
        EXPECT_EQ(back, 1);
    });
}

}  // namespace
