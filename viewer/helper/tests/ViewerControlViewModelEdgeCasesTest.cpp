/*
 * Drives the view model through inputs at the edge of what it accepts, such as an index past the
 * list, a saved position of zero or a codec with no store product. The fixture tests change the
 * view model inside OnUi, raise player events on the fake controller that C() returns, and call
 * Drain before they read what those events caused. The codec test needs calls from outside the
 * dispatcher's thread, so it builds its own executor and view model and releases the view model on
 * that executor.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "viewer/helper/ViewerControlViewModel.h"
#include "viewer/tests/support/ViewModelFixture.h"

namespace {

namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
using namespace Orvel::UI::Viewer::Testing;
using std::chrono::seconds;
using Button = VC::MediaControls::SystemMediaTransportControlsButton;

TEST_F(ViewModelTest, AnIndexPastTheListSelectsNothingAndTheCounterStaysSane) {
    OnUi(ui_, [&] {
        vm_->LoadImages({std::make_shared<VC::ViewerItem>(std::make_shared<FakeItem>("/p/a.jpg"))}, 0);
        const auto kept = vm_->SelectedItem();
        std::vector<VC::ViewerItemPtr> three;
        for (const char* n : {"/p/b.jpg", "/p/c.jpg", "/p/d.jpg"})
            three.push_back(std::make_shared<VC::ViewerItem>(std::make_shared<FakeItem>(n)));
        // Three entries have the indices 0 to 2, so 3 is the first one past the end.
        vm_->LoadImages(three, 3);
        EXPECT_EQ(vm_->SelectedItem(), kept);  // nothing new selected; the old one is not in the list
        EXPECT_EQ(vm_->SelectedIndex(), -1);
        // The position is held at 1 although the index is -1; adding one to the index would have
        // shown "0/3".
        EXPECT_EQ(vm_->ItemsCount(), "1/3");
    });
}

TEST_F(ViewModelTest, BackgroundMusicOutlivesTheControl) {
    OnUi(ui_, [&] {
        vm_->AlwaysUnloadPlayer = false;
        vm_->LoadAudios({std::make_shared<VC::AudioItem>(Audio("a.mp3"))}, 0);
        std::vector<std::string> names;
        // Added after the load, so the list holds just the names that the unload raises, and it
        // must stay empty.
        vm_->PropertyChanged.Add([&](auto&, const Orvel::Utils::PropertyChangedEventArgs& e) { names.push_back(e.PropertyName); });
        vm_->OnControlUnloaded();
        EXPECT_TRUE(names.empty());
        EXPECT_TRUE(vm_->IsMediaPlayerLoaded());
        EXPECT_NE(vm_->SelectedItem(), nullptr);
        EXPECT_EQ(C().unloads, 0);
    });
}

TEST_F(ViewModelTest, ASavedPositionOfZeroIsNotApplied) {
    OnUi(ui_, [&] {
        vm_->Settings().SavePosition(seconds(0), "a.mkv", false);
        vm_->LoadVideos(Entries({Video("a.mkv", Bytes(1))}), 0);
    });
    // Drops what the load itself recorded, so a position found below can come just from the opened
    // event.
    C().positions.clear();
    C().Raise(C().MediaOpened);
    Drain();
    EXPECT_TRUE(C().positions.empty());
}

TEST_F(ViewModelTest, TheEqualizerStaysOffForVideosButTheSessionIsFlushed) {
    OnUi(ui_, [&] {
        vm_->LoadVideos(Entries({Video("a.mkv", Bytes(1))}), 0);
        // Read after the load, because the check below counts the one flush that the switch
        // causes.
        const int before = vm_->flushes;
        vm_->SetIsEqualizerOn(true);
        EXPECT_FALSE(vm_->EqualizerManager().IsSwitchOn());
        EXPECT_EQ(vm_->flushes, before + 1);
        // The user's choice is stored even though the manager stays off while a video is loaded.
        EXPECT_TRUE(vm_->Settings().IsEqualizedEnabled());
    });
}

TEST_F(ViewModelTest, TheSystemControlsButtons) {
    auto entries = Entries({Video("a.mkv", Bytes(1)), Video("b.mkv", Bytes(2))});
    OnUi(ui_, [&] {
        vm_->Settings().SetIsRepeatAllChecked(false);  // no repeat: the buttons still wrap
        // Starts on the last of two entries, so Next has to wrap from 1 to 0 and Previous from 0
        // back to 1.
        vm_->LoadVideos(entries, 1);
    });
    ASSERT_TRUE(C().buttons);
    VC::MediaControls::SystemMediaTransportControls controls;
    auto press = [&](Button b) {
        C().buttons(controls, b);
        // The selection and the counts are read right after a press, so the work it started has to
        // be finished here.
        Drain();
    };
    // Loading has already played something, so the buttons are measured against these counts and
    // not against zero.
    const int plays = C().plays, stops = C().stops;
    // Record and ChannelUp stand for the buttons that have no action: no play, no stop and the
    // same item selected.
    press(Button::Record);
    press(Button::ChannelUp);
    EXPECT_EQ(C().plays, plays);
    EXPECT_EQ(C().stops, stops);
    EXPECT_EQ(OnUi(ui_, [&] { return vm_->SelectedItem(); }), entries[1]);
    press(Button::Next);
    EXPECT_EQ(OnUi(ui_, [&] { return vm_->SelectedItem(); }), entries[0]);
    press(Button::Previous);
    EXPECT_EQ(OnUi(ui_, [&] { return vm_->SelectedItem(); }), entries[1]);
    press(Button::Stop);
    EXPECT_EQ(C().stops, stops + 1);
}

TEST_F(ViewModelTest, AnUnplayableSourceBringsTheCodecMessageOnTheUiThread) {
    OnUi(ui_, [&] { vm_->LoadVideos(Entries({Video("a.mkv", Bytes(1))}), 0); });
    C().Raise(C().UnsupportedSource, 12345);  // any source: no generation asked
    Drain();
    EXPECT_EQ(OnUi(ui_, [&] { return vm_->codecMessages; }), 1);
}

TEST(ViewerControlViewModelCodecs, PromptsComeOnTheDispatcherWithTheStoreProduct) {
    Rivulo::Testing::TempDir home;
    Rivulo::Testing::ScopedEnvironment env{"RIVULO_HOME", home.Path().c_str()};
    Rivulo::Platform::ThreadExecutor ui;
    std::unique_ptr<VC::ViewerControlViewModel> vm;
    std::vector<std::optional<std::string>> prompts;
    bool onUi = true;
    OnUi(ui, [&] {
        vm = std::make_unique<VC::ViewerControlViewModel>();
        vm->SetDispatcher(&ui);
        // One prompt off the dispatcher's thread turns the flag false for good, since it is
        // combined with its old value. Neither the flag nor the list has a lock, so both are read
        // on that same thread below.
        vm->CodecPromptRequested.Add([&](auto&, const std::optional<std::string>& product) {
            onUi = onUi && ui.IsCurrent();
            prompts.push_back(product);
        });
    });
    // the player's thread asks
    vm->MessageUserInstallVideoCodec({true, "mpeg2video", "", ""});
    vm->MessageUserInstallAudioCodec({false, "opus", "", ""});
    vm->MessageUserInstallAudioCodec({false, "vorbis", "", ""});
    // This job is queued after the three requests, so their prompts have arrived by the time it
    // runs.
    OnUi(ui, [&] {
        EXPECT_TRUE(onUi);
        // The prompts keep the order of the requests. The middle one, for opus, still comes but
        // carries no product.
        EXPECT_EQ(prompts, (std::vector<std::optional<std::string>>{"9N95Q1ZZPMH4", std::nullopt, "9N5TDP8VCMHS"}));
        vm.reset();
    });
}

}  // namespace
